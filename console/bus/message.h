// One message of the console's message bus: its number, its two words and the data it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A receiver on the bus: a window endpoint or a worker thread's queue. 0 names none.
using Endpoint = std::uint64_t;
inline constexpr Endpoint kNoEndpoint = 0;

// A window or thread message. Data travels two ways:
//  - a sent message may carry a view of the sender's bytes, valid only during the call;
//  - a posted message carries its own copy, which lives as long as the receiver keeps the
//    message (nothing to free by hand, and a message dropped on the way frees its copy).
class Message {
 public:
  Message() = default;
  Message(UINT id, WPARAM wParam, LPARAM lParam) : m_id(id), m_wParam(wParam), m_lParam(lParam) {}

  // A message whose data is a copy of `bytes` (for posting).
  static Message withCopy(UINT id, WPARAM wParam, LPARAM lParam, std::span<const std::byte> bytes);
  // A message whose data is a view of `bytes` (for sending; valid during the call).
  static Message withView(UINT id, WPARAM wParam, LPARAM lParam, std::span<const std::byte> bytes);

  UINT id() const { return m_id; }
  WPARAM wParam() const { return m_wParam; }
  LPARAM lParam() const { return m_lParam; }
  std::span<const std::byte> data() const { return m_view; }
  bool ownsData() const { return m_copy != nullptr; }

 private:
  UINT m_id = 0;
  WPARAM m_wParam = 0;
  LPARAM m_lParam = 0;
  std::span<const std::byte> m_view;
  std::shared_ptr<const std::vector<std::byte>> m_copy;
};

}  // namespace vg::console
