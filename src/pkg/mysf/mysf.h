#pragma once
// 64-bit time-ordered IDs: milliseconds since the epoch << 22 | node << 12 | sequence.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mysf {

class Node {
public:
    // epochMs: the epoch in Unix milliseconds; node: 0..1023.
    Node(int64_t epochMs, int64_t node);
    int64_t Generate();
    int64_t NodeNumber() const { return node_; }

    static constexpr int kNodeBits = 10;
    static constexpr int kStepBits = 12;
    static constexpr int64_t kStepMask = (1 << kStepBits) - 1;

private:
    int64_t ElapsedMs() const;

    std::mutex mu_;
    std::chrono::steady_clock::time_point epochMono_;
    int64_t node_;
    int64_t lastMs_ = -1;
    int64_t step_ = 0;
};

// Sets up the process-wide generator from start_time (YYYY-MM-DD) and
// machine_id. "" on success, else the error text.
std::string Init(const std::string& startTime, int64_t machineID);

// Next ID of the process-wide generator (Init must have succeeded).
int64_t NextID();

// Parses YYYY-MM-DD (two-digit month and day) as midnight UTC, in Unix ms.
bool ParseStartDate(const std::string& text, int64_t& epochMs);

}  // namespace mysf
