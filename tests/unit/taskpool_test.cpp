// The worker pool: jobs that wait on each other all get a worker even past
// the number that run at once, and a shutdown runs what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/taskpool/taskpool.h"

namespace {

// Jobs that hold their worker until released, as handlers waiting on the
// database do.
struct Blockers {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool released = false;

    std::function<void()> Job() {
        return [this] {
            std::unique_lock<std::mutex> lk(mu);
            ++started;
            cv.notify_all();
            cv.wait(lk, [this] { return released; });
        };
    }
    // How many have started once n have, or the time is up.
    int AwaitStarted(int n, std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait_for(lk, within, [&] { return started >= n; });
        return started;
    }
    void Release() {
        std::lock_guard<std::mutex> lk(mu);
        released = true;
        cv.notify_all();
    }
};

TEST(TaskPool, AJobQueuedWhileTheRunningOnesHoldOnStartsOnAnIdleWorker) {
    // Jobs go in waves, each right after the jobs before it have started, so
    // the queue has just moved when they arrive and the running ones keep
    // blocking: an idle worker must take them once the queue stalls, not
    // when a running job ends.
    struct Case {
        const char* name;
        std::vector<int> waves;  // jobs posted at once, wave by wave
    } cases[] = {
        {"one job past the running slots", {1, 1, 1}},
        {"two jobs past them at once", {1, 1, 2}},
        {"one job after one already started past them", {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        Blockers b;
        taskpool::Pool pool(8, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every worker asleep
        int posted = 0;
        for (int n : c.waves) {
            for (int i = 0; i < n; ++i) pool.Post(b.Job());
            posted += n;
            const int started = b.AwaitStarted(posted, std::chrono::seconds(1));
            EXPECT_EQ(started, posted) << c.name;
            if (started != posted) break;
        }
        b.Release();
        pool.Shutdown();
    }
}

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
