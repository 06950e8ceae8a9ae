// Runs a fuzz target without libFuzzer: every seed file, then a bounded, repeatable series of
// inputs derived from the seeds (bit flips, cuts, splices, random bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Calls the linked fuzz target with the seed files found under the folders named as arguments,
// then with inputs that derive() makes from randomly picked seeds. The target's return value is
// ignored, so a finding shows only when the target ends the process; the closing line is printed
// once the calls have all returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> loadSeeds(int argc, char** argv) {
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    // Arguments that are not folders are skipped, so a single file is not taken as a seed.
    if (!std::filesystem::is_directory(argv[i], ec)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return seeds;
}

// Without seeds the input starts empty and only the default case fills it, so about four rounds in
// five then test empty input.
Bytes derive(const std::vector<Bytes>& seeds, std::mt19937& random) {
  Bytes input;
  if (!seeds.empty()) input = seeds[random() % seeds.size()];
  switch (random() % 5) {
    case 0:  // flip a few bits
      for (int k = 0; k < 4 && !input.empty(); ++k)
        input[random() % input.size()] ^= 1u << (random() % 8);
      break;
    case 1:  // cut
      // The new size lies between 0 and the old size minus one; the check for empty avoids a
      // remainder by zero.
      if (!input.empty()) input.resize(random() % input.size());
      break;
    case 2:  // splice with another seed
      if (!seeds.empty()) {
        const Bytes& other = seeds[random() % seeds.size()];
        input.insert(input.begin() + (input.empty() ? 0 : random() % input.size()), other.begin(),
                     other.end());
      }
      break;
    case 3:  // overwrite with extreme values
      for (int k = 0; k < 4 && !input.empty(); ++k)
        input[random() % input.size()] = (random() & 1) ? 0xFF : 0x00;
      break;
    default:  // random bytes
      input.resize(random() % 512);
      for (auto& b : input) b = static_cast<std::uint8_t>(random());
      break;
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Bytes> seeds = loadSeeds(argc, argv);
  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  const char* env = std::getenv("VG_FUZZ_REPLAY_ITERATIONS");
  const long iterations = env ? std::strtol(env, nullptr, 10) : 20000;
  // The fixed start value repeats the same inputs for the same seeds loaded in the same order.
  std::mt19937 random(12345);
  for (long i = 0; i < iterations; ++i) {
    const Bytes input = derive(seeds, random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %ld derived inputs ran cleanly\n", seeds.size(), iterations);
  return 0;
}
