// The worker pool: jobs that wait on each other all get a worker even past
// the number that run at once, and a shutdown runs what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pkg/taskpool/taskpool.h"

namespace {

TEST(TaskPool, JobsHeldUpBeyondTheRunningLimitStillAllStart) {
    // Six jobs that each wait until all six have started (handlers waiting on
    // the database look the same to the pool): two may run at once, the
    // others start once the queue stalls.
    taskpool::Pool pool(8, 2);
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool release = false;  // lets them go should they never all start
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        pool.Post([&] {
            std::unique_lock<std::mutex> lk(mu);
            ++started;
            cv.notify_all();
            cv.wait(lk, [&] { return started == 6 || release; });
            ++finished;
        });
    }
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return started == 6; }))
        << "only " << started << " of 6 started";
    release = true;
    cv.notify_all();
    lk.unlock();
    pool.Shutdown();
    EXPECT_EQ(finished.load(), 6);
}

TEST(TaskPool, ShutdownRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        taskpool::Pool pool(2, 1);
        for (int i = 0; i < 100; ++i) pool.Post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
