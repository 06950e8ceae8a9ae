// Alert settings: reading, applying and the templates.
#include "console/alerts/alert_settings.h"

#include <algorithm>

#include "console/alerts/alert_strings.h"
#include "console/alerts/multi_string.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/text/console_trace.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {

using namespace protocol;

// The row order fixes nothing in the mask, since every search goes by bit. Bits 32, 64 and 128
// have no row on purpose: kKeptCategoryBits carries them through unchanged, so a row added for one
// of them must also leave that constant. The spyware flag has to agree with kSpywareCategoryBits
// (512 and 1024), because reload() clears by the constant while maskToWrite() filters by the flag.
const std::array<AlertCategory, 8> kAlertCategories = {{
    {1, 1028, 1187, kStrLegendVirus, 54, false},
    {2, 1182, 1188, kStrLegendDenyWrite, 55, false},
    {4, 1185, 1190, kStrLegendService, 57, false},
    {8, 1184, 1189, kStrLegendConfigChange, 56, false},
    {16, 1186, 1191, kStrLegendVirusPattern, 58, false},
    {256, 1410, 1400, kStrLegendFiler, 673, false},
    {512, 1354, 1355, kStrLegendSpywarePattern, 373, true},
    {1024, 1353, 1336, kStrLegendSpyware, 375, true},
}};

// Applied to values read from a server, so a stored 0 shows as 7 and a stored 45 as 30. apply()
// tests the range itself and does not clamp.
DWORD clampPatternDays(DWORD days) {
  return std::clamp(days, kMinPatternDays, kMaxPatternDays);
}

// The value is compared whole, not tested bit by bit: 3 (bits 1 and 2 together) matches no row and
// gives 0, as does the outbreak value 374.
UINT legendOfTemplate(DWORD bit) {
  for (const auto& category : kAlertCategories)
    if (category.bit == bit) return category.legend;
  return 0;
}

int helpOfTemplate(DWORD bit) {
  // For the outbreak message the template value and the help topic are the same number, 374. It
  // has no row in the table, so without this test it would fall through to 54.
  if (bit == kOutbreakMessage) return static_cast<int>(kOutbreakMessage);
  for (const auto& category : kAlertCategories)
    if (category.bit == bit) return category.help;
  // 54 is also the topic of the first row, so an unknown value opens the same help as bit 1.
  return 54;
}

// The bytes counted are those of the UTF-8 form. With a limit of 511, a text of 511 ASCII
// characters stays whole, while 300 two-byte characters (600 bytes) come back as 255 characters,
// because 510 is the last whole boundary.
QString cutToAnsiBytes(const QString& text, int bytes) {
  const QByteArray ansi = text.toUtf8();
  if (ansi.size() <= bytes) return text;
  // The cut is a view and owns no bytes, so the UTF-8 array has to stay alive until fromUtf8() has
  // made its own copy.
  const std::string_view cut = platform::utf8Prefix(std::string_view(ansi.constData(), ansi.size()),
                                                    static_cast<std::size_t>(bytes));
  return QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size()));
}

// Every member is reset before the first command, so an empty selection or a failed read cannot
// leave values of the servers selected before. Only the first server is asked, although apply()
// later writes to all of them.
void AlertSettingsPresenter::reload(std::vector<structServerName> servers, bool spywareAvailable) {
  m_servers = std::move(servers);
  // Tested on the member, because the parameter has been moved from by now.
  m_spyware = spywareAvailable && !m_servers.empty();
  m_mask = 0;
  m_virusDays = kMinPatternDays;
  m_spywareDays = kMinPatternDays;
  m_readResult = 0;
  // With no server there is nothing to ask: the defaults stand and the read result stays 0, so
  // readFailed() is false.
  if (m_servers.empty()) return;
  const structServerName& first = m_servers.front();
  DWORD mask = 0;
  // The mask is read into a local and taken over only on success. kNothingStored counts as a mask
  // of 0 and not as a failed read.
  DWORD result = readFromServer(CMD_GET_NOTIFY_CATEGORY, first, {}, {&mask, sizeof(mask)});
  if (result == 0) {
    m_mask = mask;
  } else if (result != kNothingStored) {
    m_readResult = result;
    TracePrintf("CMD_GET_NOTIFY_CATEGORY --- Error!\n");
  }
  DWORD days = 0;
  // A later error is stored only while m_readResult is still 0, so readResult() names the first
  // failure of the reload. The remaining reads are still tried after a failure.
  result = readFromServer(CMD_GET_VIRUSPATTERN_OUTOFDATEDAYS, first, {}, {&days, sizeof(days)});
  if (result == 0)
    m_virusDays = clampPatternDays(days);
  else if (m_readResult == 0)
    m_readResult = result;
  if (m_spyware) {
    // The buffer is shared with the virus pattern read and is zeroed again so that the earlier
    // value is not left in it.
    days = 0;
    result = readFromServer(CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, first, {}, {&days, sizeof(days)});
    if (result == 0)
      m_spywareDays = clampPatternDays(days);
    else if (m_readResult == 0)
      m_readResult = result;
  }
  // The server may hold spyware bits even when the rows are hidden. A mask of 545 (512 + 32 + 1)
  // becomes 33 here.
  if (!m_spyware) m_mask &= ~kSpywareCategoryBits;
}

