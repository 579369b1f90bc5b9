#pragma once

#include "entry/child_process_fixture.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace lumetra::testing {

// A lumetra child that runs beside others: started at once, its standard
// output and error drained on a thread of its own so that it never waits on
// a full pipe, signalled while it plays and collected at the end. A child
// still running when the object goes is killed.
class PlayerProcess {
public:
    // `environment` entries are set (a value) or removed (nullopt) on top of
    // this process's environment.
    explicit PlayerProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment = {});
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Sends `signal` to the child, unless it was already collected.
    void signal(int signal) const;
    // Waits for the child to end (killing it after `limit`) and returns what
    // it left behind.
    ChildResult finish(std::chrono::milliseconds limit = std::chrono::milliseconds(40000));

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
    int output_ = -1;
    int errors_ = -1;
    ChildResult drained_;
    std::thread drain_;
};

// A UDP port on 127.0.0.1 that nobody holds right now.
int freeUDPPort();

} // namespace lumetra::testing
