// Messages with copied or borrowed data.
#include "console/bus/message.h"

namespace vg::console {

// Builds messages over a private copy of the bytes or over the caller's own span; the copy sits
// behind a shared pointer, so the view stays valid when the message is copied or moved.
Message Message::withCopy(UINT id, WPARAM wParam, LPARAM lParam, std::span<const std::byte> bytes) {
  Message message(id, wParam, lParam);
  auto copy = std::make_shared<const std::vector<std::byte>>(bytes.begin(), bytes.end());
  message.m_view = std::span<const std::byte>(copy->data(), copy->size());
  message.m_copy = std::move(copy);
  return message;
}

Message Message::withView(UINT id, WPARAM wParam, LPARAM lParam, std::span<const std::byte> bytes) {
  Message message(id, wParam, lParam);
  message.m_view = bytes;
  return message;
}

}  // namespace vg::console
