// The alert worker's channels: one object per NotifyChannel bit, called in a fixed order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::notify {

// One way of delivering queued alerts. The worker calls send for every alert whose channel bit is
// set, one channel after another on the worker thread; each call reads the channel's stored
// settings afresh. Failures are the channel's to trace: the worker does not use the result, and a
// failing channel does not stop the later ones.
class AlertChannel {
 public:
  virtual ~AlertChannel() = default;
  // text: what the channel is given for this alert (the worker shapes it per channel: the alert
  // text for the message box, the printer and the SNMP trap; the AlertText with its marker for
  // mail when the id is not 0; nothing for the pager, which sends its configured pager string).
  // eventId: the alert's event id (0: none). Returns the channel's own success.
  virtual BOOL send(std::u16string_view text, DWORD eventId) = 0;
};

// The order in which the worker sends one alert.
inline constexpr NotifyChannel kChannelOrder[] = {kChannelMessageBox, kChannelPager,
                                                  kChannelPrinter, kChannelMail, kChannelSnmpTrap};

// The channels by bit. A bit without a channel is skipped (and traced). Thread-safe.
class AlertChannelTable {
 public:
  // Puts channel in place of the bit's current one (null removes it).
  void install(NotifyChannel bit, std::shared_ptr<AlertChannel> channel);
  std::shared_ptr<AlertChannel> find(NotifyChannel bit) const;

 private:
  mutable std::mutex m_lock;
  std::map<DWORD, std::shared_ptr<AlertChannel>> m_channels;
};

// Installs the channels this library delivers through (channels.cpp).
void installLibraryChannels(AlertChannelTable& table);

}  // namespace vg::notify
