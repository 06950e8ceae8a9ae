// The other consoles of the information server.
#include "console/app/connected_consoles.h"

#include <QStringList>

#include <vector>

#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Asks the server in three steps whether other consoles are allowed, how many are on line, and
// what they are called, then joins the names for a message box. Each step runs only if the one
// before succeeded with a positive count. The first reply alone decides bOtherConsoles.
constexpr UINT kStrOtherConsoles = 3649;
// More consoles than any server serves: a count above it is not believed.
constexpr DWORD kMaxConsoles = 4096;

}  // namespace

QString connectedConsoleNames(ConsoleState& state) {
  DWORD count = 0;
  // The count is tested as signed, so a reply of 0xFFFFFFFF reads as -1 and means none.
  if (!IOCommand(protocol::CMD_IS_ALLOW_MULTIPLE_ACCESS, nullptr, 0, &count, {}, {}, {}, {}, {},
                 nullptr, kTrue, kFalse, kFalse) ||
      static_cast<LONG>(count) <= 0) {
    state.bOtherConsoles = 0;
    return {};
  }
  // The flag stays 1 even if a later request fails, so an empty result does not prove that it is
  // 0.
  state.bOtherConsoles = 1;

  DWORD others = 0;
  if (!IOCommand(protocol::CMD_GET_ON_LINE_CONSOLE_NUMBER, nullptr, 0, &others, {}, {}, {}, {}, {},
                 nullptr, kTrue, kFalse, kFalse) ||
      static_cast<LONG>(others) <= 0)
    return {};
  others = clampCount(others, kMaxConsoles);

  // Sized from the limited count, because the reply is written straight into this buffer.
  std::vector<nodelink::structServerName> names(others);
  DWORD valid = 0;
  const DWORD asked = others;
  if (!IOCommand(protocol::CMD_GET_ON_LINE_CONSOLE_LIST, nullptr, 0, &valid,
                 {&asked, sizeof(asked)}, {}, {},
                 {names.data(), static_cast<DWORD>(names.size() * sizeof(names[0]))}, {}, nullptr,
                 kTrue, kFalse, kFalse))
    return {};
  // The reply says how many records are valid; never more than were asked for.
  valid = clampCount(valid, others);
  QStringList list;
  for (DWORD i = 0; i < valid; ++i) {
    // Blank records are skipped, so the joined text has no empty entries between commas.
    const auto name = serverRecordName(names[i]);
    if (!name.empty())
      list.append(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  return list.join(QStringLiteral(", "));
}

void ShowConnectedConsoles(ConsoleState& state, UserPrompts& prompts) {
  const QString names = connectedConsoleNames(state);
  if (names.isEmpty()) return;
  (void)prompts.messageBox(resFormat(kStrOtherConsoles, names), {}, BoxIcon::Information,
                           BoxButtons::Ok);
}

}  // namespace vg::console
