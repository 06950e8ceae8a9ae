// The common library's exports, reached by name.
#include "infohub/common_exports.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::infohub::common_exports {
namespace {

using KeyReader = DWORD (*)(char*, BOOL);
using KeyWriter = DWORD (*)(const char*);
using Generator = DWORD (*)(char*);
using ServerKeyReader = DWORD (*)(const char*, char*);
using ServerKeyWriter = DWORD (*)(const char*, const char*);
using Flag = BOOL (*)();
using Action = DWORD (*)();
using EventWriter = DWORD (*)(DWORD, const void*, WORD, const WCHAR**);
using HomeReader = BOOL (*)(char*, DWORD*);
using HomeDeleter = LONG (*)();
using BytesOfText = void (*)(BYTE*, const char*, DWORD);

// Loaded once; the library stays loaded for the life of the process.
platform::ModuleHandle CommonLibrary() {
  // The static is initialised once, even when several threads arrive together. A failed load is
  // kept too: the handle stays null and later lookups fail without another attempt to load.
  static const platform::ModuleHandle module = [] {
    auto loaded = platform::loadModule("GdCommon");
    return loaded ? *loaded : platform::ModuleHandle{nullptr};
  }();
  return module;
}

// Returns null both when the library did not load and when it lacks the name, so callers test one
// condition. The cast does not check the signature: the pointer type given at the call must match
// the export exactly, including its parameters.
template <typename Function>
Function Find(const char* name) {
  const platform::ModuleHandle module = CommonLibrary();
  if (module == nullptr) return nullptr;
  auto symbol = platform::moduleSymbol(module, name);
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

// The key exports receive a buffer without its length, so this size has to cover the longest text
// they write, terminator included.
constexpr std::size_t kKeyBuffer = 256;

// Copies the text out of the buffer, which lets the caller clear the buffer afterwards. The length
// is bounded, so a text without a terminator stops at 256 characters.
Expected<std::string> TextOf(DWORD result, const char* buffer) {
  if (result != err::kSuccess) return fail(result);
  return std::string(buffer, ::strnlen(buffer, kKeyBuffer));
}

}  // namespace

Expected<std::string> LocalISKey() {
  // The lookup runs on the first call only; a missing export is remembered as null as well.
  static const auto read = Find<KeyReader>("DUDU_GetLocalISKey");
  if (read == nullptr) return fail(err::kProcNotFound);
  char buffer[kKeyBuffer] = {};
  const DWORD result = read(buffer, kTrue);
  auto text = TextOf(result, buffer);
  // Clears the plain key from the stack. It must follow TextOf, which reads the buffer.
  std::memset(buffer, 0, sizeof(buffer));
  return text;
}

DWORD SetLocalISKey(const std::string& key) {
  static const auto write = Find<KeyWriter>("DUDU_SetLocalISKey");
  return write ? write(key.c_str()) : DWORD{err::kProcNotFound};
}

Expected<std::string> GenerateKey() {
  static const auto generate = Find<Generator>("DUDU_GenareteGUID");
  char buffer[kKeyBuffer] = {};
  const DWORD result = generate ? generate(buffer) : DWORD{err::kProductKeyNotGenerated};
  // This export reports success as 1, unlike the key readers, whose result is compared with
  // err::kSuccess. A missing export takes the same path, so callers see one error for both cases.
  if (result != 1) return fail(err::kProductKeyNotGenerated);
  return std::string(buffer, ::strnlen(buffer, kKeyBuffer));
}

bool IsValidKey(const std::string& text) {
  // Tests the length and the absence of a zero character, not which characters are used. An
  // embedded zero would pass the size test, yet cut the text short once it is handed over as a C
  // string.
  return text.size() == 32 && text.find('\0') == std::string::npos;
}

void KeyBytes(const std::string& text, BYTE bytes[16]) {
  static const auto convert = Find<BytesOfText>("ChangeString2Bytes");
  // Cleared first, so the output is defined, as 16 zero bytes, when the export is missing; the
  // caller gets no other sign of that.
  std::memset(bytes, 0, 16);
  // The count is fixed at 32, the length IsValidKey requires, so check a text there before
  // converting it.
  if (convert != nullptr) convert(bytes, text.c_str(), 32);
}

Expected<std::string> NSKeyFromIS(const std::string& server) {
  static const auto read = Find<ServerKeyReader>("DUDU_GetNSKeyFromIS");
  if (read == nullptr) return fail(err::kProcNotFound);
  char buffer[kKeyBuffer] = {};
  const DWORD result = read(server.c_str(), buffer);
  auto text = TextOf(result, buffer);
  std::memset(buffer, 0, sizeof(buffer));
  return text;
}

namespace {
// A server's key read from it with an account, by the common library's reader `name`.
Expected<std::string> RemoteKey(const char* name, const std::string& server,
                                const std::u16string& user, const std::u16string& password) {
  using RemoteKeyReader = DWORD (*)(const char*, const WCHAR*, const WCHAR*, char*, BOOL);
  // Deliberately not static, unlike the other lookups: the name differs between callers, and a
  // static would keep the first one's export for both RemoteNSKey and RemoteISKey.
  const auto read = Find<RemoteKeyReader>(name);
  if (read == nullptr) return fail(err::kProcNotFound);
  char buffer[kKeyBuffer] = {};
  const DWORD result = read(server.c_str(), user.c_str(), password.c_str(), buffer, kTrue);
  auto text = TextOf(result, buffer);
  std::memset(buffer, 0, sizeof(buffer));
  return text;
}
}  // namespace

Expected<std::string> RemoteNSKey(const std::string& server, const std::u16string& user,
                                  const std::u16string& password) {
  return RemoteKey("DUDU_GetRemoteNSKey", server, user, password);
}

Expected<std::string> RemoteISKey(const std::string& server, const std::u16string& user,
                                  const std::u16string& password) {
  return RemoteKey("DUDU_GetRemoteISKey", server, user, password);
}

DWORD RemoteSetupAgent(const std::filesystem::path& sourceFolder, const std::string& server,
                       const std::u16string& targetFolder, const std::u16string& user,
                       const std::u16string& password, DWORD languageId,
                       const std::function<void(std::u16string_view text, DWORD percent)>& progress) {
  using Setup = DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                          DWORD, void (*)(const WCHAR*, BYTE, void*), void*);
  static const auto setup = Find<Setup>("DUDU_RemoteSetupVglrAgent");
  if (setup == nullptr) return err::kProcNotFound;
  // The library takes a plain function pointer, so this lambda captures nothing and gets the
  // caller's std::function back through the context pointer.
  const auto report = [](const WCHAR* text, BYTE percent, void* context) {
    const auto& forward =
        *static_cast<const std::function<void(std::u16string_view, DWORD)>*>(context);
    // An empty progress function is allowed and skips the report. A null text becomes an empty
    // view, because a view cannot be built from a null pointer.
    if (forward) forward(text != nullptr ? std::u16string_view(text) : std::u16string_view(), percent);
  };
  // The converted texts are held in locals because the pointers passed below must stay valid for
  // the whole call.
  const std::u16string source = platform::toUtf16(sourceFolder.string());
  const std::u16string target = platform::toUtf16(server);
  // The context is the address of the caller's progress object, so it is good only until this
  // function returns. The const_cast merely fits the void pointer parameter; the callback restores
  // the const.
  return setup(source.c_str(), target.c_str(), targetFolder.c_str(), user.c_str(),
               password.c_str(), languageId, report,
               const_cast<void*>(static_cast<const void*>(&progress)));
}

