// The agent's seeded generator.
#include "mgmt/agent/common/random_source.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/os/process.h"

namespace vg::agent {
namespace {

constexpr std::int32_t kMultiplier = 31415821;
constexpr std::int32_t kHalf = 10000;

// a * b mod 10^8 for a, b below 10^8 without overflow in 32 bits.
std::int32_t multiplyModulo(std::int32_t a, std::int32_t b) {
  // With a = a0 * 10^4 + a1 and b split likewise, a0 * b0 is a multiple of 10^8 and drops out of
  // the result.
  const std::int32_t a0 = a / kHalf, a1 = a % kHalf;
  const std::int32_t b0 = b / kHalf, b1 = b % kHalf;
  // For 12345678 * 31415821 the cross products sum to 25017712, which leaves 7712 and gives
  // 77120000; adding 5678 * 5821 = 33051638 and reducing gives 10171638. The largest intermediate
  // value is below 2 * 10^8.
  return ((((a0 * b1 + a1 * b0) % kHalf) * kHalf) + a1 * b1) % kRandomModulus;
}

struct Generator {
  std::mutex lock;
  bool seeded = false;
  std::int32_t state = 0;
};

// Allocated once and never deleted, so draws still work while other static objects are being
// destroyed.
Generator& generator() {
  static Generator* instance = new Generator();
  return *instance;
}

// The seed, kept below 10^8 so that every step stays in 32-bit range.
std::int32_t seedValue() {
  const std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const std::uint64_t process = platform::currentProcessId();
  const std::uint64_t seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          platform::clock().now().time_since_epoch())
          .count());
  // The thread and process part adds at most 6999993 to the seconds. A thread hash of 123456,
  // process 42 and 1700000000 seconds give 1701158192, hence the seed 1158192.
  const std::uint64_t mixed = ((thread + process * 1000) % 1000000) * 7 + seconds;
  return static_cast<std::int32_t>(mixed % kRandomModulus);
}

}  // namespace

std::int32_t nextRandomState(std::int32_t state) {
  // The added 1 moves the generator off state 0, and the second modulo turns a possible 10^8 back
  // into 0.
  return (multiplyModulo(state, kMultiplier) + 1) % kRandomModulus;
}

std::uint32_t EN_rand32() {
  Generator& source = generator();
  std::lock_guard guard(source.lock);
  if (!source.seeded) {
    source.state = seedValue();
    source.seeded = true;
  }
  // Stepping comes before returning, so the seed itself is not handed out as the first draw.
  source.state = nextRandomState(source.state);
  return static_cast<std::uint32_t>(source.state);
}

std::uint16_t EN_rand16() {
  return static_cast<std::uint16_t>(EN_rand32() % 65536);
}

}  // namespace vg::agent
