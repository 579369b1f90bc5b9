#include "entry/show_activity.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lumetra {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMETRA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMETRA_ADDRESS_SANITIZER 1
#endif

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

int lockFlags() {
#ifdef LUMETRA_ADDRESS_SANITIZER
    // The sanitizer reserves terabytes of shadow memory: lock pages only as
    // they are touched instead of populating every mapping at once.
    return MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT;
#else
    return MCL_CURRENT | MCL_FUTURE;
#endif
}

} // namespace

ShowActivity::ShowActivity() {
    raiseCallingThread();
    locked_ = ::mlockall(lockFlags()) == 0;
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
