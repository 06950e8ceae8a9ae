// The cleanup tool's checks: the appended-signature check of a 64 MB file beside
// `openssl dgst -md5 -verify` on the same content, and the name search over a pattern of 20,000
// per-entry-compressed detection items (made by Python's zlib) beside zlib inflating the same
// entries and nothing else.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/file_signature.h"
#include "engine/rsx/detail/pattern_file.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
// 64 MiB, or 67,108,864 bytes. It has to stay a multiple of the 1 MiB block written below, or the
// file would be shorter than the size used for the throughput figures.
constexpr std::size_t kSignedSize = 64u << 20;

// One content signed twice with the same publisher key: a detached signature for the openssl
// program and an appended one on a copy. The root comes first because the initializers after it
// build their paths from it.
struct SignedFile {
  vg::testing::TempHostRoot root;
  vg::testing::TestPublisher publisher{root.path() / "keys", "Norvale Soft"};
  fs::path content = root.path() / "content.bin";
  fs::path signedFile = root.path() / "signed.bin";
  fs::path signature = root.path() / "content.sig";

  SignedFile() {
    {
      // The inner scope closes the stream, so the whole content is on disk before openssl and
      // copy_file read it.
      std::ofstream out(content, std::ios::binary);
      std::vector<char> block(1 << 20);
      // The i / 7 term keeps the bytes from repeating every 256: index 0 gives 0, while index 256
      // gives 36.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 7);
      for (std::size_t i = 0; i < kSignedSize / block.size(); ++i) out.write(block.data(), block.size());
    }
    vg::testing::runProgram("openssl", {"dgst", "-md5", "-sign", publisher.privateKey().string(),
                                        "-out", signature.string(), content.string()});
    // The appended signature goes on a copy, so the content file keeps exactly the bytes that the
    // detached signature covers.
    fs::copy_file(content, signedFile);
    publisher.signAppended(signedFile);
  }
};

SignedFile& signedFile() {
  static SignedFile file;
  return file;
}

