// Network messages (the message-box channel): a pluggable sender, the channel's export and the
// direct messages to the computers an infected file's user is connected from.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

// Codes a sender answers besides 0 (delivered).
inline constexpr DWORD kNetMessageNameNotFound = 2273;  // the recipient could not be reached

// Delivers one network message to a computer or user name. Thread-safe.
class NetMessageSender {
 public:
  virtual ~NetMessageSender() = default;
  // 0 when delivered, kNetMessageNameNotFound when the recipient was not reached, 50 when this
  // host has no way to deliver it (87 for an empty name).
  virtual DWORD send(std::u16string_view recipient, std::u16string_view text) = 0;
};

// What this host has: a syslog line naming the recipient and the text, always; and a WinPopup
// message through Samba's client ("smbclient --message=<name> -N", the text on its standard
// input) where that program is installed.
class PopupMessageSender final : public NetMessageSender {
 public:
  struct Options {
    std::filesystem::path syslogSocket;  // empty: no syslog line
    std::string smbClient;               // a path or a name looked up in PATH; empty: none
    DWORD timeoutMs = 10000;             // the longest one delivery may take (clock time)
  };
  // From the [NetMessage] section of the product configuration file: "SyslogSocket" (default
  // /dev/log) and "SmbClient" (default smbclient).
  static Options optionsFromSettings();

  explicit PopupMessageSender(Options options) : m_options(std::move(options)) {}
  // Reads the options afresh for every message.
  PopupMessageSender() = default;
  DWORD send(std::u16string_view recipient, std::u16string_view text) override;

 private:
  std::optional<Options> m_options;
};

// Replaces the process's sender (tests); null restores the PopupMessageSender.
void setNetMessageSender(std::shared_ptr<NetMessageSender> sender);

// SendNetMessage: sends and traces "NetMessageBufferSend to %s return %d"; the sender's code.
DWORD sendNetMessage(std::u16string_view recipient, std::u16string_view text);

// MessageConnectedComputers: sends the infection alert's text (without event id) to each computer
// of the list (this computer first) that is not in the stored "Server" list, when the message-box
// channel is on; names in that list get the alert through the queue instead.
void messageConnectedComputers(std::u16string_view text, std::span<const std::u16string> computers);

}  // namespace vg::notify
