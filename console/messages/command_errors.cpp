// The console's error texts and boxes.
#include "console/messages/command_errors.h"

#include "console/channel/server_key.h"
#include "console/messages/system_messages.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

// Turns result codes into text and boxes. Command errors go first through a short list of known
// codes, then through the system's messages, and end as a bare number, so a non-zero code gives
// some text. Update errors have their own table, searched first; codes outside it fall back to
// GetErrorMsg. The overloads without a UserPrompts argument use the process's current prompts.
constexpr DWORD kNotResponding = 0xFFFFFFFFu;

// For example 5 gives "5", 0x80000000 gives "-2147483648" and 0x80000001 gives "80000001", with no
// "0x" in front.
QString numberText(DWORD code) {
  // Decimal as a signed 32-bit number up to 0x80000000, hexadecimal above.
  return code <= 0x80000000u ? QString::number(static_cast<std::int32_t>(code))
                             : QString::number(code, 16);
}

const PatchWaveError* findPatchWaveError(DWORD code) {
  for (const PatchWaveError& entry : PatchWaveErrorTable) {
    // The unused last slot has code 0 and ends the scan, so 0 itself is never found.
    if (entry.code == 0) break;
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

constexpr std::array<PatchWaveError, 48> buildPatchWaveTable() {
  std::array<PatchWaveError, 48> table{};
  std::size_t slot = 0;
  for (DWORD code = 1; code <= 36; ++code) {
    // Code 4 gets string 3523 and code 6 gets 3525.
    if (code == 5) continue;
    // Code 5 and string 3524 are both left out, so the numbers stay in step from code 6 on.
    table[slot++] = {code, static_cast<UINT>(3519 + code)};
  }
  // Code 37 gets string 3666 and code 47 gets 3676. These 11 rows follow 35 and precede one more,
  // so 47 of the 48 slots are filled and the last keeps code 0 as the end mark. A further row
  // would need a larger array.
  for (DWORD code = 37; code <= 47; ++code) table[slot++] = {code, static_cast<UINT>(3629 + code)};
  table[slot++] = {1237, 332};
  return table;
}

}  // namespace

const std::array<PatchWaveError, 48> PatchWaveErrorTable = buildPatchWaveTable();

CodeMessage LookupCodeMessage(DWORD code) {
  switch (code) {
    case 1722:
      return {true, 3563};
    case 10060:
      return {true, 3637};
    case 0x20110028:
      return {true, 3653};
    case 0x20120304:
      return {true, 384};
    case 0x2012030D:
      return {true, 394};
    case 0x20120403:
    case 0x20120408:
      return {true, 3639};
    default:
      // The string number is usable even for an unknown code: commandErrorText shows it as the
      // first line, while GetErrorMsg looks at `known` and skips it.
      return {false, kStrFailedToComplete};
  }
}

QString GetErrorMsg(DWORD code) {
  if (code == 0) return {};
  TracePrintf("GetErrorMsg(): dwResult=%d", code);
  const CodeMessage message = LookupCodeMessage(code);
  if (message.known) return QStringLiteral(" (%1)").arg(resString(message.stringId));
  if (auto system = systemMessageText(code)) return QStringLiteral(" (%1)").arg(*system);
  return QStringLiteral(" (%1)").arg(numberText(code));
}

QString commandErrorText(DWORD code, const nodelink::structServerName* server) {
  // Tested before the lookup, which would treat it as unknown and add "ffffffff". The target
  // server line is left out here even when a record is given.
  if (code == kNotResponding)
    return resString(kStrFailedToComplete) + QLatin1Char('(') + resString(kStrNotResponding) +
           QLatin1Char(')');
  const CodeMessage message = LookupCodeMessage(code);
  QString text = resString(message.stringId);
  if (server) {
    const QString name = QString::fromUtf8(serverRecordName(*server));
    text += QStringLiteral("\r\n") + resFormat(kStrTargetServer, name);
  }
  // Only unknown codes need this line, since a known code's string already explains it. Code 0
  // would also land here, so ShowCommandError returns before calling.
  if (!message.known) {
    const auto system = systemMessageText(code);
    text +=
        QStringLiteral("\r\n") + (system ? *system : QStringLiteral(" (%1)").arg(numberText(code)));
  }
  return text;
}

void ShowCommandError(DWORD code, UINT operationId, const nodelink::structServerName* server) {
  ShowCommandError(UserPrompts::current(), code, operationId, server);
}

void ShowCommandError(UserPrompts& prompts, DWORD code, UINT /*operationId*/,
                      const nodelink::structServerName* server) {
  if (code == 0) return;
  (void)prompts.messageBox(commandErrorText(code, server), {}, BoxIcon::Error, BoxButtons::Ok);
}

void ReportPatchWaveError(DWORD code, QWidget* /*owner*/) {
  ReportPatchWaveError(UserPrompts::current(), code);
}

void ReportPatchWaveError(UserPrompts& prompts, DWORD code) {
  if (code == 0) return;
  if (const PatchWaveError* entry = findPatchWaveError(code)) {
    const bool information = code == 4 || code == 6;
    (void)prompts.messageBox(resString(entry->stringId),
                             information ? resString(kStrAppTitle) : QString(),
                             information ? BoxIcon::Information : BoxIcon::Error, BoxButtons::Ok);
    TracePrintf("ReportPatchWaveError(): Error=%d", code);
    return;
  }
  (void)prompts.messageBox(
      resString(kStrFailedToComplete) + QStringLiteral("\r\n") + GetErrorMsg(code), {},
      BoxIcon::Error, BoxButtons::Ok);
}

void FormatPatchWaveError(DWORD code, QString& text, bool parentheses) {
  if (code == 0) return;
  if (const PatchWaveError* entry = findPatchWaveError(code)) {
    const QString message = resString(entry->stringId);
    text = parentheses ? QStringLiteral("(%1)").arg(message) : message;
    TracePrintf("FormatPatchWaveError(): Error=%d", code);
    return;
  }
  // The fallback text has a leading space and its own parentheses, whatever `parentheses` says.
  text = GetErrorMsg(code);
}

}  // namespace vg::console
