// Value cipher speed: DES, block text writing and reading, salted texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "common/detail/block_text.h"
#include "common/detail/des.h"

namespace {

using namespace vg::common;

std::string valueOf(std::size_t length) {
  return std::string(length, 'v');
}

// The span only points into the string, so the string must outlive it. A temporary passed within
// one full expression, as decodeBlockText does, lasts long enough.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void desKeySchedule(benchmark::State& state) {
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  detail::DesSubkeys subkeys;
  for (auto _ : state) {
    detail::DesKeySchedule(key, subkeys);
    benchmark::DoNotOptimize(subkeys);
  }
}
BENCHMARK(desKeySchedule);

void desCryptBlock(benchmark::State& state) {
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  detail::DesSubkeys subkeys;
  detail::DesKeySchedule(key, subkeys);
  std::uint8_t block[8] = {};
  for (auto _ : state) {
    // Input and output are the same buffer, so each pass enciphers the result of the pass before
    // and cannot start until that one is done.
    detail::DesCryptBlock(subkeys, block, block, detail::DesDirection::Encipher);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(desCryptBlock);

void encodeBlockText(benchmark::State& state) {
  const std::string plain = valueOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(detail::EncodeBlockText(bytesOf(plain)));
}
BENCHMARK(encodeBlockText)->Arg(0)->Arg(8)->Arg(32)->Arg(64);

void decodeBlockText(benchmark::State& state) {
  // The text is encoded once before the loop, so only the decoding is timed.
  const std::string text =
      detail::EncodeBlockText(bytesOf(valueOf(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(detail::DecodeBlockText(text));
}
BENCHMARK(decodeBlockText)->Arg(0)->Arg(8)->Arg(32)->Arg(64);

void saltedRoundTrip(benchmark::State& state) {
  const std::string plain = valueOf(static_cast<std::size_t>(state.range(0)));
  // One buffer serves every pass, which keeps its allocation out of the timing. It has to hold the
  // salted text of the longest argument, 1861 characters.
  std::vector<char> text(kSaltedTextSize);
  for (auto _ : state) {
    // Both directions run in each pass, so the figure is their sum. The plain text holds no NUL,
    // so c_str() hands over its full length.
    EncryptSaltedString(plain.c_str(), text.data());
    benchmark::DoNotOptimize(DecryptSaltedString(text.data()));
  }
}
BENCHMARK(saltedRoundTrip)->Arg(16)->Arg(256)->Arg(1861);

}  // namespace
