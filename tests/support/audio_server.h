#pragma once

#include "package/playback_timeline.h"

#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

// Points this process and its children at the private audio server
// (scripts/audio-server) when no server was named in the environment.
void usePrivateServerWhenNoneIsNamed();

// The private audio server's runtime directory (LUMETRA_AUDIO_DIR, else the
// folder scripts/audio-server uses by default), when its socket is there.
std::optional<std::string> privateAudioServerFolder();

// Why a suite cannot play on the outputs called `names`: no server answers,
// or one of them is not listed. Absent when all are there.
std::optional<std::string> audioServerMissing(const std::vector<std::string>& names);

// The FOH preview lanes of the whole show at `gainDB`, as an output renders
// them in monitor mode: two interleaved channels.
std::vector<float> previewTimesGain(const PlaybackTimeline& timeline, double gainDB);

} // namespace lumetra::testing
