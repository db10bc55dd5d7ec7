// Polling helpers for the threaded container tests.
#pragma once

#include <chrono>
#include <thread>

namespace fo::testing {

// Polls cond every millisecond until it holds or `limit` passes; returns whether it held.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether cond stays false for `window` (a short check that a blocked thread stays blocked).
template <typename Cond>
bool StaysFalse(Cond cond, std::chrono::milliseconds window = std::chrono::milliseconds(30)) {
  return !WaitUntil(cond, window);
}

}  // namespace fo::testing
