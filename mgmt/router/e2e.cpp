// The end-to-end envelope, its send and receive paths and the key-list rename.
#include "mgmt/router/e2e.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/cksum.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

namespace {

using e2ecrypto::Bytes;

// Added to the random generator's seed at start and with every key block (exactly 76 bytes).
constexpr char kSeedSentence[] =
    "Messages between two routers travel sealed and signed from end to end here!!";
// sizeof counts the terminator, hence the - 1. encryptMsg passes the sentence on with a literal
// 76, which would read past a shorter text.
static_assert(sizeof kSeedSentence - 1 == 76);

// 8 + 16 + 16 + 8 bytes, so the GUID starts at 8, the digest at 24 and the stamp at 40; decryptMsg
// reads at these offsets.
constexpr std::size_t kKeyBlockPlain = 48;  // session key, GUID, digest, stamp
// 16 + 8 bytes; decryptMsg refuses a plain envelope whose key block has another size.
constexpr std::size_t kPlainKeyBlock = 24;  // digest, stamp

// The defaults are evaluated where the function is called, so the log shows the caller's place
// without a macro.
void info(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  BQX_writeInfoLog(text, file, line);
}

// The format must hold exactly one int conversion. Nothing is formatted while the log is closed,
// and longer texts are cut at 127 characters.
void infoLevel(const char* format, int level, const char* file = __builtin_FILE(),
               int line = __builtin_LINE()) {
  if (!BQX_infoLogOpen()) return;
  char text[128];
  std::snprintf(text, sizeof text, format, level);
  BQX_writeInfoLog(text, file, line);
}

// Gives the result and the caller's place to setInherentError and returns the result unchanged, so
// it can stand in a return statement.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

// Rounds up to whole DES blocks: 13 becomes 16, while 8 and 0 stay as they are.
std::size_t roundUp8(std::size_t length) { return (length + 7) / 8 * 8; }

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// The sender's time and a random number, in host order; receivers do not read it.
void putStamp(Bytes& out) {
  // One generator per thread, so senders need no lock here; it is seeded at the thread's first
  // call.
  static thread_local std::minstd_rand generator(static_cast<unsigned>(nowSeconds()) ^
                                                 static_cast<unsigned>(std::random_device{}()));
  const std::uint32_t words[2] = {static_cast<std::uint32_t>(nowSeconds()),
                                  static_cast<std::uint32_t>(generator())};
  const auto* bytes = reinterpret_cast<const unsigned char*>(words);
  out.insert(out.end(), bytes, bytes + sizeof words);
}

}  // namespace

E2ELayer::E2ELayer(RouterContext& router) : m_router(router) {}

// A std::thread destroyed while joinable ends the program, so the receivers are joined first.
E2ELayer::~E2ELayer() { stop(); }

// Starts the receivers, then seeds the random generator. It and stop change m_threads without
// holding m_lock, so the two must not run at the same time.
int E2ELayer::BQX_initE2E() {
  info("BQX_initE2E: initialize E2E layer");
  if (!m_threads.empty()) return KHV_OK;  // started already
  std::uint16_t count = m_router.parameters().e2eThreadCount;
  if (count == 0) count = 5;
  {
    std::lock_guard guard(m_lock);
    m_queue.clear();
    // Must be reset before the threads start: after an earlier stop they would otherwise return at
    // once.
    m_stopping = false;
  }
  try {
    for (std::uint16_t i = 0; i < count; ++i) m_threads.emplace_back([this] { receiverLoop(); });
  } catch (const std::system_error&) {
    // Some threads may already run when one fails to start; they are joined so that m_threads is
    // empty again.
    stop();
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  const auto now = nowSeconds();
  std::minstd_rand generator(static_cast<unsigned>(now));
  char text[160];
  // At most 11 + 11 + 76 characters and 5 of separators, 103 in all, so the text fits and length
  // is its true size.
  const int length = std::snprintf(text, sizeof text, "%d, %d, %s\n", static_cast<int>(now),
                                   static_cast<int>(generator()), kSeedSentence);
  std::array<unsigned char, 16> digest{};
  if (e2ecrypto::md5({reinterpret_cast<unsigned char*>(text), static_cast<std::size_t>(length)},
                     digest) != KHV_OK)
    return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
  // Takes bytes 5 to 12 of the 16-byte digest.
  e2ecrypto::addSeed({digest.data() + 5, 8});
  info("BQX_initE2E: complete E2E layer initialization");
  return KHV_OK;
}

// Ends the receivers and waits for them, so it must not be called from a receiver thread. With
// deliverQueued they first empty the queue; otherwise waiting envelopes are dropped. Envelopes
// already taken are finished either way.
void E2ELayer::stop(bool deliverQueued) {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
    // Without threads nobody would empty the queue, so it is cleared in that case too.
    m_deliverQueued = deliverQueued && !m_threads.empty();
    if (!m_deliverQueued) m_queue.clear();
  }
  // Comes after the flags are set under the lock, so a woken receiver sees them.
  m_available.notify_all();
  for (std::thread& thread : m_threads)
    if (thread.joinable()) thread.join();
  m_threads.clear();
}

