// Test support for watching other processes: a condition looked at until it holds, and key bytes
// as the hexadecimal text the independent peers take.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "platform/core/types.h"

namespace vg::testing {

// A state of another process, looked at every 20 ms until it holds; the real-time limit only
// guards against a hang. False when it did not hold in time.
inline bool becomes(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Lower-case hexadecimal text of the bytes.
inline std::string hexOf(std::span<const BYTE> bytes) {
  std::string text;
  for (BYTE b : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace vg::testing
