#pragma once

#include "support/test_files.h"
#include "window/stage_process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lumetra::testing {

// The package ID of the packages FakePlayer launches on.
inline const std::string fakePackageID(64, 'e');

// A stand-in for the player: a /bin/sh script in a temporary folder, started
// in place of the real executable. The script sees that folder as $dir and
// leaves there what the test reads back (its arguments, its input, …).
class FakePlayer {
public:
    explicit FakePlayer(const std::string& script);

    [[nodiscard]] std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

    // Launches the script as the window would launch the player of a package
    // in "<folder>/My Show".
    [[nodiscard]] std::unique_ptr<StageProcess> start(const std::vector<std::string>& names = {"Out A"},
                                                      RouteMode mode = RouteMode::monitor, int64_t from = 0,
                                                      const std::optional<PairSetup>& pair = std::nullopt) const;

private:
    TemporaryFolder folder_;
    std::filesystem::path executable_;
};

// Sets (or with nullptr removes) an environment variable of this process for
// the life of the object, and restores what was there.
class VariableScope {
public:
    VariableScope(const char* name, const char* value);
    ~VariableScope();
    VariableScope(const VariableScope&) = delete;
    VariableScope& operator=(const VariableScope&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Polls readEvents every 20 ms, as the window's clock does, until the child
// has ended and its end has been read, then a few times more so that a
// repeated event would show. `limit` only guards against a hang.
std::vector<StageEvent> eventsUntilEnded(StageProcess& process, std::chrono::seconds limit = std::chrono::seconds(10));

// Checks `condition` every 20 ms until it holds (true) or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10));

// True while `pid` is a child of this process, a zombie included: a child
// that has ended but was never reaped.
bool isChildProcess(pid_t pid);

// The messages of the error events among `events`, in order.
std::vector<std::string> errorsOf(const std::vector<StageEvent>& events);

} // namespace lumetra::testing
