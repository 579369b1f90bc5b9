#pragma once

namespace lumetra {

// Keeps the system from paging out or throttling the player while a show
// plays: the calling thread gets a real-time (or at least raised) priority
// and the process's memory is locked. Whatever cannot be had is done without,
// silently. The memory lock ends with `end()` or the object.
class ShowActivity {
public:
    ShowActivity();
    ~ShowActivity();
    ShowActivity(const ShowActivity&) = delete;
    ShowActivity& operator=(const ShowActivity&) = delete;

    void end();

private:
    bool locked_ = false;
};

} // namespace lumetra
