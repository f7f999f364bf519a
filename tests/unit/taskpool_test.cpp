// The worker pool: jobs that wait on each other all get a worker even past
// the number that run at once, the bounded lane runs no more than its bound
// and holds no other job up, and a shutdown runs what is queued.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(TaskPool, TheBoundedLaneRunsUpToItsBoundAndLeavesTheOtherWorkersToMainJobs) {
    // Eight workers, two running at once while the queue moves, three for
    // the bounded lane. Six bounded jobs hold their workers as uploads to a
    // stalled store do; main jobs posted after them take the five workers
    // left, however long the bounded ones wait.
    taskpool::Pool pool(8, 2, 3);
    std::mutex mu;
    std::condition_variable cv;
    int boundedNow = 0, boundedMost = 0, boundedDone = 0, mainStarted = 0;
    bool releaseBounded = false, releaseMain = false;
    auto bounded = [&] {
        std::unique_lock<std::mutex> lk(mu);
        boundedMost = std::max(boundedMost, ++boundedNow);
        cv.notify_all();
        cv.wait(lk, [&] { return releaseBounded; });
        --boundedNow;
        ++boundedDone;
        cv.notify_all();
    };
    auto main = [&] {
        std::unique_lock<std::mutex> lk(mu);
        ++mainStarted;
        cv.notify_all();
        cv.wait(lk, [&] { return releaseMain; });
    };
    auto until = [&](std::unique_lock<std::mutex>& lk, const std::function<bool()>& done) {
        return cv.wait_for(lk, std::chrono::seconds(20), done);
    };

    for (int i = 0; i < 6; ++i) pool.Post(bounded, taskpool::Lane::Bounded);
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(until(lk, [&] { return boundedNow == 3; })) << boundedNow << " bounded jobs started";
    lk.unlock();
    for (int i = 0; i < 5; ++i) pool.Post(main);
    lk.lock();
    EXPECT_TRUE(until(lk, [&] { return mainStarted == 5; })) << "only " << mainStarted << " of 5 main jobs started";
    // Every worker is taken now: three on bounded jobs, five on main ones.
    EXPECT_EQ(boundedNow, 3);

    // The bounded jobs left wait for the running ones, not for the main jobs.
    releaseBounded = true;
    cv.notify_all();
    EXPECT_TRUE(until(lk, [&] { return boundedDone == 6; })) << "only " << boundedDone << " of 6 bounded jobs ended";
    EXPECT_EQ(boundedMost, 3);
    releaseMain = true;
    cv.notify_all();
    lk.unlock();
    pool.Shutdown();
}

TEST(TaskPool, ShutdownRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        taskpool::Pool pool(2, 1);
        for (int i = 0; i < 100; ++i) pool.Post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
    // Bounded jobs past their bound too, once the running ones end.
    ran = 0;
    {
        taskpool::Pool pool(4, 1, 1);
        for (int i = 0; i < 100; ++i) pool.Post([&] { ++ran; }, i % 2 ? taskpool::Lane::Bounded : taskpool::Lane::Main);
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(TaskPool, JobsOfNoClientAreEachTheirOwnClient) {
    // However many wait, and however short the lines, none is turned away.
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    {
        taskpool::Pool pool(1, 1, SIZE_MAX, 1, 1);
        pool.Post([&] {
            while (!go) std::this_thread::yield();
            ++ran;
        });
        for (int i = 1; i < 3000; ++i) pool.Post([&] { ++ran; });
        go = true;
    }
    EXPECT_EQ(ran.load(), 3000);
}

}  // namespace
