// The channels this library delivers through, as the alert worker calls them.
#include "notify/alert_channel.h"
#include "notify/net_message.h"
#include "notify/notification.h"
#include "notify/snmp_channel.h"

namespace vg::notify {
namespace {

// The network message box with the stored recipients.
class MessageBoxChannel final : public AlertChannel {
 public:
  BOOL send(std::u16string_view text, DWORD) override {
    const std::u16string message(text);
    return NTF_DoMessageBoxNotify(nullptr, message.c_str());
  }
};

// The pager: it sends its configured pager text, not the alert.
class PagerChannel final : public AlertChannel {
 public:
  BOOL send(std::u16string_view, DWORD) override { return NTF_DoPagerNotify(nullptr); }
};

// The stored printer; the worker hands it the alert text.
class PrinterChannel final : public AlertChannel {
 public:
  BOOL send(std::u16string_view text, DWORD) override {
    const std::u16string alertText(text);
    return NTF_DoPrinterNotify(nullptr, alertText.c_str());
  }
};

// Mail to the stored recipients; the worker hands it the AlertText with its event id.
class MailChannel final : public AlertChannel {
 public:
  BOOL send(std::u16string_view text, DWORD) override {
    const std::u16string alertText(text);
    return NTF_DoInternetMailNotify(nullptr, alertText.c_str());
  }
};

// The SNMP trap with the stored receivers; the worker already took the event id off the text.
class SnmpTrapChannel final : public AlertChannel {
 public:
  BOOL send(std::u16string_view text, DWORD eventId) override {
    return sendSnmpTraps(nullptr, text, eventId);
  }
};

}  // namespace

void installLibraryChannels(AlertChannelTable& table) {
  table.install(kChannelMessageBox, std::make_shared<MessageBoxChannel>());
  table.install(kChannelPager, std::make_shared<PagerChannel>());
  table.install(kChannelPrinter, std::make_shared<PrinterChannel>());
  table.install(kChannelMail, std::make_shared<MailChannel>());
  table.install(kChannelSnmpTrap, std::make_shared<SnmpTrapChannel>());
}

}  // namespace vg::notify
