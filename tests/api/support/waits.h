#pragma once
// How long a test waits for an event: only a hang should reach it, however
// slow a sanitized build on a loaded machine is.
#include <chrono>
#include <functional>
#include <thread>

namespace harness {

inline constexpr std::chrono::milliseconds kHang{std::chrono::seconds(60)};

// Looks at `done` until it holds or `bound` has passed; whether it held.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kHang) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace harness
