// The workers a process starts follow the cores it may run on.
#include "base/usable_cores.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace lumetra {
namespace {

TEST(UsableCores, CountsTheCoresOfTheAffinityMaskNotOfTheMachine) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(usableCores(), unsigned(CPU_COUNT(&allowed)));

    // A thread pinned to one of them has one core, on any machine.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        pinned = usableCores();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

} // namespace
} // namespace lumetra
