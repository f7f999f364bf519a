// The worker pool: jobs that wait on each other all get a worker even past
// the number that run at once, the bounded lane runs no more than its bound
// and holds no other job up, a shutdown runs what is queued, and a job is
// told whether its client ran nothing else as it started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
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

// Jobs named after their client ("A1", "A2": client A; "-1": no client),
// each held until the test ends it, that note whether they were told their
// client ran nothing else.
class NamedJobs {
public:
    explicit NamedJobs(taskpool::Pool& pool) : pool_(pool) {}
    ~NamedJobs() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (auto& [name, job] : jobs_) job.released = true;
        }
        cv_.notify_all();
        pool_.Shutdown();
    }

    void Post(const std::string& name) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            jobs_[name];
        }
        auto run = [this, name] {
            std::unique_lock<std::mutex> lk(mu_);
            Job& job = jobs_[name];
            job.started = true;
            job.told = taskpool::ClientRanNothingElse();
            cv_.notify_all();
            cv_.wait(lk, [&] { return job.released; });
        };
        if (name[0] == '-') pool_.Post(run);
        else pool_.Post(name.substr(0, 1), [run](bool) { run(); });
    }
    void End(const std::string& name) {
        std::lock_guard<std::mutex> lk(mu_);
        jobs_[name].released = true;
        cv_.notify_all();
    }
    // Whether the job has started, once it has or the time is up.
    bool AwaitStarted(const std::string& name) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return jobs_[name].started; });
    }
    bool Started(const std::string& name) {
        std::lock_guard<std::mutex> lk(mu_);
        return jobs_[name].started;
    }
    bool Told(const std::string& name) {
        std::lock_guard<std::mutex> lk(mu_);
        return jobs_[name].told;
    }

private:
    struct Job {
        bool started = false, told = false, released = false;
    };
    taskpool::Pool& pool_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Job> jobs_;
};

TEST(TaskPool, AJobIsToldWhetherItsClientRanNothingElseAsItStarted) {
    // Each step posts or ends a job; the job that starts upon it (if any)
    // is told whether its client ran anything else at that moment. Jobs
    // posted and not started yet have not started when a later one has.
    struct Step {
        bool post;         // else: end
        const char* job;
        const char* starts;  // "" when none does
        bool told;
    };
    const struct {
        const char* what;
        size_t workers, share, reserve;
        std::vector<Step> steps;
    } cases[] = {
        {"a client's first job, and its second while the first runs", 4, 2, 1,
         {{true, "A1", "A1", true}, {true, "A2", "A2", false}}},
        {"another client's first job beside them", 4, 2, 1,
         {{true, "A1", "A1", true}, {true, "A2", "A2", false}, {true, "B1", "B1", true}}},
        {"with the shared workers taken, a client that runs nothing starts on the reserved one", 4, 2, 1,
         {{true, "A1", "A1", true},
          {true, "A2", "A2", false},
          {true, "B1", "B1", true},
          {true, "B2", "", false},  // B runs one: the reserved worker is not for it
          {true, "C1", "C1", true},
          {false, "C1", "", false},
          {false, "A1", "B2", false}}},
        {"a job that waited for its client's share starts as its only one", 4, 1, 0,
         {{true, "A1", "A1", true}, {true, "A2", "", false}, {false, "A1", "A2", true}}},
        {"a job after one told so on the same worker is not told so", 2, 2, 0,
         {{true, "X1", "X1", true}, {true, "A1", "A1", true}, {true, "X2", "", false}, {false, "A1", "X2", false}}},
        {"jobs of no client are each the only one of theirs", 4, 2, 1,
         {{true, "-1", "-1", true}, {true, "-2", "-2", true}}},
    };
    EXPECT_FALSE(taskpool::ClientRanNothingElse()) << "a thread that is no worker";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        taskpool::Pool pool(c.workers, c.workers, SIZE_MAX, c.share, SIZE_MAX, c.reserve);
        NamedJobs jobs(pool);
        std::set<std::string> waiting;
        for (const auto& s : c.steps) {
            if (s.post) {
                jobs.Post(s.job);
                waiting.insert(s.job);
            } else {
                jobs.End(s.job);
            }
            if (*s.starts == 0) continue;
            ASSERT_TRUE(jobs.AwaitStarted(s.starts)) << s.starts << " did not start";
            EXPECT_EQ(jobs.Told(s.starts), s.told) << s.starts;
            waiting.erase(s.starts);
            for (const auto& w : waiting) EXPECT_FALSE(jobs.Started(w)) << w << " started before its turn";
        }
    }
}

}  // namespace