DWORD SetSvcImpersonateUser(const std::u16string& account, const std::u16string& password) {
  using Setter = DWORD (*)(WCHAR*, WCHAR*);
  static const auto set = Find<Setter>("DUDU_SetSvcImpersonateUser");
  if (set == nullptr) return err::kProcNotFound;
  // The library takes buffers of at least 260 characters.
  std::vector<WCHAR> name(260, u'\0');
  // The export takes non-const pointers, so it gets writable copies and the caller's strings stay
  // untouched.
  std::vector<WCHAR> secret(260, u'\0');
  // At most 259 characters are copied into the zero-filled buffer, which keeps the last one as
  // terminator: a 300-character account is cut to 259.
  std::copy_n(account.begin(), std::min<std::size_t>(account.size(), 259), name.begin());
  std::copy_n(password.begin(), std::min<std::size_t>(password.size(), 259), secret.begin());
  const DWORD result = set(name.data(), secret.data());
  // Clears the password copy before the vector releases its memory; the result is already saved.
  std::fill(secret.begin(), secret.end(), u'\0');
  return result;
}

DWORD SvcCheckImpersonateUser() {
  static const auto check = Find<Action>("DUDU_SvcCheckImpersonateUser");
  return check ? check() : DWORD{err::kProcNotFound};
}

