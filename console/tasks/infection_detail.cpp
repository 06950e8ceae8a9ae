// The infection detail's commands, action state, texts and path shortening.
#include "console/tasks/infection_detail.h"

#include <QCoreApplication>

#include <cstring>

#include "console/settings/list_commands.h"
#include "console/tasks/log_request.h"
#include "protocol/is_commands.h"
#include "protocol/remote_file_blocks.h"

namespace vg::console {
namespace {

using namespace protocol;

// Sends the commands that read one infection record and act on its file, and works out from the
// record what a user may still do with that file. A caller fetches the record, passes it to
// detailActionState, which picks the path and checks it through a lookup callback, and then lets
// detailButtons reduce that state to enabled flags. No state is kept here between calls; the
// caller holds the record and the DetailActionState. Paths travel in fields of 260 characters, and
// the lookup accepts at most 259. The remaining functions make display texts and shorten paths.
constexpr std::size_t kPathChars = 260;
constexpr QChar kSeparator = u'/';
const QString kEllipsis = QStringLiteral("...");

QString qt(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// `text` cut character by character from its end until it fits with "...", then "...".
QString cutToFit(const QFontMetrics& metrics, QString text, int width) {
  while (!text.isEmpty() && metrics.horizontalAdvance(text + kEllipsis) > width) text.chop(1);
  // The dots are added even when nothing was cut, so callers come here only with text that has to
  // be shortened. If no character fits, the result is "..." alone.
  return text + kEllipsis;
}

}  // namespace

DWORD getInfectionDetail(const nodelink::structServerName& server, const LogRecordKey& key,
                         DWORD language, LogInfectionRecordEx& detail) {
  return askLogCommand(CMD_GET_DETAIL_INFECTION_LOG, nullptr, server, blockOf(&key, sizeof(key)),
                       blockOf(&language, sizeof(language)), outOf(detail))
      .result;
}

DWORD takeFileAction(const nodelink::structServerName& server, FileActionBlock& block) {
  // The command reads its input from this copy because the reply is written over `block`; callers
  // then find the new path in the same block they sent.
  const FileActionBlock request = block;
  return askLogCommand(CMD_TAKE_ACTIOIN_ON_A_FILE, nullptr, server,
                       blockOf(&request, sizeof(request)), {}, outOf(block))
      .result;
}

DWORD moveRemoteFile(const nodelink::structServerName& server, const std::u16string& from,
                     const std::u16string& to) {
  LocalMoveBlock block{};
  setWideField(block.szSource, kPathChars, from);
  setWideField(block.szTarget, kPathChars, to);
  return askLogCommand(CMD_MOVE_LOCAL_FILE, nullptr, server, blockOf(&block, sizeof(block)), {}, {})
      .result;
}

bool remoteFileExists(const nodelink::structServerName& server, const std::u16string& path) {
  // An empty path is answered without asking the server, so a record that could not be loaded
  // leads to "not found". A path of 260 or more characters would fill the field and leave no
  // terminating zero.
  if (path.empty() || path.size() >= kPathChars) return false;
  RPCPARAM_OS_FindFile block{};
  // The path goes at the very start of FindData; the zeroed block supplies its terminator.
  std::memcpy(&block.FindData, path.data(), path.size() * sizeof(char16_t));
  const RPCPARAM_OS_FindFile request = block;
  if (askLogCommand(CMD_FIND_FIRST_FILE, nullptr, server, blockOf(&request, sizeof(request)), {},
                    outOf(block))
          .result != 0)
    return false;
  // The command itself can succeed while the search finds nothing, so the returned handle is
  // checked as well as the result.
  if (block.dwFile == kRemoteSearchFailed) return false;
  (void)askLogCommand(CMD_FIND_CLOSE, nullptr, server, blockOf(&block, sizeof(block)), {}, {});
  return true;
}

DWORD sendMailRecord(const nodelink::structServerName& server, const SendMailRecord& record) {
  return askLogCommand(CMD_SEND_EMAIL, nullptr, server, blockOf(&record, sizeof(record)), {}, {})
      .result;
}

// Starts with every file action allowed and takes away what the scan result rules out, then
// settles which of the record's two paths to use. `exists` may be called up to three times, each
// possibly a round trip to the server. `description` is only appended to, so the caller's text
// stays in front.
DetailActionState detailActionState(const LogInfectionRecordEx& detail, bool windows,
                                    const FileLookup& exists, QString& description) {
  DetailActionState state;
  state.windows = windows;
  state.clean = state.move = state.del = state.rename = true;
  state.cleanable = detail.cleanFlags == 1;
  bool second = false;
  switch (detail.actionResult) {
    case 1:  // cleaned, a backup copy kept at the second path
      state.clean = state.move = state.del = state.rename = false;
      state.deleteBackup = true;
      state.cleaned = true;
      break;
    case 2:
    case 12:  // deleted
      state.clean = state.move = state.del = state.rename = false;
      break;
    case 3:
    case 14:  // moved
      state.move = false;
      second = true;
      break;
    case 4:
    case 13:  // given a new name
      state.rename = false;
      second = true;
      break;
    default:
      break;
  }
  const std::u16string firstPath = wideField(detail.filePathWide, kPathChars);
  const std::u16string secondPath = wideField(detail.remarkWide, kPathChars);
  // wideField may return the full 260 characters; the cut to 259 keeps the path within what
  // remoteFileExists accepts.
  auto cut = [](std::u16string path) {
    if (path.size() > kPathChars - 1) path.resize(kPathChars - 1);
    return path;
  };
  state.path = cut(second ? secondPath : firstPath);
  state.exists = exists(state.path);
  if (!state.exists) {
    description += QCoreApplication::translate(
                       "CVGDetailInfectionDlg",
                       "\r\n\r\nFile %1 does not exist or its attribute is read only. No further "
                       "operation is allowed.")
                       .arg(qt(state.path));
    // With the first path missing, the second is tried, and a hit there makes the file restorable.
    // For example, result 1 with only the backup left ends with path set to the second path and
    // restore on. The text about the first path stays in the description. A moved or renamed file
    // already started from the second path, so it has no further fallback.
    if (!second) {
      state.path = cut(secondPath);
      second = true;
      state.exists = exists(state.path);
    }
  }
  state.restore = second && !state.path.empty();
  // Asked separately because the backup sits at the second path even when the first one was found
  // and became state.path.
  if (state.cleaned) state.deleteBackup = exists(cut(secondPath));
  return state;
}

DetailButtons detailButtons(const DetailActionState& state) {
  DetailButtons buttons;
  const bool act = state.exists && state.windows;
  buttons.clean = act && state.clean;
  buttons.restore = act && state.restore;
  buttons.rename = act && state.rename;
  buttons.del = act && state.del;
  buttons.move = act && state.move;
  // This leaves out state.exists, since that flag speaks of the file at state.path and not of the
  // backup.
  buttons.deleteBackup = state.deleteBackup && state.windows;
  buttons.submit = act && !state.cleanable;
  return buttons;
}

QString virusTypeText(WORD flags) {
  // The order of the tests decides when several flags are set: 0x48 gives "File", because 0x40 is
  // tested before 0x08.
  if (flags & 0x80) return QCoreApplication::translate("CVGDetailInfectionDlg", "Boot");
  if (flags & 0x40) return QCoreApplication::translate("CVGDetailInfectionDlg", "File");
  if (flags & 0x08) return QCoreApplication::translate("CVGDetailInfectionDlg", "Mimexa");
  if (flags & 0x07) return QCoreApplication::translate("CVGDetailInfectionDlg", "Memory");
  return QCoreApplication::translate("CVGDetailInfectionDlg", "Unknown");
}

QString cleanableText(WORD cleanable) {
  if (cleanable == 1) return QCoreApplication::translate("CVGDetailInfectionDlg", "Yes");
  if (cleanable == 0) return QCoreApplication::translate("CVGDetailInfectionDlg", "No");
  return QCoreApplication::translate("CVGDetailInfectionDlg", "Unknown");
}

// Example with every character one unit wide and width 20: "/home/user/docs/report.txt" (26) has
// the head "/home". "/home/.../report.txt" is exactly 20 and is kept, while adding "/docs" would
// make 25, so the loop stops there.
QString ShortenPathForWidth(const QFontMetrics& metrics, const QString& path, int width,
                            bool* shortened) {
  if (shortened != nullptr) *shortened = false;
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype separators = path.count(kSeparator);
  // A path without a separator comes back whole however wide it is, and `shortened` stays false.
  if (separators == 0) return path;
  if (shortened != nullptr) *shortened = true;
  if (separators == 1) return cutToFit(metrics, path, width);
  // The head runs up to the second separator.
  const qsizetype headEnd = path.indexOf(kSeparator, path.indexOf(kSeparator) + 1);
  QString head = path.left(headEnd);
  // The head must leave room for three times the width of "..."; a longer one is reduced to its
  // first 11 characters and dots.
  if (metrics.horizontalAdvance(head) > width - 3 * metrics.horizontalAdvance(kEllipsis))
    head = head.left(11) + kEllipsis;
  const QStringList parts = path.mid(headEnd + 1).split(kSeparator);
  const QString name = parts.back();
  if (metrics.horizontalAdvance(head + kSeparator + name) > width)
    return cutToFit(metrics, head + kSeparator + kEllipsis + kSeparator + name, width);
  // As many components from the end as fit after the head.
  QString tail;
  qsizetype taken = 0;
  for (qsizetype i = parts.size() - 1; i >= 0; --i) {
    const QString longer = kSeparator + parts[i] + tail;
    // At i == 0 no component is missing between head and tail, so they join without dots.
    const QString whole = i == 0 ? head + longer : head + kSeparator + kEllipsis + longer;
    if (metrics.horizontalAdvance(whole) > width) break;
    tail = longer;
    ++taken;
  }
  // Possible only when the head itself was cut, since the uncut path was already found too wide.
  if (taken == parts.size()) return head + tail;
  return head + kSeparator + kEllipsis + tail;
}

}  // namespace vg::console