// Example without the spyware rows: shown is 287 (1 + 2 + 4 + 8 + 16 + 256). With 513 ticked (512
// + 1) and 34 read (32 + 2), the ticked part gives 1 and the kept part 32, so 33 is written. Bit 2
// goes away because its box is no longer ticked.
DWORD AlertSettingsPresenter::maskToWrite(DWORD tickedBits) const {
  DWORD shown = 0;
  for (const auto& category : kAlertCategories)
    if (!category.spyware || m_spyware) shown |= category.bit;
  return (tickedBits & shown) | (m_mask & kKeptCategoryBits);
}

bool AlertSettingsPresenter::apply(DWORD tickedBits, DWORD virusDays, DWORD spywareDays) {
  if (m_servers.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrSelectTargetServers), {},
                                            BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  // The writes work on a copy, so all of them go to the same servers even if m_servers were
  // replaced in the meantime.
  const std::vector<structServerName> servers = m_servers;
  DWORD lastFailure = 0;
  UINT lastMessage = 0;
  // Code and message are overwritten together, so the box pairs the last failure with its own
  // text. If the mask and the virus days both fail, only the message for the days appears.
  auto write = [&](DWORD code, DWORD value, UINT message) {
    const DWORD result = writeToServers(code, servers, {&value, sizeof(value)});
    if (result != 0) {
      lastFailure = result;
      lastMessage = message;
    }
  };
  const DWORD mask = maskToWrite(tickedBits);
  write(CMD_SET_NOTIFY_CATEGORY, mask, kStrCategoryFailed);
  // Days outside 7 to 30 are not sent at all; the mask is written regardless.
  if (virusDays >= kMinPatternDays && virusDays <= kMaxPatternDays)
    write(CMD_SET_VIRUSPATTERN_OUTOFDATEDAYS, virusDays, kStrVirusDaysFailed);
  if (m_spyware && spywareDays >= kMinPatternDays && spywareDays <= kMaxPatternDays)
    write(CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS, spywareDays, kStrSpywareDaysFailed);
  if (lastFailure != 0) {
    ShowCommandError(lastFailure, lastMessage);
    return false;
  }
  // Reached only when every write worked. After a failure the members keep their former values,
  // even though some servers may already have taken the new ones.
  m_mask = mask;
  m_virusDays = virusDays;
  m_spywareDays = spywareDays;
  return true;
}

QString AlertSettingsPresenter::readTemplate(DWORD bit) const {
  // Also guards the front() call below, which is undefined on an empty vector.
  if (m_servers.empty()) return {};
  NotifyMessageConfig config{};
  config.dwMessageType = bit;
  // One record serves as request and answer: dwMessageType selects the template on the way in, and
  // the reply is written over the same bytes.
  const DWORD result = readFromServer(CMD_GET_NOTIFY_MESSAGE_CONFIG, m_servers.front(),
                                      {&config, sizeof(config)}, {&config, sizeof(config)});
  if (result != 0) return {};
  // The field can hold 511 characters, but characters outside ASCII take more than one byte, so
  // the byte limit may shorten the text further.
  return cutToAnsiBytes(fieldString(config.szMessage), kTemplateChars);
}

DWORD AlertSettingsPresenter::writeTemplate(DWORD bit, const QString& text) const {
  // The whole 1028-byte record is sent, so it starts zeroed and no stray memory follows the text.
  // The text is not cut to a byte count here, unlike in readTemplate().
  NotifyMessageConfig config{};
  config.dwMessageType = bit;
  setFieldString(config.szMessage, text);
  const DWORD result =
      writeToServers(CMD_SET_NOTIFY_MESSAGE_CONFIG, m_servers, {&config, sizeof(config)});
  if (result != 0) ShowCommandError(result, kStrMessageFailed);
  return result;
}

}  // namespace vg::console
