// EntUtil's state, its start and stop, and its small helpers.
#include "mgmt/agent/entutil/library_state.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/crypt_text.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Keeps the small process-wide state that EntUtil's exports share: the login text, the security
// ceiling, the version texts and the mutex handles. EN_Internal_Initial loads and decrypts the
// login first and creates the mutexes only after that, so a missing configuration item leaves the
// handles as they were. Code that touches the version texts takes a StateLock, which does its work
// unlocked while its handle is null. The masking helpers rewrite text before it reaches the debug
// log.
constexpr const char* kSource = "AgentSDK\\UtilityModule\\EntUtil\\EN_EntityUtility";
constexpr int kVersionField = 12;
constexpr int kTimeTextSize = 80;

// The brace defaults zero both arrays, so assigning a fresh VersionTexts wipes the old texts and
// leaves a terminator in the last byte.
struct VersionTexts {
  char menu[kVersionField] = {};
  char product[kVersionField] = {};
};

char g_DM_login[kLoginTextSize];
std::atomic<int> g_maxSecurity{5};
std::atomic<bool> g_stopped{false};
VersionTexts g_versions;

// The host lock does not appear in the line; an uncreated lock shows as 0.
std::string lockLine(const char* prefix) {
  const EntUtilLocks& locks = entUtilLocks();
  return std::string(prefix) + ", g_token_lock=" + std::to_string(handleNumber(locks.token)) +
         ", g_command_lock=" + std::to_string(handleNumber(locks.command)) +
         ", g_version_lock=" + std::to_string(handleNumber(locks.version));
}

}  // namespace

void MsgbufDeleter::operator()(mgmt::KHV_MsgbufDesc* buffer) const {
  mgmt::KHV_freeMsgbuf(buffer);
}

// The buffer is cleared before the caller gets it. On failure the pointer is empty and the code is
// in `result`, so callers test either one.
Msgbuf newMsgbuf(int& result) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  result = mgmt::KHV_allocMsgbuf(&buffer, 0);
  if (result == 0 && buffer) mgmt::KHV_clearBuf(buffer);
  return Msgbuf(result == 0 ? buffer : nullptr);
}

int handleNumber(const void* handle) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu);
}

// Created on first use and deliberately not destroyed, so code that runs during process exit can
// still reach the handles. Callers get references to the same four handles, which
// EN_Internal_Initial fills in place.
EntUtilLocks& entUtilLocks() {
  static EntUtilLocks* locks = new EntUtilLocks();
  return *locks;
}

StateLock::StateLock(mgmt::BQX_Handle& lock)
    : m_lock(lock), m_locked(lock != nullptr && mgmt::BQX_mutex_lock(&lock) == 0) {}

StateLock::~StateLock() {
  unlock();
}

// The flag drops before the mutex is released, so an early unlock followed by the destructor
// releases it once. The second call answers 0.
int StateLock::unlock() {
  if (!m_locked) return 0;
  m_locked = false;
  return mgmt::BQX_mutex_unlock(&m_lock);
}

void utilLog(int level, int line, const char* function, const std::string& text, int value) {
  EN_Logger_write(level, kSource, line, function, text.c_str(), value);
}

// Points into the static buffer, not to a copy: it is empty until EN_Internal_Initial succeeds,
// and a later start rewrites the text under the pointer.
const char* loginText() {
  return g_DM_login;
}

int maxSecurity() {
  return g_maxSecurity.load();
}

