// What other-OS servers take from their information server over their connection: pattern,
// engine and program updates from the shared update folder, hot fixes, and the printing of their
// logs and run statistics through the alert library's list printing.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "infohub/other_os_listener.h"

namespace vg::infohub {

inline constexpr DWORD kOtherOsUpdateRequest = 0x30285;
inline constexpr DWORD kOtherOsPrintLog = 0x3028E;
inline constexpr DWORD kOtherOsLogLine = 0x3028F;
inline constexpr DWORD kOtherOsPrintStatistics = 0x30291;
inline constexpr DWORD kOtherOsHotFixFile = 0x30294;
inline constexpr DWORD kOtherOsHotFixRequest = 0x1F0045;

inline constexpr std::size_t kOtherOsUpdateRequestSize = 64;
inline constexpr std::size_t kOtherOsUpdateAnswerSize = 84;
inline constexpr std::size_t kOtherOsHotFixServerBlock = 56;
inline constexpr std::size_t kOtherOsHotFixFileBlock = 36;
inline constexpr std::size_t kOtherOsPrintLogRequestSize = 56 + 196 + 1812;
inline constexpr std::size_t kOtherOsPrintStatisticsRequestSize = 56 + 3456 + 1740 + 64;
inline constexpr std::size_t kOtherOsLogLinePackage = 512;
inline constexpr DWORD kOtherOsMostLogLines = 1000;

// Update reply results.
inline constexpr DWORD kOtherOsFileFollows = 0x20110019;
inline constexpr DWORD kOtherOsNoFileFollows = 0x2011001A;
inline constexpr DWORD kOtherOsBadComponent = 0x2012040B;
// The outcome after a component file was sent: the request thread ends the connection after its
// pause without a further reply.
inline constexpr DWORD kOutcomeSentAndClose = 3;

// The connection the message handling was given (the request thread's socket).
class OtherOsConnection {
 public:
  virtual ~OtherOsConnection() = default;
  // Sends one package as replies are sent (1000-byte chunks with 20 ms pauses over TCP): 0, or
  // the error.
  virtual DWORD Send(const BYTE* bytes, DWORD length) = 0;
  // Receives one package into buffer[0, size) as DUDU_ReceiveData does: the bytes consumed, 0
  // when the peer closed, or -1 with the reason in *error.
  virtual int Receive(BYTE* buffer, int size, DWORD* error) = 0;
};

// The running update transfers of the process and the limit a new one must stay below.
// TryCountOtherOsTransfer counts one more transfer when fewer than `limit` run (one atomic step):
// true when counted; ReleaseOtherOsTransfer gives it back (never below 0).
bool TryCountOtherOsTransfer(DWORD limit);
void ReleaseOtherOsTransfer();
DWORD OtherOsTransferCount();
// "MaxNwWorkingThread" as it counts, read at each update request.
DWORD OtherOsTransferLimit();

// The folder whose files are the other-OS hot fix: "NwHotFix" in the program folder.
std::filesystem::path OtherOsHotFixFolder();

// The requests: each fills the reply (when there is one) and returns the outcome.
DWORD DoOtherOsUpdate(const structCommandHeader& header, const BYTE* payload, DWORD length,
                      OtherOsConnection* connection, ReplyBuffer* reply);
DWORD DoOtherOsHotFix(const structCommandHeader& header, const BYTE* payload, DWORD length,
                      OtherOsConnection* connection, ReplyBuffer* reply);
DWORD DoOtherOsPrintLog(const structCommandHeader& header, const BYTE* payload, DWORD length,
                        OtherOsConnection* connection, ReplyBuffer* reply);
DWORD DoOtherOsPrintStatistics(const structCommandHeader& header, const BYTE* payload,
                               DWORD length, ReplyBuffer* reply);

// The pieces of the update answer, for their own tests.
// The version text normalised and split: "8.1" of the engine is 8 and 100.
struct OtherOsVersion {
  std::string text;
  DWORD major = 0;
  DWORD minor = 0;
};
OtherOsVersion NormaliseOtherOsVersion(std::string text, bool engine);
// The pattern number as the server compares it: reduced to three digits below major 1000.
DWORD OtherOsPatternNumber(DWORD pattern, DWORD serverMajor);
// The name a pattern file is announced by: "QORBE001.ZIP" for names beyond 8.3 with a dot.
std::string OtherOsPatternFileName(const std::string& name);
// The log lines streamed behind a print request (484 bytes each), up to `most`: the stream ends
// at a receive error, a short package or one of another command.
std::vector<std::vector<BYTE>> ReceiveOtherOsLogLines(OtherOsConnection& connection, DWORD most);
// One log line as the list printing's row record, its texts cleaned and ended (485 bytes).
std::vector<BYTE> OtherOsPrintRow(const std::vector<BYTE>& line);
// The six (label, value) lines of a statistics request of kOtherOsPrintStatisticsRequestSize
// bytes, cleaned.
std::vector<std::pair<std::string, std::string>> OtherOsStatisticsLines(const BYTE* request);
// A printed text of the network: control characters other than tab removed, cut before `width`
// bytes and ended.
void CleanPrintedText(char* text, std::size_t width);

}  // namespace vg::infohub