std::size_t E2ELayer::queued() const {
  std::lock_guard guard(m_lock);
  return m_queue.size();
}

// An empty queue is not enough: m_active counts envelopes that were taken out and are still being
// decrypted or dispatched.
bool E2ELayer::idle() const {
  std::lock_guard guard(m_lock);
  return m_queue.empty() && m_active == 0;
}

// Builds fixed fields, key block, optional pad byte, checksum and payload, in that order. Below
// level 3 the payload travels as it is with a digest; from level 3 it is enciphered with a new
// session key, which travels inside an RSA block. An empty message is accepted as long as its
// pointer is not null.
int E2ELayer::encryptMsg(const std::string& destination, std::uint16_t level,
                         std::span<const unsigned char> message, std::vector<unsigned char>& envelope) {
  envelope.clear();
  if (destination.empty() || !message.data() || level > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto settings = m_router.config().settings();
  if (level < settings->minSecurity) {
    char text[96];
    std::snprintf(text, sizeof text, "encryptMsg: upgrade security level (from %d to %d)", level,
                  settings->minSecurity);
    info(text);
    // Changes only the local copy, before the branch on level: a level 1 message under a minimum
    // of 3 is enciphered.
    level = settings->minSecurity;
  }
  infoLevel("encryptMsg: composing an E2E message. security = %d", level);

  Bytes payload, keyBlock;
  std::uint16_t flags = 0;
  std::array<unsigned char, 16> digest{};
  if (level >= 3) {
    infoLevel("encryptMsg: require authentication, security = %d ", level);
    e2ecrypto::DesKey sessionKey{};
    if (e2ecrypto::newSessionKey(sessionKey) != KHV_OK) return recordFailure(KHV_ERR_E2E_GEN_SYM_KEY);
    Bytes padded(message.begin(), message.end());
    // The cipher needs whole blocks. A 13-byte message gets three zero bytes, which decryptMsg
    // cuts off again by the length in the header.
    padded.resize(roundUp8(message.size()), 0);
    if (e2ecrypto::desCbc(sessionKey, padded, true, payload) != KHV_OK)
      return recordFailure(KHV_ERR_E2E_ENCRYPT);
    // The digest covers the cipher text, so the receiver can check it before deciphering.
    if (e2ecrypto::md5(payload, digest) != KHV_OK) return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
    const E2EKey* key = nullptr;
    // Both lists are held until the RSA call is done, because key points into one of them and
    // BQX_E2EchangeHostID may swap in a new list meanwhile.
    const auto publicKeys = m_router.config().publicKeys();
    const auto privateKeys = m_router.config().privateKeys();
    for (const E2EKey& entry : *publicKeys) {
      if (entry.hostId == destination) {
        key = &entry;
        break;
      }
    }
    if (key) {
      info("[addition] use remote public key to construct crypt text");
      flags = kE2EFlagPublicKey;
    } else {
      // Without a public key for the destination, the first private key of this router serves
      // instead; the receiver then finds the matching public key by the GUID.
      if (privateKeys->empty()) return recordFailure(KHV_ERR_E2E_NO_ASYM_KEY);
      info("[addition] use local private key to construct crypt text");
      key = &privateKeys->front();
      flags = kE2EFlagPrivateKey;
    }
    // The order of the four parts must match the offsets that decryptMsg reads.
    Bytes block(sessionKey.begin(), sessionKey.end());
    block.insert(block.end(), settings->guid.begin(), settings->guid.end());
    block.insert(block.end(), digest.begin(), digest.end());
    putStamp(block);
    // The key has been used for the payload and copied into the block, so this copy can be wiped.
    std::fill(sessionKey.begin(), sessionKey.end(), 0);
    e2ecrypto::addSeed({reinterpret_cast<const unsigned char*>(kSeedSentence), 76});
    // The RSA operation follows the key's own attribute, not the list it came from; flags only
    // tells the receiver which of its lists to search.
    const std::uint32_t keyFlags = e2eKeyFlags(*key);
    int result = KHV_ERROR;
    if (keyFlags & BQX_E2E_PUB_KEY) {
      info("[addition] key attribute: BQX_E2E_PUB_KEY");
      result = e2ecrypto::rsaPublicEncrypt(key->key.get(), block, keyBlock);
    } else {
      info("[addition] key attribute: BQX_E2E_PRI_KEY");
      result = e2ecrypto::rsaPrivateEncrypt(key->key.get(), block, keyBlock);
    }
    // The block holds the session key in clear, so it is wiped before the result is tested and is
    // gone on failure as well.
    std::fill(block.begin(), block.end(), 0);
    if (result != KHV_OK || keyBlock.empty()) return recordFailure(KHV_ERR_E2E_ENCRYPT);
  } else {
    infoLevel("encryptMsg: need no authentication, security = %d", level);
    payload.assign(message.begin(), message.end());
    if (e2ecrypto::md5(payload, digest) != KHV_OK) return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
    keyBlock.assign(digest.begin(), digest.end());
    putStamp(keyBlock);
    flags = kE2EFlagPlain;
  }

  const std::size_t n = keyBlock.size();
  // cksumHdr accepts only even lengths, so an odd key block gets one zero byte. n itself stays
  // unpadded, and kE2EFlagPad tells the receiver of the extra byte.
  const bool pad = n % 2 != 0;
  const std::size_t headerLength = kE2EFixedHeader + n + (pad ? 1 : 0);
  // The header's length field has 16 bits and the message's has 32; larger values would be cut
  // off.
  if (headerLength > 0xffff || message.size() > 0xffffffffu) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  envelope.reserve(headerLength + payload.size());
  // States where the payload begins. For a plain message that is 28 bytes of fields, 24 of key
  // block and 2 of checksum, 54 in all.
  putU16(envelope, static_cast<std::uint16_t>(headerLength));
  putU16(envelope, 1);
  putU32(envelope, static_cast<std::uint32_t>(message.size()));
  envelope.insert(envelope.end(), settings->guid.begin(), settings->guid.end());
  putU16(envelope, static_cast<std::uint16_t>(flags | (pad ? kE2EFlagPad : 0)));
  putU16(envelope, static_cast<std::uint16_t>(n));
  envelope.insert(envelope.end(), keyBlock.begin(), keyBlock.end());
  if (pad) envelope.push_back(0);
  std::uint16_t checksum = 0;
  // Runs over the header before the checksum itself is appended.
  if (const int result = cksumHdr(envelope.data(), static_cast<std::uint32_t>(envelope.size()), checksum);
      result != KHV_OK) {
    envelope.clear();
    return passUp(result);
  }
  const auto* checksumBytes = reinterpret_cast<const unsigned char*>(&checksum);
  // Copied in memory order, as cksumHdr summed it; putU16 could swap the bytes. Summed again with
  // the checksum in place, the words give 0xffff, whose complement is the 0 that decryptMsg
  // expects.
  envelope.insert(envelope.end(), checksumBytes, checksumBytes + 2);
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  info("encryptMsg: finish composing the message");
  return KHV_OK;
}

// Checks in a fixed order: lengths, checksum, key block, digest, and only then the cipher. Each
// length is tested before the bytes it covers are read, and message stays empty on failure.
int E2ELayer::decryptMsg(std::span<const unsigned char> envelope, std::uint16_t level,
                         std::vector<unsigned char>& message) {
  message.clear();
  if (!envelope.data() || level > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  info("decryptMsg: decomposing an E2E message");
  const unsigned char* bytes = envelope.data();
  const std::size_t size = envelope.size();
  // The fixed fields up to the key block's length take 28 bytes; with fewer, the reads below would
  // run past the end.
  if (size < 28) return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  const std::uint16_t headerLength = getU16(bytes);
  const std::uint16_t version = getU16(bytes + 2);
  const std::uint32_t plainLength = getU32(bytes + 4);
  const unsigned char* guid = bytes + 8;
  const std::uint16_t flags = getU16(bytes + 24);
  const std::uint16_t n = getU16(bytes + 26);
  const std::size_t pad = (flags & kE2EFlagPad) ? 1 : 0;
  const std::size_t consumed = kE2EFixedHeader + n + pad;
  if (size < consumed) return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  const std::span<const unsigned char> keyBlock(bytes + 28, n);
  // A header shorter than its own fields cannot be told apart from damage.
  if (headerLength < consumed) return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  if (headerLength > consumed) {
    // A version 1 header has to match its fields exactly. Other versions may be longer: the
    // payload then starts later, and the extra bytes are skipped and not part of the checksum.
    if (version == 1 || headerLength > size) return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  }
  const std::span<const unsigned char> payload(bytes + headerLength, size - headerLength);
  // For a stated length of 13, a payload of 13 or 16 bytes passes: as it is, or padded to whole
  // cipher blocks.
  if (payload.size() != plainLength && payload.size() != roundUp8(plainLength))
    return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  std::uint16_t sum = 0;
  if (consumed % 2 != 0 || cksumHdr(bytes, static_cast<std::uint32_t>(consumed), sum) != KHV_OK ||
      sum != 0) {
    // Removes what cksumHdr may have recorded, so that only the checksum error is reported.
    clearErrStack();
    return recordFailure(KHV_ERR_E2E_HDR_CKSUM);
  }
  std::array<unsigned char, 16> digest{};

  if (flags & kE2EFlagPlain) {
    // A sender cannot pass an unenciphered envelope off under a level that calls for encipherment.
    if (level >= 3) {
      BQX_writeWarningLog("E2E receive: security level mismatch", __FILE__, __LINE__);
      return KHV_ERROR;
    }
    info("decryptMsg: need not authenticate message");
    if (n != kPlainKeyBlock) return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
    if (e2ecrypto::md5(payload, digest) != KHV_OK) return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
    // Only the first 16 bytes of the key block are compared; the stamp after them is not read.
    if (std::memcmp(digest.data(), keyBlock.data(), 16) != 0)
      return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
    message.assign(payload.begin(), payload.end());
    info("decryptMsg: finish decomposing the message");
    return KHV_OK;
  }

  // With kE2EFlagPublicKey the block was made with this router's public key and one of its private
  // keys must open it. Otherwise the sender used its private key, and its public key is looked up.
  // If both flags are set, the first one decides.
  const bool toUs = flags & kE2EFlagPublicKey;
  if (!toUs && !(flags & kE2EFlagPrivateKey)) return recordFailure(KHV_ERROR);
  // A cipher text without its whole last block cannot be deciphered.
  if (payload.size() % 8 != 0) return recordFailure(KHV_ERR_E2E_HDR_MISMATCH);
  info(toUs ? "decryptMsg: remote acts as a client" : "decryptMsg: remote acts as a server");
  const auto keys = toUs ? m_router.config().privateKeys() : m_router.config().publicKeys();
  if (keys->empty()) return recordFailure(KHV_ERR_E2E_NO_ASYM_KEY);
  Bytes block;
  bool accepted = false;
  // Stays in force when no listed key has the sender's GUID; the loop replaces it when a key was
  // tried and its block failed.
  int failure = KHV_ERR_E2E_NO_ASYM_KEY;
  for (const E2EKey& entry : *keys) {
    // Public keys are preselected by the sender's GUID, while private keys are all candidates, as
    // the envelope does not name the one it needs.
    if (!toUs && std::memcmp(entry.guid.data(), guid, 16) != 0) continue;
    const int result = toUs ? e2ecrypto::rsaPrivateDecrypt(entry.key.get(), keyBlock, block)
                            : e2ecrypto::rsaPublicDecrypt(entry.key.get(), keyBlock, block);
    // A block that this key cannot open may still be meant for the next one (a slave key).
    if (result != KHV_OK) {
      failure = KHV_ERR_E2E_HDR_MISMATCH;
      continue;
    }
    if (block.empty()) {
      failure = KHV_ERR_E2E_DECRYPT;
      continue;
    }
    if (block.size() != kKeyBlockPlain) {
      failure = KHV_ERR_E2E_HDR_MISMATCH;
      continue;
    }
    // The GUID inside the opened block must equal the one in the header, which ties the readable
    // header to the sealed part.
    if (std::memcmp(block.data() + 8, guid, 16) == 0) {
      accepted = true;
      break;
    }
  }
  if (!accepted) {
    // A block may have been opened and still not accepted, so it is wiped here too.
    std::fill(block.begin(), block.end(), 0);
    return recordFailure(failure);
  }
  e2ecrypto::DesKey sessionKey{};
  std::memcpy(sessionKey.data(), block.data(), 8);
  // Tested before deciphering, so a changed payload never reaches desCbc.
  const bool digestMatches =
      e2ecrypto::md5(payload, digest) == KHV_OK && std::memcmp(digest.data(), block.data() + 24, 16) == 0;
  std::fill(block.begin(), block.end(), 0);
  if (!digestMatches) return recordFailure(KHV_ERR_E2E_MSG_DIGEST);
  const int result = e2ecrypto::desCbc(sessionKey, payload, false, message);
  std::fill(sessionKey.begin(), sessionKey.end(), 0);
  if (result != KHV_OK) {
    // Discards output that desCbc may have written before it failed.
    message.clear();
    return recordFailure(KHV_ERR_E2E_DECRYPT);
  }
  // Cuts the padding: 16 deciphered bytes become the 13 the header states.
  message.resize(plainLength);
  info("decryptMsg: finish decomposing the message");
  return KHV_OK;
}

int E2ELayer::BQX_E2Esend(const std::string& destination, std::uint16_t level, int fragmentFlag,
                          int segmentHeaderFlag, unsigned priorityClass,
                          std::uint16_t transportClass, std::int32_t sendTime,
                          std::int32_t lifetime, std::span<const unsigned char> message) {
  if (destination.empty() || !message.data()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // A message to this router skips envelope and queue and is dispatched on the caller's thread, so
  // the caller gets the dispatcher's result directly.
  if (destination == m_router.config().settings()->hostId) {
    info("BQX_E2Esend: local message, call BQX_dispatch");
    const int result = m_router.service().dispatcher().dispatch(message, level, 1);
    if (result != KHV_OK) return passUp(result);
    info("BQX_E2Esend: local message, BQX_dispatch return");
    return KHV_OK;
  }
  info("BQX_E2Esend: remote message, call BQX_route");
  std::vector<unsigned char> envelope;
  if (const int result = encryptMsg(destination, level, message, envelope); result != KHV_OK)
    return passUp(result);
  RoutedMessage routed;
  routed.destination = destination;
  routed.securityLevel = level;
  routed.fragmentFlag = fragmentFlag;
  routed.segmentHeaderFlag = segmentHeaderFlag;
  routed.originated = 1;
  routed.priorityClass = priorityClass;
  routed.transportClass = transportClass;
  routed.sendTime = sendTime;
  routed.lifetime = lifetime;
  routed.length = static_cast<std::int32_t>(envelope.size());
  // The routed message owns its bytes, so it gets a copy that does not depend on the local
  // envelope.
  routed.bytes = std::make_unique<std::uint8_t[]>(envelope.size());
  std::memcpy(routed.bytes.get(), envelope.data(), envelope.size());
  const int result = m_router.routing().route(routed, m_router.fragmentation());
  if (result != KHV_OK) return passUp(result);
  info("BQX_E2Esend: remote message, BQX_route return");
  return KHV_OK;
}

// KHV_OK means that the envelope was taken over, not that it was valid: later errors are only
// printed by the thread that processes it.
int E2ELayer::BQX_E2Ereceive(std::vector<unsigned char> envelope, std::uint16_t level, bool here) {
  if (envelope.empty() || level > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Only a digest to check: cheap enough for a reader, and a hand-over to another thread saved.
  here = here && envelope.size() >= 28 && (getU16(envelope.data() + 24) & kE2EFlagPlain) != 0;
  // On false the envelope is untouched and goes into the queue below.
  if (here && deliverHere(envelope, level)) return KHV_OK;
  info("BQX_E2Ereceive: puttig a message into E2EQueue");
  {
    std::lock_guard guard(m_lock);
    // Tested under the same lock as the push, so nothing enters the queue once stop has set the
    // flag.
    if (m_stopping) return recordFailure(KHV_ERROR);
    if (m_queue.size() >= 0xffffff) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    m_queue.push_back({std::move(envelope), level});
  }
  m_available.notify_one();
  info("BQX_E2Ereceive: put a message into E2EQueue (ok)");
  return KHV_OK;
}

// Returns false only before it has begun; from then on the envelope counts as handled, even when
// it cannot be decrypted.
bool E2ELayer::deliverHere(std::vector<unsigned char>& envelope, std::uint16_t level) {
  {
    // Behind envelopes that receivers have or hold, a message waits its turn in the queue.
    std::lock_guard guard(m_lock);
    if (m_stopping || !m_queue.empty() || m_active > 0) return false;
    // Raised under the same lock as the test, so a second reader finds a message in progress and
    // uses the queue.
    ++m_active;
  }
  std::vector<unsigned char> message;
  bool deferred = false;
  int result = decryptMsg(envelope, level, message);
  if (result == KHV_OK) {
    info("BQX_E2Ereceive: call BQX_dispatch on the receiving thread");
    // Sets deferred when the message could not be delivered from this thread; a receiver then
    // takes over.
    result = m_router.service().dispatcher().dispatchWithoutWaiting(message, level, deferred);
  }
  if (deferred) {
    // First in the queue: whatever came meanwhile came after it.
    {
      std::lock_guard guard(m_lock);
      --m_active;
      // The envelope is still whole, because decryptMsg only read it; the receiver decrypts it
      // again. The count and the queue change under one lock, so idle sees no gap between them.
      if (!m_stopping) m_queue.push_front({std::move(envelope), level});
    }
    m_available.notify_one();
    return true;
  }
  {
    std::lock_guard guard(m_lock);
    --m_active;
  }
  // The result goes to no caller, so the errors are printed here and cleared before they can mix
  // with those of the next message.
  if (result != KHV_OK) printErrStack();
  clearErrStack();
  return true;
}

void E2ELayer::receiverLoop() {
  for (;;) {
    Item item;
    {
      info("BQX_E2Ereceive_thr: getting a message from a MsgQueue");
      std::unique_lock guard(m_lock);
      m_available.wait(guard, [&] { return m_stopping || !m_queue.empty(); });
      // On a plain stop a receiver returns at once; when queued messages are to be delivered, it
      // goes on until the queue is empty.
      if (m_stopping && (!m_deliverQueued || m_queue.empty())) return;
      item = std::move(m_queue.front());
      m_queue.pop_front();
      // Counted in the same locked step as the removal, so idle cannot see an empty queue while
      // this envelope is still pending.
      ++m_active;
    }
    info("BQX_E2Ereceive_thr: got a message from a MsgQueue (ok)");
    std::vector<unsigned char> message;
    int result = decryptMsg(item.envelope, item.level, message);
    if (result == KHV_OK) {
      info("BQX_E2Ereceive_thr: call BQX_dispatch");
      // Runs without m_lock, so receivers work side by side and later messages may finish first.
      result = m_router.service().dispatcher().dispatch(message, item.level, 0);
      if (result == KHV_OK) info("BQX_E2Ereceive_thr: BQX_dispatch return");
    }
    if (result != KHV_OK) printErrStack();
    clearErrStack();
    // Held to the end of the loop body and released before the next wait takes it again.
    std::lock_guard guard(m_lock);
    --m_active;
  }
}

// Works on a copy and swaps it in as a whole, so a thread that holds the old list goes on reading
// unchanged entries. A kind other than the two lists is ignored with KHV_OK.
int E2ELayer::BQX_E2EchangeHostID(const std::string& oldHostId, const std::string& newHostId,
                                  int kind, std::vector<std::string>& replaced) {
  RouterConfig& config = m_router.config();
  if (kind != kE2EPublicList && kind != kE2EPrivateList) return KHV_OK;
  auto renamed = std::make_shared<E2EKeyList>(
      *(kind == kE2EPrivateList ? config.privateKeys() : config.publicKeys()));
  for (E2EKey& entry : *renamed) {
    if (entry.hostId != oldHostId) continue;
    // Adds one item per renamed key, so a host with two keys appears twice; earlier contents of
    // replaced are kept.
    replaced.push_back(entry.hostId);
    entry.hostId = newHostId;
  }
  std::shared_ptr<const E2EKeyList> list = std::move(renamed);
  // The swap takes place even when no entry matched.
  return config.swapE2EKeyList(list, kind);
}

}  // namespace vg::mgmt::router
