/*
 * Generates 64-bit time-ordered IDs from one process-wide Node that Init creates and NextID
 * forwards to. A Node measures milliseconds since its epoch on the steady clock, and Generate,
 * under a mutex, packs that time, the node number and a 12-bit sequence that counts IDs within one
 * millisecond. Init must succeed before NextID is called, because NextID dereferences the global
 * node unchecked.
 */
#include "pkg/mysf/mysf.h"

#include <ctime>
#include <memory>
#include <thread>

#include "logger/logger.h"

namespace mysf {

namespace {
std::unique_ptr<Node> node;
}

Node::Node(int64_t epochMs, int64_t nodeNumber) : node_(nodeNumber) {
    // Anchor the epoch on the monotonic clock: later wall-clock changes do not
    // change the order of IDs.
    auto wallNowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The steady time point is moved back by the epoch's distance from wall-clock now. For
    // example, an epoch 1000 ms before now gives epochMono_ = steady now − 1000 ms, so ElapsedMs
    // starts near 1000.
    epochMono_ = std::chrono::steady_clock::now() - std::chrono::milliseconds(wallNowMs - epochMs);
}

int64_t Node::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epochMono_)
        .count();
}

int64_t Node::Generate() {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t t = ElapsedMs();
    // A clock that reports the same millisecond, or an earlier one, is pinned to lastMs_, so IDs
    // never go backward.
    if (t <= lastMs_) {
        // Same millisecond (or the clock has not moved past the last one).
        t = lastMs_;
        step_ = (step_ + 1) & kStepMask;
        // The step wrapped from 4095 to 0, so all 4096 IDs of this millisecond are used. The loop
        // spins until the clock passes lastMs_, and the new millisecond starts again at step 0.
        if (step_ == 0) {
            while (t <= lastMs_) {
                std::this_thread::yield();
                t = ElapsedMs();
            }
        }
    } else {
        step_ = 0;
    }
    lastMs_ = t;
    // For example, t=5, node 3 and step 7 give (5<<22)|(3<<12)|7 = 20971520+12288+7 = 20983815.
    return (t << (kNodeBits + kStepBits)) | (node_ << kStepBits) | step_;
}

bool ParseStartDate(const std::string& text, int64_t& epochMs) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(8, 2));
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1) return false;
    std::tm check = tm;
    // timegm normalizes out-of-range days in the copy, so a day that does not exist in the month
    // shows up as a changed month or day. Day values up to 99 pass the earlier check and are
    // rejected here.
    std::time_t secs = timegm(&check);
    if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return false;  // 2023-02-30
    epochMs = static_cast<int64_t>(secs) * 1000;
    return true;
}

std::string Init(const std::string& startTime, int64_t machineID) {
    int64_t epochMs = 0;
    if (!ParseStartDate(startTime, epochMs)) {
        std::string err = "parsing time \"" + startTime + "\" as YYYY-MM-DD: cannot parse";
        logger::Error("雪花算法初始化失败", {logger::Err(err)});
        return err;
    }
    // The node number must fit the 10 node bits of the ID.
    if (machineID < 0 || machineID > 1023) return "Node number must be between 0 and 1023";
    node = std::make_unique<Node>(epochMs, machineID);
    logger::Info("ID generator ready", {logger::Int("machine_id", machineID)});
    return "";
}

int64_t NextID() { return node->Generate(); }

}  // namespace mysf
