// Error texts and boxes for failed console commands and failed updates.
#pragma once

#include <QString>

#include <array>

#include "nodelink/records.h"
#include "platform/core/types.h"

class QWidget;

namespace vg::console {

class UserPrompts;

// The string of a result code of the console's commands: whether the code is known, and its
// string number (3292 "Error: Failed to complete this operation." for unknown codes).
struct CodeMessage {
  bool known = false;
  UINT stringId = 0;
};
CodeMessage LookupCodeMessage(DWORD code);

// A short explanation to append to a message: "" for 0; " (<text>)" with the table's or the
// system's text; else " (<decimal>)", or " (<hex>)" above 0x80000000.
QString GetErrorMsg(DWORD code);

// The text of the error box of a failed command (see ShowCommandError).
QString commandErrorText(DWORD code, const nodelink::structServerName* server);

// The error box of a failed command; nothing for 0. The text: the code's string; with a server
// record the line "Target server: <name>"; for unknown codes a line with the system's text (or
// the number). For -1: "Error: Failed to complete this operation.(The Information Server is not
// responding.)". `operationId` names the operation that failed; the box shows the code's text
// in its place.
void ShowCommandError(DWORD code, UINT operationId = 0,
                      const nodelink::structServerName* server = nullptr);
void ShowCommandError(UserPrompts& prompts, DWORD code, UINT operationId = 0,
                      const nodelink::structServerName* server = nullptr);

// The update error table: 48 slots of (code, string number) ending at the first code 0.
struct PatchWaveError {
  DWORD code;
  UINT stringId;
};
extern const std::array<PatchWaveError, 48> PatchWaveErrorTable;

// Shows the text of an update error code (nothing for 0): codes 4 and 6 as information, others
// as errors; codes outside the table as "Error: Failed to complete this operation." with the
// GetErrorMsg text on a second line.
void ReportPatchWaveError(DWORD code, QWidget* owner = nullptr);
void ReportPatchWaveError(UserPrompts& prompts, DWORD code);

// Sets `text` to the update error's text ("(<text>)" with parentheses) or, outside the table,
// to GetErrorMsg(code); leaves it unchanged for 0.
void FormatPatchWaveError(DWORD code, QString& text, bool parentheses);

}  // namespace vg::console
