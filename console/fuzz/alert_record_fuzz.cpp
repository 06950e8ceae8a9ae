// Reading the alert records of a reply of any length and bytes: the alert block and the outbreak
// record (name lists without terminators), a template, the pager records and the central
// management registration record (unterminated fields).
#include <cstddef>
#include <cstdint>

#include "console/alerts/alert_records.h"
#include "console/alerts/alert_settings.h"
#include "console/alerts/multi_string.h"
#include "console/alerts/ov_agent_record.h"
#include "console/fuzz/record_of.h"

// Feeds the same input bytes to each alert record type in turn and runs the readers that turn its
// fields into strings or lists. Nothing is checked about the text itself: a fault shows as a crash
// or a sanitizer report inside a reader. The lengths are summed so that every result is used.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  using fuzz::recordOf;
  std::size_t total = 0;
  const auto block = recordOf<NotifyConfigBlock>(data, size);
  total += static_cast<std::size_t>(readMultiString(block.ServerList.szServerList).size());
  total += static_cast<std::size_t>(readMultiString(block.Mail.szTo).size());
  total += static_cast<std::size_t>(readMultiString(block.Snmp.szReceivers).size());
  total += static_cast<std::size_t>(fieldString(block.Printer.szDeviceName).size());
  total += static_cast<std::size_t>(fieldString(block.Snmp.szCommunity).size());
  // Starts again from the beginning of the input, so one input exercises all the record layouts,
  // not consecutive parts of it.
  const auto outbreak = recordOf<structOutbreakAlertInfo>(data, size);
  total += static_cast<std::size_t>(readMultiString(outbreak.ServerList.szServerList).size());
  total += static_cast<std::size_t>(readMultiString(outbreak.Snmp.szReceivers).size());
  // Two steps under test: reading the field as a string, then cutting it to kTemplateChars bytes.
  // The template message below takes the same path.
  total += static_cast<std::size_t>(
      cutToAnsiBytes(fieldString(outbreak.szMessage), kTemplateChars).size());
  const auto message = recordOf<NotifyMessageConfig>(data, size);
  total += static_cast<std::size_t>(
      cutToAnsiBytes(fieldString(message.szMessage), kTemplateChars).size());
  const auto pager = recordOf<PagerNotifyConfig>(data, size);
  for (const auto& number : pager.szPagerNumber)
    total += static_cast<std::size_t>(fieldString(number).size());
  total += static_cast<std::size_t>(fieldString(pager.szModemInitString).size());
  const auto pair = recordOf<PagerServerInfo>(data, size);
  total += static_cast<std::size_t>(fieldString(pair.szMainServer).size());
  const auto registration = recordOf<OVRegisterInfo>(data, size);
  const OvFields fields = fieldsOfRecord(registration, -1);
  total += static_cast<std::size_t>(fields.entity.size() + fields.proxyServer.size());
  // The status value comes straight from the input, so ovStatusText has to cope with values
  // outside the known ones.
  total += static_cast<std::size_t>(ovStatusText(registration.eRegister).size());
  return total > (1u << 24) ? 1 : 0;
}
