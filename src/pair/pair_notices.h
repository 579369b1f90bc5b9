#pragma once

#include <cstdint>
#include <string>

namespace lumetra {

// The operator notices of a paired run, in the interface language.

// Standby.
[[nodiscard]] std::string primaryStoppedNotice();
[[nodiscard]] std::string countInSilenceNotice();
[[nodiscard]] std::string standbyTookOverNotice();
[[nodiscard]] std::string standbyDidNotTakeOverNotice(const std::string& reason);
[[nodiscard]] std::string standbyOutputSilentNotice();
// That the heartbeat of a primary of protocol `revision` (this one's) arrives.
[[nodiscard]] std::string primaryRevisionNotice(int64_t revision);
// A correction of `frames` larger than a twentieth of a second.
[[nodiscard]] std::string relockNotice(int64_t frames, int64_t rate);
// The primary is `frames` away, more than ten seconds.
[[nodiscard]] std::string tooFarApartNotice(int64_t frames, int64_t rate);

// Junk floods the pair port.
[[nodiscard]] std::string pairLinkFloodedNotice();
// Datagrams arrive, and not one verifies.
[[nodiscard]] std::string unverifiedPairTrafficNotice();
// Authentic pulses of pair revision `revision` come from a primary of an older version.
[[nodiscard]] std::string olderPrimaryNotice(int64_t revision);
// The kernel gave the pair socket `granted` bytes of receive buffer, less than `asked`.
[[nodiscard]] std::string pairReceiveBufferNotice(int granted, int asked);

// Primary.
// Junk floods the port the primary reads replies at.
[[nodiscard]] std::string replyPortFloodedNotice();
// Authentic replies of pair revision `revision` come from a standby of an older version.
[[nodiscard]] std::string olderStandbyNotice(int64_t revision);
[[nodiscard]] std::string primaryReclaimedNotice();
[[nodiscard]] std::string primaryDidNotReclaimNotice(const std::string& reason);
[[nodiscard]] std::string standbyEndedNotice();
[[nodiscard]] std::string standbyMutedPrimaryNotice();
[[nodiscard]] std::string noStandbyAnswerNotice();
[[nodiscard]] std::string standbyStoppedAnsweringNotice();
[[nodiscard]] std::string standbyArmedNotice();
[[nodiscard]] std::string standbyConnectedNotice();

} // namespace lumetra
