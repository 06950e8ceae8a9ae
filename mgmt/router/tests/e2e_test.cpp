// The end-to-end envelope against independent peers (the openssl command line opens ours,
// python3-cryptography builds envelopes ours must open), its refusals, the level upgrade, the
// local shortcut and the key lists.
#include "mgmt/router/e2e.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "mgmt/router/cksum.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {
namespace {

using Bytes = std::vector<unsigned char>;

// Kept as hex text because it goes as it stands to openssl's -iv option and to the Python script's
// bytes.fromhex. Its 16 digits make the 8 bytes of one DES block.
constexpr const char* kDesVectorHex = "56474c522d453245";  // every router's payload vector

std::string hex(std::span<const unsigned char> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// The inverse of hex(): two digits make one byte, so "0a1f" gives 0x0a and 0x1f. An odd last digit
// is dropped, and std::stoi throws on a pair that does not start as a number.
Bytes unhex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& file, std::span<const unsigned char> bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A container copy of guidNumber's bytes, so that EXPECT_EQ can compare it with a range cut out of
// an envelope or a key block.
Bytes guidBytes(unsigned char last) {
  const auto guid = guidNumber(last);
  return Bytes(guid.begin(), guid.end());
}

// Envelope fields are big-endian: bytes 0x00 0x9e read as 158. The caller must know that both
// bytes exist, since operator[] does not check.
std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// The member order matters: keys is taken from root, and the constructor body writes the key files
// there before any router loads them. The router `me` holds its own private key and one public
// key, that of 10.0.0.2. For any other destination it has no public key, which the tests use to
// make it seal with its private key instead.
struct E2ETest : ::testing::Test {
  testing::TempHostRoot root;
  std::filesystem::path keys = root.path();
  TestRouter me{"10.0.0.1:4343", 1};
  Bytes message = Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

  E2ETest() {
    // An RSA block is as long as its modulus, so 1024 bits give the 128-byte key blocks that the
    // layout tests count on.
    makeKeyPair(keys, "me", 1024);
    makeKeyPair(keys, "peer", 1024);
    me.addPrivateKey(keys / "me.pem");
    me.addPublicKey(keys / "peer.pub.pem", "10.0.0.2:4343", 2);
  }
  // Refused calls may leave entries on the error stack, which outlives the fixture, so it is
  // emptied before the next test.
  ~E2ETest() override { clearErrStack(); }

  // The peer: a router of its own with the matching keys.
  std::unique_ptr<TestRouter> peer() {
    auto other = std::make_unique<TestRouter>("10.0.0.2:4343", 2);
    // The mirror image of the fixture's constructor: what `me` seals with peer's public key opens
    // with this private key, and what `me` seals with its own private key opens with the public
    // key below.
    other->addPrivateKey(keys / "peer.pem");
    other->addPublicKey(keys / "me.pub.pem", "10.0.0.1:4343", 1);
    return other;
  }
};

TEST_F(E2ETest, EnvelopeLayoutAtLevelsZeroAndThree) {
  Bytes envelope;
  ASSERT_EQ(me.context.e2e().encryptMsg("10.0.0.2:4343", 0, message, envelope), 0);
  // The header is 28 bytes of fixed fields, a 24-byte block (16 of MD5 digest, 8 of stamp) and a
  // 2-byte checksum, 54 in all. At level 0 the 10 message bytes follow unpadded.
  ASSERT_EQ(envelope.size(), 54u + 10u);
  EXPECT_EQ(u16(envelope, 0), 54);
  EXPECT_EQ(u16(envelope, 2), 1);
  EXPECT_EQ(u16(envelope, 24), kE2EFlagPlain);
  EXPECT_EQ(u16(envelope, 26), 24);
  EXPECT_EQ(Bytes(envelope.begin() + 8, envelope.begin() + 24),
            guidBytes(1));
  // Starts at a value other than the expected one, so the 0 below must have been written by
  // cksumHdr. Summing a header together with its stored checksum gives 0 when the header is
  // intact.
  std::uint16_t sum = 1;
  ASSERT_EQ(cksumHdr(envelope.data(), 54, sum), 0);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(Bytes(envelope.begin() + 54, envelope.end()), message);

  ASSERT_EQ(me.context.e2e().encryptMsg("10.0.0.2:4343", 3, message, envelope), 0);
  // 28 bytes of fixed fields, the 128-byte RSA block and the 2-byte checksum. The payload after it
  // is 16 bytes, as DES-CBC pads the 10 message bytes to two blocks of 8.
  EXPECT_EQ(u16(envelope, 0), 158);
  EXPECT_EQ(u16(envelope, 24), kE2EFlagPublicKey);
  EXPECT_EQ(u16(envelope, 26), 128);
  EXPECT_EQ(envelope.size(), 158u + 16u);
  ASSERT_EQ(cksumHdr(envelope.data(), 158, sum), 0);
  EXPECT_EQ(sum, 0);

  auto other = peer();
  Bytes opened;
  ASSERT_EQ(other->context.e2e().decryptMsg(envelope, 3, opened), 0);
  EXPECT_EQ(opened, message);
}

TEST_F(E2ETest, OpensslCommandLineOpensKeyBlocksAndPayloads) {
  struct Case {
    std::string destination;
    std::uint16_t flags;
    std::vector<std::string> recover;  // the pkeyutl operation that opens the key block
  };
  const Case cases[] = {
      {"10.0.0.2:4343", kE2EFlagPublicKey,
       {"-decrypt", "-inkey", (keys / "peer.pem").string(), "-passin", "pass:secret"}},
      {"10.0.0.7:4343", kE2EFlagPrivateKey,
       {"-verifyrecover", "-pubin", "-inkey", (keys / "me.pub.pem").string()}},
  };
  Bytes text(1000);
  // The cast keeps the low 8 bits, so the values wrap: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 7);
  text.resize(995);  // not a whole number of blocks
  for (const Case& c : cases) {
    Bytes envelope;
    ASSERT_EQ(me.context.e2e().encryptMsg(c.destination, 5, text, envelope), 0);
    ASSERT_EQ(u16(envelope, 24), c.flags);
    const std::size_t n = u16(envelope, 26);
    const std::size_t header = u16(envelope, 0);
    // The key block starts right after the 28 bytes of fixed fields, and n is its length without
    // any fill byte.
    writeFile(keys / "block.bin", std::span(envelope).subspan(28, n));
    // The payload is found through the header length in the first field, not through n, because
    // the checksum lies between block and payload.
    const Bytes payload(envelope.begin() + static_cast<std::ptrdiff_t>(header), envelope.end());
    writeFile(keys / "payload.bin", payload);
    std::vector<std::string> args{"pkeyutl"};
    args.insert(args.end(), c.recover.begin(), c.recover.end());
    args.insert(args.end(), {"-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                             (keys / "block.bin").string(), "-out", (keys / "plain.bin").string()});
    const auto opened = testing::runProgram("/usr/bin/openssl", args);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    const Bytes block = readFile(keys / "plain.bin");
    // The recovered block holds the 8-byte DES key, the sender's 16-byte GUID, the 16-byte MD5
    // digest and an 8-byte stamp.
    ASSERT_EQ(block.size(), 48u);
    EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 24),
              guidBytes(1));
    const auto digest = testing::runProgram(
        "/usr/bin/openssl", {"dgst", "-md5", "-r", (keys / "payload.bin").string()});
    ASSERT_EQ(digest.exitCode, 0);
    // With -r the digest comes first on the line, as 32 hex digits. It is taken over the
    // enciphered payload, so a receiver can check it before deciphering.
    EXPECT_EQ(digest.out.substr(0, 32), hex(std::span(block).subspan(24, 16)));
    // Single DES is in OpenSSL's legacy provider, and naming one provider turns off the automatic
    // default, so both are named. The padding is not in the form openssl strips by itself, so
    // -nopad keeps it in the output.
    const auto plain = testing::runProgram(
        "/usr/bin/openssl",
        {"enc", "-d", "-des-cbc", "-provider", "legacy", "-provider", "default", "-nopad", "-K",
         hex(std::span(block).first(8)), "-iv", kDesVectorHex, "-in", (keys / "payload.bin").string(),
         "-out", (keys / "text.bin").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    Bytes deciphered = readFile(keys / "text.bin");
    // 995 bytes fill 124 blocks and 3 bytes of another, so 125 blocks or 1000 bytes come back. The
    // 5 padding bytes are cut off before the comparison.
    ASSERT_EQ(deciphered.size(), 1000u);
    deciphered.resize(text.size());
    EXPECT_EQ(deciphered, text);
  }
}

// Envelopes made by python3-cryptography: a level-0 one and one under this router's public key.
constexpr const char* kPythonEnvelopes = R"(
import sys, struct, hashlib, os
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
pub = serialization.load_pem_public_key(open(sys.argv[1], 'rb').read())
guid = bytes.fromhex(sys.argv[2]); text = bytes.fromhex(sys.argv[3]); iv = bytes.fromhex(sys.argv[4])
def cksum(b):
    s = sum(int.from_bytes(b[i:i+2], 'little') for i in range(0, len(b), 2))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return (~s & 0xffff).to_bytes(2, 'little')
def envelope(flags, block, payload):
    pad = len(block) % 2
    head = struct.pack('>HHI', 30 + len(block) + pad, 1, len(text)) + guid
    head += struct.pack('>HH', flags | (8 if pad else 0), len(block)) + block + b'\0' * pad
    return head + cksum(head) + payload
stamp = os.urandom(8)
print(envelope(4, hashlib.md5(text).digest() + stamp, text).hex())
key = os.urandom(8)
padded = text + b'\0' * (-len(text) % 8)
enc = Cipher(algorithms.TripleDES(key), modes.CBC(iv)).encryptor()
cipher = enc.update(padded) + enc.finalize()
block = key + guid + hashlib.md5(cipher).digest() + stamp
print(envelope(1, pub.encrypt(block, padding.PKCS1v15()), cipher).hex())
)";

TEST_F(E2ETest, PythonEnvelopesOpenAndOneAlteredByteIsRefused) {
  const Bytes text{'h', 'e', 'l', 'l', 'o', ',', ' ', 'r', 'o', 'u', 't', 'e', 'r'};
  // The envelopes carry the GUID number of the peer, router 2, as their sender, while the public
  // key handed to the script is that of `me`, who opens them.
  const auto guid = guidNumber(2);
  const auto run = testing::runPython(
      kPythonEnvelopes, {(keys / "me.pub.pem").string(), hex(guid), hex(text), kDesVectorHex});
  ASSERT_EQ(run.exitCode, 0) << "python3-cryptography is needed: scripts/install-deps\n" << run.err;
  const auto lines = testing::outputLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  struct Case {
    Bytes envelope;
    std::uint16_t level;
  };
  // The script prints the plain envelope first and the sealed one second; each is opened at a
  // level that accepts its kind.
  const Case cases[] = {{unhex(lines[0]), 0}, {unhex(lines[1]), 3}};
  for (const Case& c : cases) {
    Bytes opened;
    ASSERT_EQ(me.context.e2e().decryptMsg(c.envelope, c.level, opened), 0);
    EXPECT_EQ(opened, text);
    // Any one byte changed: the header (its checksum), the key block or the payload.
    for (std::size_t at = 0; at < c.envelope.size(); ++at) {
      Bytes altered = c.envelope;
      // One flipped bit is enough. In the header it upsets the one's complement sum, and in the
      // payload it upsets the MD5 digest, which covers the text at level 0 and the ciphertext at
      // level 3.
      altered[at] ^= 0x01;
      const int result = me.context.e2e().decryptMsg(altered, c.level, opened);
      EXPECT_NE(result, 0) << "byte " << at << " of level " << c.level;
      clearErrStack();
    }
  }
}

// Each case changes one property of a good envelope, or the level or router that opens it, so the
// code returned shows which check answered.
TEST_F(E2ETest, RefusalsAndTheirCodes) {
  Bytes plain, sealed;
  ASSERT_EQ(me.context.e2e().encryptMsg("10.0.0.2:4343", 0, message, plain), 0);
  ASSERT_EQ(me.context.e2e().encryptMsg("10.0.0.1:4343", 3, message, sealed), 0);  // own key: flag 2
  ASSERT_EQ(u16(sealed, 24), kE2EFlagPrivateKey);
  auto other = peer();
  // Works on its own copy and adds two bytes behind the header. For the plain envelope the length
  // field goes from 54 to 56, while the checksum stays at offsets 52 and 53 and is made anew over
  // the first 52 bytes. Without that the checksum would fail and the version rule would not be
  // reached.
  auto withSurplus = [](Bytes envelope, std::uint16_t version) {
    const std::uint16_t header = u16(envelope, 0);
    envelope.insert(envelope.begin() + header, {0xAA, 0xBB});
    envelope[0] = static_cast<unsigned char>((header + 2) >> 8);
    envelope[1] = static_cast<unsigned char>(header + 2);
    envelope[3] = static_cast<unsigned char>(version);
    // The checksum covers the fields, the surplus is outside it.
    const std::size_t consumed = header;
    envelope[consumed - 2] = envelope[consumed - 1] = 0;
    std::uint16_t sum = 0;
    cksumHdr(envelope.data(), static_cast<std::uint32_t>(consumed - 2), sum);
    // Copied as it lies in memory, without a swap to big-endian: cksumHdr's result is stored in
    // the same byte order in which it sums.
    std::memcpy(&envelope[consumed - 2], &sum, 2);
    return envelope;
  };
  Bytes unaligned = sealed;  // cut to the plain length: no whole last block
  // 158 + 10 = 168 bytes instead of 174. The rest of 10 bytes is not a multiple of 8, so it cannot
  // be whole DES blocks.
  unaligned.resize(u16(sealed, 0) + message.size());
  Bytes wrongDigest = plain;
  wrongDigest.back() ^= 0x20;
  Bytes brokenHeader = plain;
  // Byte 5 belongs to the 32-bit message length at offsets 4 to 7, so the flip turns 10 into
  // 65546. The expected code is the mismatch and not the checksum error: the length is compared
  // first.
  brokenHeader[5] ^= 0x01;
  Bytes brokenGuid = plain;
  // Byte 10 lies in the GUID at offsets 8 to 23. No length depends on it, so at level 0 the
  // checksum is what notices.
  brokenGuid[10] ^= 0x01;
  Bytes wrongLength = plain;
  wrongLength.push_back(0);
  struct Case {
    const char* what;
    Bytes envelope;
    std::uint16_t level;
    // The router that opens the envelope. It is mostly the peer; `me` serves for the unknown key,
    // as it has no public key listed for its own address.
    E2ELayer* layer;
    int expected;
  };
  const Case cases[] = {
      {"level 0 opened at level 2", plain, 2, &other->context.e2e(), 0},
      {"unauthenticated at level 3", plain, 3, &other->context.e2e(), -1},
      {"sealed with the sender's key", sealed, 3, &other->context.e2e(), 0},
      {"surplus header, version 1", withSurplus(plain, 1), 0, &other->context.e2e(), KHV_ERR_E2E_HDR_MISMATCH},
      {"surplus header, version 2", withSurplus(plain, 2), 0, &other->context.e2e(), 0},
      {"payload changed, digest kept", wrongDigest, 0, &other->context.e2e(), KHV_ERR_E2E_MSG_DIGEST},
      {"header changed", brokenHeader, 0, &other->context.e2e(), KHV_ERR_E2E_HDR_MISMATCH},
      {"GUID changed", brokenGuid, 0, &other->context.e2e(), KHV_ERR_E2E_HDR_CKSUM},
      {"payload longer than announced", wrongLength, 0, &other->context.e2e(), KHV_ERR_E2E_HDR_MISMATCH},
      {"authenticated, no whole last block", unaligned, 3, &other->context.e2e(), KHV_ERR_E2E_HDR_MISMATCH},
      {"sender's public key unknown", sealed, 3, &me.context.e2e(), KHV_ERR_E2E_NO_ASYM_KEY},
      {"too short for a header", Bytes(20, 0), 0, &other->context.e2e(), KHV_ERR_E2E_HDR_MISMATCH},
      {"level above 5", plain, 6, &other->context.e2e(), KHV_ERR_ILLEGAL_PARAM},
  };
  for (const Case& c : cases) {
    Bytes opened;
    EXPECT_EQ(c.layer->decryptMsg(c.envelope, c.level, opened), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(opened, message) << c.what;
    } else {
      // A refusal must hand out no part of the message, even where the payload was already at
      // hand.
      EXPECT_TRUE(opened.empty()) << c.what;
    }
    clearErrStack();
  }
  // Without any private key nothing can be sealed for a host without a public key.
  TestRouter bare{"10.0.0.3:4343", 3};
  Bytes envelope;
  EXPECT_EQ(bare.context.e2e().encryptMsg("10.0.0.9:4343", 4, message, envelope),
            KHV_ERR_E2E_NO_ASYM_KEY);
  // This router has no keys at all, yet the answer is the parameter error: the level is checked
  // before a key is looked for.
  EXPECT_EQ(bare.context.e2e().encryptMsg("10.0.0.9:4343", 6, message, envelope),
            KHV_ERR_ILLEGAL_PARAM);
}

TEST_F(E2ETest, MinSecurityUpgradesTheEnvelopeOnly) {
  TestRouter strict{"10.0.0.1:4343", 1, {{"MinSecurity", "3"}}};
  strict.addPrivateKey(keys / "me.pem");
  strict.addPublicKey(keys / "peer.pub.pem", "10.0.0.2:4343", 2);
  Bytes envelope;
  // Level 0 is asked for, but the minimum of 3 applies to the sealing, so the public-key flag
  // appears where level 0 alone would give a plain envelope.
  ASSERT_EQ(strict.context.e2e().encryptMsg("10.0.0.2:4343", 0, message, envelope), 0);
  EXPECT_EQ(u16(envelope, 24), kE2EFlagPublicKey);
  // Routing still carries the level the message was sent at.
  ASSERT_EQ(strict.context.e2e().BQX_E2Esend("10.0.0.2:4343", 0, 1, 1, 5, 1, 0, -1, message), 0);
  std::unique_ptr<PriQueueElement> queued;
  ASSERT_EQ(strict.context.queue().dequeue(queued), 0);
  EXPECT_EQ(queued->securityLevel, 0);
  EXPECT_EQ(queued->destination, "10.0.0.2:4343");
  // 22 bytes of routing header, 158 of envelope header and the 10 message bytes padded to 16 make
  // 196. The size thus shows the upgraded envelope although securityLevel stays 0.
  EXPECT_EQ(queued->length, static_cast<std::int32_t>(22 + 158 + 16));  // one-segment header
}

TEST_F(E2ETest, KeyListsLoadInOrderAndRenameWithoutFreeingUnderReaders) {
  E2EKeyList list;
  const auto guid = guidNumber(1);
  ASSERT_EQ(loadE2EKey(list, kE2EPrivateList, (keys / "peer.pem").c_str(), "secret", "h", guid.data(), 16, false), 0);
  // Loaded second but with true as the last argument, this key goes to the front. The front key
  // carries the master flag, and the one loaded before it is now the slave.
  ASSERT_EQ(loadE2EKey(list, kE2EPrivateList, (keys / "me.pem").c_str(), "secret", "h", guid.data(), 16, true), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(e2eKeyFlags(list[0]), BQX_E2E_PRI_KEY | BQX_E2E_MASTER_KEY);
  EXPECT_EQ(e2eKeyFlags(list[1]), BQX_E2E_PRI_KEY | BQX_E2E_SLAVE_KEY);
  EXPECT_EQ(list[0].keyFile, (keys / "me.pem").string());
  // Wrong kinds and files.
  makeKeyPair(keys, "small", 512);
  // The PEM frame is well formed but its content is no key, so the failure comes from importing
  // it. A missing file fails earlier, with the OpenSSL code.
  std::ofstream(keys / "junk.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  struct Case {
    int kind;
    std::filesystem::path file;
    const char* pass;
    int expected;
  };
  // A public key must come without a pass phrase and a private key with one; a kind other than the
  // two lists is refused as well.
  const Case cases[] = {
      {kE2EPublicList, keys / "peer.pub.pem", "secret", KHV_ERR_ILLEGAL_PARAM},
      {kE2EPrivateList, keys / "peer.pem", nullptr, KHV_ERR_ILLEGAL_PARAM},
      {2, keys / "peer.pem", "secret", KHV_ERR_ILLEGAL_PARAM},
      {kE2EPublicList, keys / "missing.pem", nullptr, KHV_ERR_E2E_OPENSSL},
      {kE2EPublicList, keys / "junk.pem", nullptr, KHV_ERR_E2E_IMPORT_ASYM_KEY},
      {kE2EPrivateList, keys / "peer.pem", "wrong", KHV_ERR_E2E_IMPORT_ASYM_KEY},
      {kE2EPublicList, keys / "small.pub.pem", nullptr, 0},  // 512 bits: the smallest allowed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadE2EKey(list, c.kind, c.file.c_str(), c.pass, "h", guid.data(), 16, true), c.expected)
        << c.file;
    clearErrStack();
  }
  EXPECT_EQ(freeE2EKeyList(list), 0);
  EXPECT_TRUE(list.empty());

  // Taken before the renames and held across them. A rename has to publish a new list and leave
  // this one alone, so the old host name is still read here afterwards while a fresh privateKeys()
  // shows the new one.
  const auto reader = me.context.config().privateKeys();  // a reader holding the live list
  std::vector<std::string> replaced;
  ASSERT_EQ(me.context.e2e().BQX_E2EchangeHostID("10.0.0.1:4343", "10.0.0.5:4343", kE2EPrivateList, replaced), 0);
  ASSERT_EQ(me.context.e2e().BQX_E2EchangeHostID("10.0.0.2:4343", "10.0.0.6:4343", kE2EPublicList, replaced), 0);
  // Both calls add to the same vector, so it lists the replaced names of the private list and then
  // of the public list.
  EXPECT_EQ(replaced, (std::vector<std::string>{"10.0.0.1:4343", "10.0.0.2:4343"}));
  EXPECT_EQ(reader->front().hostId, "10.0.0.1:4343");
  EXPECT_EQ(me.context.config().privateKeys()->front().hostId, "10.0.0.5:4343");
  EXPECT_EQ(me.context.config().publicKeys()->front().hostId, "10.0.0.6:4343");
}

}  // namespace
}  // namespace vg::mgmt::router
