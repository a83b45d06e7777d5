// Waits for what another thread does, within a generous bound.
#pragma once

#include <chrono>
#include <thread>

namespace host_binder_test {

// True once `condition` holds, false if it still does not after five seconds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace host_binder_test