extern "C" {

VG_EXPORT int EN_Internal_Initial() {
  utilLog(kLogInfo, __LINE__, "EN_Internal_Initial", "[call-in]");
  std::string value(mgmt::kEntConfMaxValue + 1, '\0');
  int size = static_cast<int>(value.size());
  const int read = mgmt::EN_copyConfigData("DM_Activate", value.data(), &size);
  if (read != 0) {
    utilLog(kLogFatal, __LINE__, "EN_Internal_Initial", "Cannot load conf item: DM_Activate", -1);
    return -1;
  }
  // The buffer was sized for the longest value, so it is cut back to the text before its length is
  // judged.
  value.resize(std::strlen(value.c_str()));
  std::memset(g_DM_login, 0, sizeof g_DM_login);
  // The limit counts the terminator: 1023 characters fit in the 1024 bytes, 1024 are refused.
  if (value.size() >= static_cast<std::size_t>(kLoginTextSize)) {
    // Cutting the cipher text would give a wrong login: refuse it whole.
    utilLog(kLogFatal, __LINE__, "EN_Internal_Initial",
            "DM_Activate is longer than 1023 characters: the login is left empty",
            static_cast<int>(value.size()));
  } else {
    // The terminator comes from the memset above, since only the characters are copied. Decryption
    // then works in place on this buffer.
    std::memcpy(g_DM_login, value.data(), value.size());
    common::DecryptSaltedString(g_DM_login);
  }
  // The login is a secret and the debug log may be sent to the server: only its length shows.
  utilLog(kLogDebug, __LINE__, "EN_Internal_Initial",
          "[login token='***(len=" + std::to_string(std::strlen(g_DM_login)) + ")']");

  EntUtilLocks& locks = entUtilLocks();
  int result = 0;
  for (mgmt::BQX_Handle* lock : {&locks.dmHost, &locks.token, &locks.command, &locks.version}) {
    // A handle that exists is kept, so a repeated start does not replace a mutex another thread
    // may hold. A failed creation is put back to null, which StateLock reads as "no lock".
    if (*lock == nullptr) {
      result = mgmt::BQX_mutex_init(lock);
      if (result != 0) *lock = nullptr;
    }
  }
  g_stopped = false;
  utilLog(kLogInfo, __LINE__, "EN_Internal_Initial", lockLine("[call-out]"), result);
  return result;
}

VG_EXPORT int EN_Internal_Deinitial() {
  // The mutex handles are kept, so a later EN_Internal_Initial finds them and creates no new ones.
  utilLog(kLogInfo, __LINE__, "EN_Internal_Deinitial", lockLine("[call-in]"));
  g_stopped = true;
  utilLog(kLogInfo, __LINE__, "EN_Internal_Deinitial", lockLine("[call-out]"));
  return 0;
}

VG_EXPORT int EntUtil_Initial() {
  return 0;
}

VG_EXPORT int EntUtil_Deinitial() {
  return 0;
}

VG_EXPORT int EN_SetCurrVer(const char* menuVersion, const char* productVersion) {
  if (!menuVersion || !productVersion) return -1;
  StateLock lock(entUtilLocks().version);
  g_versions = VersionTexts{};
  // At most 11 characters are kept and the twelfth byte stays zero: "12.0.1234567" is stored as
  // "12.0.123456".
  std::strncpy(g_versions.menu, menuVersion, kVersionField - 1);
  std::strncpy(g_versions.product, productVersion, kVersionField - 1);
  return 0;
}

VG_EXPORT int EN_GetCurrVer(char* menuVersion, int* menuLength, char* productVersion,
                            int* productLength) {
  constexpr int kCopied = kVersionField - 1;
  // Both lengths must be at least 11, the fixed number of bytes copied from each text. On success
  // the lengths stay as given; otherwise no text is copied and each length pointer that is not
  // null receives 11.
  if (menuVersion && productVersion && menuLength && productLength && *menuLength > 10 &&
      *productLength > 10) {
    StateLock lock(entUtilLocks().version);
    std::memcpy(menuVersion, g_versions.menu, kCopied);
    std::memcpy(productVersion, g_versions.product, kCopied);
    return *menuLength;
  }
  if (menuLength) *menuLength = kCopied;
  if (productLength) *productLength = kCopied;
  return kCopied;
}

VG_EXPORT int EN_GetCurrentTime(char* buffer, int* length) {
  if (!buffer || !length) return GLED_ERR_INVALID_BUFFER;
  // The full 80 bytes are demanded although the text is usually far shorter (19 characters in the
  // C locale), because %X follows the locale.
  if (*length < kTimeTextSize) {
    *length = kTimeTextSize;
    return GLED_ERR_BUFFER_SIZE_TOO_SMALL;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(buffer, kTimeTextSize, "%Y-%m-%d %X", &local);
  return 0;
}

VG_EXPORT int EN_isValidString(const char* text, int length) {
  // An empty range is valid even with a null text, so this test must precede the null check.
  if (length <= 0) return 1;
  if (!text) return 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool letterOrDigit =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // A zero byte is accepted and does not end the scan, so `length` bytes must be readable. "A-1"
    // passes, "a_b" fails, and bytes from 0x80 up fail too.
    if (!letterOrDigit && c != ' ' && c != '\t' && c != '-' && c != '.' && c != 0) return 0;
  }
  return 1;
}

VG_EXPORT void EN_KHV_Free(void* block) {
  mgmt::nv_mp_free(block);
}

// The level is stored without a range check and handed back; being atomic, it needs no lock.
VG_EXPORT int EntUtil_setMaxSecurity(int level) {
  g_maxSecurity = level;
  return level;
}

}  // extern "C"

