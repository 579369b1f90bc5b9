/*
 * Starts shell scripts in place of the player and watches what becomes of them. FakePlayer writes
 * its script on construction and start() hands it to a StageProcess; a test then polls that with
 * eventsUntilEnded and reads the files the script left. The waits here sleep between polls and run
 * no Qt event loop.
 */
#include "window/stage_process_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace lumetra::testing {

// `executable_` is built from `folder_`, so `folder_` has to stay declared before it. The inner
// block closes the file before the script can be started.
FakePlayer::FakePlayer(const std::string& script) : executable_(folder_.path() / "player.sh") {
    {
        std::ofstream out(executable_, std::ios::binary);
        out << "#!/bin/sh\ndir='" << folder_.path().string() << "'\n" << script << "\n";
    }
    std::filesystem::permissions(executable_, std::filesystem::perms::owner_all);
}

std::unique_ptr<StageProcess> FakePlayer::start(const std::vector<std::string>& names, RouteMode mode, int64_t from,
                                                const std::optional<PairSetup>& pair) const {
    PlaybackTimeline timeline;
    timeline.root = folder_.path() / "My Show";
    timeline.packageID = fakePackageID;
    return std::make_unique<StageProcess>(timeline, names, mode, from, pair, executable_);
}

VariableScope::VariableScope(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer getenv returned.
    // `previous_` stays absent for an unset variable, which keeps "unset" apart from "set but
    // empty".
    if (const char* old = std::getenv(name)) {
        previous_ = old;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

VariableScope::~VariableScope() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::vector<StageEvent> eventsUntilEnded(StageProcess& process, std::chrono::seconds limit) {
    std::vector<StageEvent> events;
    const auto append = [&] {
        for (StageEvent& event : process.readEvents()) {
            events.push_back(std::move(event));
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.running()) {
        // On a timeout the events read so far are returned and the child is left running; the
        // failure is recorded without ending the test.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the player did not end";
            return events;
        }
        append();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int poll = 0; poll < 3; ++poll) {
        append();
    }
    return events;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool isChildProcess(pid_t pid) {
    // "pid (name) state ppid …"; the name may hold spaces and parentheses.
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the name: in "42 (a) b) S 7" the fields after it are the state "S" and the
    // parent 7. Text without a ')' counts as no child.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    pid_t parent = 0;
    return fields >> state >> parent && parent == ::getpid();
}

std::vector<std::string> errorsOf(const std::vector<StageEvent>& events) {
    std::vector<std::string> errors;
    for (const StageEvent& event : events) {
        // Repeated messages are kept, so a comparison also shows that a failure came just once.
        if (event.error) {
            errors.push_back(*event.error);
        }
    }
    return errors;
}

} // namespace lumetra::testing