DWORD SetNSKeyFromIS(const std::string& server, const std::string& key) {
  static const auto write = Find<ServerKeyWriter>("DUDU_SetNSKeyFromIS");
  return write ? write(server.c_str(), key.c_str()) : DWORD{err::kProcNotFound};
}

bool IsOldRpcDisabled() {
  static const auto ask = Find<Flag>("DUDU_IsOldRpcDisabled");
  // A missing export also reads as false, so false does not prove that the library answered.
  return ask != nullptr && ask() != 0;
}

bool IsOldRpcUsed() {
  static const auto ask = Find<Flag>("DUDU_IsOldRpcUsed");
  // As in IsOldRpcDisabled, false also covers a missing export.
  return ask != nullptr && ask() != 0;
}

DWORD DisableOldRpc() {
  static const auto disable = Find<Action>("DUDU_DisableOldRpc");
  return disable ? disable() : DWORD{err::kProcNotFound};
}

DWORD HotFix() {
  static const auto run = Find<Action>("DUDU_HotFix");
  return run ? run() : DWORD{err::kProcNotFound};
}

DWORD ReportEvent(DWORD eventId, const std::u16string& text) {
  static const auto write = Find<EventWriter>("DUDU_Report2NtEventLog");
  if (write == nullptr) return err::kProcNotFound;
  // The array holds one borrowed pointer, matching the count of 1 below; the text stays alive
  // until the call returns.
  const WCHAR* strings[1] = {text.c_str()};
  return write(eventId, nullptr, 1, strings);
}

// Read anew on each call, so a change such as DeleteHomeDirectory is seen next time. Trailing
// separators of either kind are removed, but a lone "/" is kept.
std::string HomeDirectory() {
  static const auto read = Find<HomeReader>("DUDU_GetHomeDirectoryA");
  if (read == nullptr) return {};
  char buffer[4096] = {};
  // Passed by address with the buffer's capacity. The text's length is then taken from the
  // terminator, not from this variable.
  DWORD size = sizeof(buffer);
  if (!read(buffer, &size)) return {};
  std::string home(buffer, ::strnlen(buffer, sizeof(buffer)));
  while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  return home;
}

DWORD XwLanguage() {
  static const auto ask = Find<Action>("DUDU_GetXwLanguage");
  // Without the export the answer is 0, not an error code, which a caller would mistake for a
  // language number.
  return ask ? ask() : 0;
}

std::filesystem::path ProgramFolder() {
  const std::string home = HomeDirectory();
  // The fallback covers a missing export, a failed read and an empty home text alike, since
  // HomeDirectory returns an empty string for each.
  return home.empty() ? platform::executableDir() : std::filesystem::path(home);
}

std::filesystem::path SharedUpdateFolder() { return ProgramFolder() / "VglrShare"; }

DWORD SvcImpersonateUser() {
  static const auto impersonate = Find<Action>("DUDU_SvcImpersonateUser");
  // Pair a successful call with SvcRevertToSelf on the same thread, or the thread keeps the
  // service account's identity.
  return impersonate ? impersonate() : err::kProcNotFound;
}

DWORD SvcRevertToSelf() {
  static const auto revert = Find<Action>("DUDU_SvcRevertToSelf");
  return revert ? revert() : err::kProcNotFound;
}

void DeleteHomeDirectory() {
  static const auto remove = Find<HomeDeleter>("DUDU_DeleteHomeDirectory");
  // The result is dropped on purpose: the function returns nothing, so callers cannot tell whether
  // the deletion worked.
  if (remove != nullptr) (void)remove();
}

}  // namespace vg::infohub::common_exports
