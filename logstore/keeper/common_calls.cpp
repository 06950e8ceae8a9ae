// What the log keeper takes from the common library and the host.
#include "logstore/keeper/common_calls.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::logstore {
namespace {

// Turns the common library's C-style calls, the host name and a registry value into the paths,
// UTF-16 strings and Expected results the log keeper works with. Failures come back as an error
// code or, for the computer name, as an empty string. Message formatting first checks that the
// catalogue can be opened, an answer found once and kept for the process.
constexpr char kMessageLibrary[] = "EvtText2";

// Room for a formatted message: most fit the first try; the larger one is the formatter's limit.
constexpr DWORD kMessageRoom = 1024;
constexpr DWORD kLargestMessage = 0x8000;

// Keeps a failure from being reported as 0, which callers would read as success. It must be called
// before anything else can change the last error.
DWORD failureCode() {
  const DWORD code = lastError();
  return code != 0 ? code : err::kGenFailure;
}

}  // namespace

Expected<std::filesystem::path> keeperHomeFolder() {
  WCHAR folder[kMaxPath] = {};
  DWORD size = kMaxPath;
  if (!DUDU_GetHomeDirectoryW(folder, &size)) return fail(failureCode());
  return std::filesystem::path(platform::nativePath(platform::toUtf8(folder)));
}

std::u16string userNameOfSid(const void* sid) {
  // Room for 20 characters and the terminator.
  WCHAR name[21] = {};
  (void)DUDU_GetUserNameFromSID(name, sid);  // on failure it names the process's user
  return std::u16string(platform::utf16Prefix(std::u16string_view(name), 20));
}

DWORD reportToEventLog(DWORD eventId, const void* sid,
                       std::span<const std::u16string_view> strings) {
  // The views need not end in a null character, but the library takes plain pointers, so the texts
  // are copied first. The copies must be complete before pointers are taken, and must outlive the
  // call.
  std::vector<std::u16string> texts(strings.begin(), strings.end());
  std::vector<const WCHAR*> pointers;
  pointers.reserve(texts.size());
  for (const auto& text : texts) pointers.push_back(text.c_str());
  return DUDU_Report2NtEventLog(eventId, sid, static_cast<WORD>(pointers.size()), pointers.data());
}

std::u16string computerName() {
  // The last byte is kept out of the call and stays zero, since a truncated host name may come
  // back unterminated.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::u16string();
  return std::u16string(platform::utf16Prefix(platform::toUtf16(name), 31));
}

bool messagesAvailable() {
  // A failed opening is remembered too, so a catalogue that appears later is not noticed by this
  // process.
  static const bool available = static_cast<bool>(platform::openMessageCatalogue(kMessageLibrary));
  return available;
}

Expected<std::u16string> formatEventMessage(DWORD messageId, DWORD language,
                                            std::span<const std::u16string_view> inserts) {
  if (!messagesAvailable()) return fail(err::kModNotFound);
  const std::vector<std::u16string> texts(inserts.begin(), inserts.end());
  std::vector<std::uintptr_t> arguments;
  arguments.reserve(texts.size());
  for (const auto& text : texts)
    arguments.push_back(reinterpret_cast<std::uintptr_t>(text.c_str()));
  const std::uintptr_t* argumentArray = arguments.empty() ? nullptr : arguments.data();
  // Only a buffer that is too small leads to the second try: a text of 5000 characters fails with
  // 1024 and fits in 32768.
  for (const DWORD room : {kMessageRoom, kLargestMessage}) {
    std::u16string buffer(room, u'\0');
    // Cleared so that a result of 0 characters can be told apart: last error still 0 means an
    // empty text, otherwise the call failed.
    setLastError(0);
    const DWORD written = DUDU_FormatMessageW(
        common::kFormatMessageFromModule | common::kFormatMessageArgumentArray, kMessageLibrary,
        messageId, language, buffer.data(), room, argumentArray);
    if (written != 0) {
      buffer.resize(written);
      return buffer;
    }
    const DWORD code = lastError();
    if (code == 0) return std::u16string();  // an empty text
    if (code != err::kInsufficientBuffer) return fail(code);
  }
  return fail(err::kInsufficientBuffer);
}

Expected<DWORD> readIsFixEnabled() {
  const std::u16string serviceKey = std::u16string(common::kHomeKeyPath) + u"\\VglrService";
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, serviceKey);
  if (!key) return fail(key.code());
  auto value = key->dwordValue(std::string_view("isFixEnabled"));
  // A failed read of the value counts as 0; only a key that cannot be opened is an error.
  return value ? *value : DWORD{0};
}

}  // namespace vg::logstore
