// The infection detail's model: the commands that read an infection and act on its file, what
// may be done with the file given the scan's result, and the texts the dialog shows.
#pragma once

#include <QFontMetrics>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "protocol/log_console_records.h"

namespace vg::console {

// ---- Commands (one server each; the reply's result, -1 when the information server is away) ----
DWORD getInfectionDetail(const nodelink::structServerName& server,
                         const protocol::LogRecordKey& key, DWORD language,
                         LogInfectionRecordEx& detail);
// The block comes back as the scan server answered it (the new path at szSecondPath).
DWORD takeFileAction(const nodelink::structServerName& server, protocol::FileActionBlock& block);
DWORD moveRemoteFile(const nodelink::structServerName& server, const std::u16string& from,
                     const std::u16string& to);
// Whether the server finds the file (its search is closed again).
bool remoteFileExists(const nodelink::structServerName& server, const std::u16string& path);
DWORD sendMailRecord(const nodelink::structServerName& server,
                     const protocol::SendMailRecord& record);

// ---- What may be done with the file ----
struct DetailActionState {
  std::u16string path;  // where the file is looked for and acted on (at most 259 characters)
  bool exists = false;
  bool clean = false;
  bool move = false;
  bool del = false;
  bool rename = false;
  bool restore = false;
  bool deleteBackup = false;
  bool cleaned = false;    // cleaned, a backup copy kept
  bool cleanable = false;  // the scan could clean it
  bool windows = false;    // a Windows scan server (every action needs one)
};

// The texts appended to the description while the state is worked out.
using FileLookup = std::function<bool(const std::u16string& path)>;
DetailActionState detailActionState(const LogInfectionRecordEx& detail, bool windows,
                                    const FileLookup& exists, QString& description);

// Which buttons are on for the state.
struct DetailButtons {
  bool clean = false;
  bool restore = false;
  bool rename = false;
  bool del = false;
  bool move = false;
  bool deleteBackup = false;
  bool submit = false;
};
DetailButtons detailButtons(const DetailActionState& state);

// "Boot", "File", "Mimexa", "Memory" or "Unknown" by the first flag set in that order.
QString virusTypeText(WORD flags);
// "Yes" (1), "No" (0) or "Unknown".
QString cleanableText(WORD cleanable);

// The path made to fit `width`: a long path keeps its head (up to its second separator) and as
// many of its last components as fit, "..." standing for the rest. `shortened` tells whether
// anything was left out.
QString ShortenPathForWidth(const QFontMetrics& metrics, const QString& path, int width,
                            bool* shortened = nullptr);

}  // namespace vg::console
