#include "entry/show_activity.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lumetra {

namespace {

// Below the audio server's own real-time threads: the loop only polls and
// must never delay a device callback.
constexpr int loopFifoPriority = 10;

void raiseCallingThread() {
    sched_param parameters{};
    parameters.sched_priority = loopFifoPriority;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameters) == 0) {
        return;
    }
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
}

// Pages are locked as they are touched, not all at once: populating every
// mapping would make resident each thread's whole stack reservation and
// every malloc arena the process has (some 650 MiB for a 64-port show, and
// terabytes of shadow memory under the address sanitizer). What the show
// uses is touched before it plays (the ring is cleared when it is made), so
// it is locked all the same.
constexpr int lockFlags = MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT;

} // namespace

ShowActivity::ShowActivity() {
    raiseCallingThread();
    locked_ = ::mlockall(lockFlags) == 0;
}

ShowActivity::~ShowActivity() {
    end();
}

void ShowActivity::end() {
    if (locked_) {
        ::munlockall();
        locked_ = false;
    }
}

} // namespace lumetra
