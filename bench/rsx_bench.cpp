// The cleanup tool's checks: the appended-signature check of a 64 MB file beside
// `openssl dgst -md5 -verify` on the same content, and the name search over a pattern of 20,000
// per-entry-compressed detection items (made by Python's zlib).
#include <benchmark/benchmark.h>

#include <unistd.h>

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
constexpr std::size_t kSignedSize = 64u << 20;

struct SignedFile {
  vg::testing::TempHostRoot root;
  vg::testing::TestPublisher publisher{root.path() / "keys", "Norvale Soft"};
  fs::path content = root.path() / "content.bin";
  fs::path signedFile = root.path() / "signed.bin";
  fs::path signature = root.path() / "content.sig";

  SignedFile() {
    {
      std::ofstream out(content, std::ios::binary);
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 7);
      for (std::size_t i = 0; i < kSignedSize / block.size(); ++i) out.write(block.data(), block.size());
    }
    vg::testing::runProgram("openssl", {"dgst", "-md5", "-sign", publisher.privateKey().string(),
                                        "-out", signature.string(), content.string()});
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSignedSize));
}
BENCHMARK(appendedSignatureCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the openssl program verifying the same signature over the same content.
void opensslDgstVerify(benchmark::State& state) {
  auto& file = signedFile();
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "openssl", {"dgst", "-md5", "-verify", file.publisher.publicKey().string(), "-signature",
                    file.signature.string(), file.content.string()});
    if (run.exitCode != 0) state.SkipWithError("openssl did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSignedSize));
}
BENCHMARK(opensslDgstVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void findNameIn20000Items(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path pattern = root.path() / "big.ptn";
  const auto made = vg::testing::runPython(R"PY(
import struct, sys, zlib
KEY, TAG = 0x6B, 0x1ABDE21A
def raw(d):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(d) + c.flush()
def item(i):
    return b'\xF3\xD3' + ('TROJ_%011d' % i).encode().ljust(17, b'\0') + b'\0' + struct.pack('<H', 0)
out = b''
for start in range(0, 20000, 4000):
    area = b''
    for e in range(start, start + 4000, 1000):
        lst = b''.join(item(i) for i in range(e, e + 1000))
        p = b'\0' * 20 + struct.pack('<H', len(lst)) + lst
        s = raw(p)
        area += struct.pack('<HHHHH', 10, 0, 0, len(p), len(s)) + s
    data = b'\0' * 10 + bytes([1]) + b'\0' + struct.pack('<H', len(area)) + area
    out += struct.pack('<IHIHH', TAG, len(data), 0, 1, 1) + bytes(b ^ KEY for b in data)
open(sys.argv[1], 'wb').write(out + struct.pack('<I', 0))
)PY",
                                           {pattern.string()});
  if (made.exitCode != 0) {
    state.SkipWithError(made.err.c_str());
    return;
  }
  std::ifstream in(pattern, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  for (auto _ : state) {
    // The last item: every entry is inflated and walked.
    if (vg::rsx::detail::findNameInPattern(bytes, u"troj_00000019999") != 1) {
      state.SkipWithError("name not found");
    }
  }
}
BENCHMARK(findNameIn20000Items)->Unit(benchmark::kMillisecond);

}  // namespace
