// The end-to-end layer: every service-layer message that leaves this router for another one is
// wrapped in an envelope (header checksum, payload digest; from level 3 on a DES-encrypted
// payload whose session key travels in an RSA key block) and unwrapped by the destination's
// receiver threads before the local dispatch sees it. Relaying routers carry it unopened.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/router_config.h"

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t kE2EFlagPublicKey = 1;   // key block under the destination's public key
inline constexpr std::uint16_t kE2EFlagPrivateKey = 2;  // key block under the sender's private key
inline constexpr std::uint16_t kE2EFlagPlain = 4;       // digest only (levels 0 to 2)
inline constexpr std::uint16_t kE2EFlagPad = 8;         // a pad byte follows the key block
inline constexpr std::uint32_t kE2EFixedHeader = 30;    // header bytes besides key block and pad

class E2ELayer {
 public:
  explicit E2ELayer(RouterContext& router);
  ~E2ELayer();
  E2ELayer(const E2ELayer&) = delete;
  E2ELayer& operator=(const E2ELayer&) = delete;

  // Starts E2E_THREAD_COUNT receiver threads and adds the layer's seed to the random generator.
  int BQX_initE2E();
  // Ends the receiver threads; the router is going away. With `deliverQueued` they first unwrap
  // and dispatch every envelope already received, else those are dropped.
  void stop(bool deliverQueued = false);

  // Wraps one SL message for `destination` at `level` (raised to MinSecurity). 0 with the
  // envelope, or KHV_ERR_ILLEGAL_PARAM, KHV_ERR_E2E_NO_ASYM_KEY, KHV_ERR_E2E_GEN_SYM_KEY,
  // KHV_ERR_E2E_ENCRYPT, KHV_ERR_E2E_MSG_DIGEST.
  int encryptMsg(const std::string& destination, std::uint16_t level,
                 std::span<const unsigned char> message, std::vector<unsigned char>& envelope);
  // Unwraps an envelope received at `level`. 0 with the SL message, or KHV_ERR_ILLEGAL_PARAM,
  // KHV_ERR_E2E_HDR_MISMATCH, KHV_ERR_E2E_HDR_CKSUM, KHV_ERR_E2E_MSG_DIGEST (also a payload that
  // does not match the digest it came with), KHV_ERR_E2E_NO_ASYM_KEY, KHV_ERR_E2E_DECRYPT, -1.
  int decryptMsg(std::span<const unsigned char> envelope, std::uint16_t level,
                 std::vector<unsigned char>& message);

  // Sends one SL message: to the local dispatch (origin 1, unwrapped) when `destination` is this
  // router's host id, else wrapped and handed to routing with the other arguments unchanged.
  // The message stays the caller's.
  int BQX_E2Esend(const std::string& destination, std::uint16_t level, int fragmentFlag,
                  int segmentHeaderFlag, unsigned priorityClass, std::uint16_t transportClass,
                  std::int32_t sendTime, std::int32_t lifetime,
                  std::span<const unsigned char> message);
  // Queues a received envelope for the receiver threads (which unwrap it and dispatch it with
  // origin 0). The envelope is taken over whatever the result. With `here`, a caller that must
  // not wait (a transport reader) has an envelope without encryption unwrapped and delivered on
  // its own thread while no receiver thread has work, when the dispatch can do it without
  // waiting (Dispatcher::dispatchWithoutWaiting); anything else is queued as before.
  int BQX_E2Ereceive(std::vector<unsigned char> envelope, std::uint16_t level, bool here = false);

  // Renames the entries of a live key list whose host id is `oldHostId`; the replaced names are
  // appended to `replaced`. Readers of the previous list keep it.
  int BQX_E2EchangeHostID(const std::string& oldHostId, const std::string& newHostId, int kind,
                          std::vector<std::string>& replaced);

  // Envelopes waiting for a receiver thread (tests, status).
  std::size_t queued() const;
  // No envelope waiting, being unwrapped or delivered (tests, status).
  bool idle() const;

 private:
  struct Item {
    std::vector<unsigned char> envelope;
    std::uint16_t level = 0;
  };
  void receiverLoop();
  // The delivery on the receiving thread; false (envelope untouched) when it must be queued.
  bool deliverHere(std::vector<unsigned char>& envelope, std::uint16_t level);

  RouterContext& m_router;
  mutable std::mutex m_lock;
  std::condition_variable m_available;
  std::deque<Item> m_queue;
  std::size_t m_active = 0;  // envelopes being unwrapped or dispatched
  bool m_stopping = false;
  bool m_deliverQueued = false;  // receivers leave only once the queue is empty
  std::vector<std::thread> m_threads;
};

}  // namespace vg::mgmt::router