std::string maskedSecret(const char* secret) {
  return "***(len=" + std::to_string(secret ? std::strlen(secret) : 0) + ")";
}

// Copies the text piece by piece: `done` marks the end of what has been written, and only the
// characters between the quotes of a secret value are replaced. A P element named AuthPassword
// with the Value abc keeps its quotes and comes out with ***(len=3) between them.
std::string maskedDocument(const std::string& text) {
  std::string masked;
  std::size_t done = 0;
  for (std::size_t tag = text.find("<P"); tag != std::string::npos;
       tag = text.find("<P", tag + 2)) {
    const std::size_t close = text.find('>', tag);
    if (close == std::string::npos) break;
    // A blank must follow the P, so longer tag names starting with P are passed over. Reading that
    // character is in range because the closing bracket was found behind it.
    if (!std::isspace(static_cast<unsigned char>(text[tag + 2]))) continue;
    const std::string_view element(text.data() + tag, close - tag);
    // The value of attribute `name` inside the element: its offset and length in `text`.
    auto attribute = [&](std::string_view name, std::size_t& offset, std::size_t& length) {
      for (std::size_t at = element.find(name); at != std::string_view::npos;
           at = element.find(name, at + 1)) {
        // A blank must precede the name, so the "Name" inside "FileName" does not count as the
        // attribute.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
        std::size_t cursor = at + name.size();
        while (cursor < element.size() && std::isspace(static_cast<unsigned char>(element[cursor])))
          ++cursor;
        if (cursor >= element.size() || element[cursor] != '=') continue;
        ++cursor;
        while (cursor < element.size() && std::isspace(static_cast<unsigned char>(element[cursor])))
          ++cursor;
        if (cursor >= element.size() || (element[cursor] != '"' && element[cursor] != '\''))
          continue;
        const std::size_t end = element.find(element[cursor], cursor + 1);
        if (end == std::string_view::npos) return false;
        // The cursor counts from the element's start, so `tag` is added to get an offset in the
        // whole text.
        offset = tag + cursor + 1;
        length = end - cursor - 1;
        return true;
      }
      return false;
    };
    std::size_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0;
    if (!attribute("Name", nameAt, nameLength) ||
        std::string_view(text.data() + nameAt, nameLength).find("Password") ==
            std::string_view::npos ||
        !attribute("Value", valueAt, valueLength))
      continue;
    masked.append(text, done, valueAt - done);
    masked += "***(len=" + std::to_string(valueLength) + ")";
    done = valueAt + valueLength;
  }
  // Adds what follows the last masked value, or the whole text when nothing was masked.
  masked.append(text, done, std::string::npos);
  return masked;
}

int EN_copyUnits(const char16_t* source, char16_t* target, int n) {
  if (!target) return -1;
  if (!source) {
    target[0] = 0;
    return -1;
  }
  int copied = 0;
  // With n = 3, "abcdef" becomes "abc" plus a terminator in the fourth unit. With n = 0 only the
  // terminator is written.
  while (copied < n && source[copied] != 0) {
    target[copied] = source[copied];
    ++copied;
  }
  target[copied] = 0;
  return 0;
}

}  // namespace vg::agent