void appendedSignatureCheck(benchmark::State& state) {
  auto& file = signedFile();
  const vg::common::SignatureSettings settings{file.publisher.publicKey(), "", "Norvale Soft"};
  for (auto _ : state) {
    if (vg::common::checkAppendedSignature(file.signedFile, settings) != 1) {
      state.SkipWithError("signature not valid");
    }
  }
  // Counts the content without the appended signature, the same figure the openssl peer uses, so
  // the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSignedSize));
}
BENCHMARK(appendedSignatureCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the openssl program verifying the same signature over the same content.
void opensslDgstVerify(benchmark::State& state) {
  auto& file = signedFile();
  for (auto _ : state) {
    // Every iteration starts a new openssl process, so its start-up time is part of the result.
    const auto run = vg::testing::runProgram(
        "openssl", {"dgst", "-md5", "-verify", file.publisher.publicKey().string(), "-signature",
                    file.signature.string(), file.content.string()});
    if (run.exitCode != 0) state.SkipWithError("openssl did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSignedSize));
}
// The verifying happens in a child process, so only wall-clock time includes it.
BENCHMARK(opensslDgstVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pattern of 20 entries of 1,000 items each, and beside it the same entries' deflated payloads
// alone (each as its compressed and inflated sizes, then the bytes).
struct BigPattern {
  vg::testing::TempHostRoot root;
  fs::path pattern = root.path() / "big.ptn";
  fs::path entries = root.path() / "big.entries";
  std::vector<std::uint8_t> patternBytes;
  std::vector<std::uint8_t> entryBytes;
  // Python's error output when the generator fails. The byte vectors then stay empty, and both
  // benchmarks skip with this text.
  std::string error;

  BigPattern() {
    // An item takes 2 + 17 + 1 + 2 = 22 bytes, so an entry of 1,000 items inflates to 20 + 2 +
    // 22,000 = 22,022 bytes. Five blocks hold four entries each, and the lengths packed as H must
    // stay below 65,536. Block data is XORed with KEY in the pattern, while the entries file holds
    // the same deflated bytes without the XOR.
    const auto made = vg::testing::runPython(R"PY(
import struct, sys, zlib
KEY, TAG = 0x6B, 0x1ABDE21A
def raw(d):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(d) + c.flush()
def item(i):
    return b'\xF3\xD3' + ('TROJ_%011d' % i).encode().ljust(17, b'\0') + b'\0' + struct.pack('<H', 0)
out = b''
entries = b''
for start in range(0, 20000, 4000):
    area = b''
    for e in range(start, start + 4000, 1000):
        lst = b''.join(item(i) for i in range(e, e + 1000))
        p = b'\0' * 20 + struct.pack('<H', len(lst)) + lst
        s = raw(p)
        area += struct.pack('<HHHHH', 10, 0, 0, len(p), len(s)) + s
        entries += struct.pack('<II', len(s), len(p)) + s
    data = b'\0' * 10 + bytes([1]) + b'\0' + struct.pack('<H', len(area)) + area
    out += struct.pack('<IHIHH', TAG, len(data), 0, 1, 1) + bytes(b ^ KEY for b in data)
open(sys.argv[1], 'wb').write(out + struct.pack('<I', 0))
open(sys.argv[2], 'wb').write(entries)
)PY",
                                             {pattern.string(), entries.string()});
    if (made.exitCode != 0) {
      error = made.err;
      return;
    }
    // Both files are read into memory here, so the timed loops do no disk reads.
    patternBytes = readAll(pattern);
    entryBytes = readAll(entries);
  }

  static std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream-buffer iterator takes every byte as it is, whereas a formatted istream_iterator
    // would skip whitespace bytes.
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

BigPattern& bigPattern() {
  static BigPattern pattern;
  return pattern;
}

// Items are numbered 0 to 19999 and stored in upper case, as TROJ_00000019999. The lower-case
// query therefore matches only if the search ignores case.
void findNameIn20000Items(benchmark::State& state) {
  const auto& big = bigPattern();
  if (!big.error.empty()) {
    state.SkipWithError(big.error.c_str());
    return;
  }
  for (auto _ : state) {
    // The last item: every entry is inflated and walked.
    if (vg::rsx::detail::findNameInPattern(big.patternBytes, u"troj_00000019999") != 1) {
      state.SkipWithError("name not found");
    }
  }
}
// Uses the library's default CPU time, as the zlib peer does, so the two figures come from the
// same kind of clock.
BENCHMARK(findNameIn20000Items)->Unit(benchmark::kMillisecond);

// The peer: zlib's raw inflate of the same 20 entries, the least any search of them costs.
void inflateThe20Entries(benchmark::State& state) {
  const auto& big = bigPattern();
  if (!big.error.empty()) {
    state.SkipWithError(big.error.c_str());
    return;
  }
  // 32,767 bytes, enough for the 22,022 of an inflated entry; one buffer serves all entries, so
  // allocation stays out of the timing.
  std::vector<std::uint8_t> out(0x7FFF);
  for (auto _ : state) {
    std::size_t at = 0;
    while (at + 8 <= big.entryBytes.size()) {
      std::uint32_t packed = 0;
      std::uint32_t plain = 0;
      // The sizes can lie at any offset, so they are copied out instead of read through a cast
      // pointer. Python wrote them little-endian, and this reads them in host order.
      std::memcpy(&packed, big.entryBytes.data() + at, 4);
      std::memcpy(&plain, big.entryBytes.data() + at + 4, 4);
      at += 8;
      z_stream stream{};
      // Negative window bits select raw deflate with no zlib header or checksum, matching the -15
      // given to compressobj in the generator.
      inflateInit2(&stream, -15);
      stream.next_in = const_cast<Bytef*>(big.entryBytes.data() + at);
      stream.avail_in = packed;
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      // All input and enough output space are supplied at once, so a single Z_FINISH call must end
      // in Z_STREAM_END.
      const int result = inflate(&stream, Z_FINISH);
      // Released before the result is checked, so the failure path frees zlib's state too;
      // total_out can still be read afterwards.
      inflateEnd(&stream);
      if (result != Z_STREAM_END || stream.total_out != plain) {
        state.SkipWithError("entry did not inflate");
        break;
      }
      benchmark::DoNotOptimize(out.data());
      at += packed;
    }
  }
}
BENCHMARK(inflateThe20Entries)->Unit(benchmark::kMillisecond);

}  // namespace
