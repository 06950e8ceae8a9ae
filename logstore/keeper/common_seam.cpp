// What the log keeper takes from the common library, over the platform's stand-ins.
#include "logstore/keeper/common_seam.h"

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/event_log.h"
#include "platform/message_catalogue.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vg::logstore {
namespace {

// Serves the log keeper from the platform's registry, message catalogue and event source, and from
// the host's user database. The user name, the catalogue and the event source are kept in
// function-local statics, so later calls share what the first successful one made. The name and
// the catalogue also keep a failure, while the event source is tried again.
constexpr std::string_view kHomeKey = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
constexpr std::string_view kServiceKey =
    "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService";

// Looks up the effective user once and cuts the name to 20 characters. If the lookup fails, the
// empty name stays for the life of the process.
std::u16string processUserName() {
  static const std::u16string name = [] {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      return std::u16string();
    }
    return std::u16string(platform::utf16Prefix(platform::toUtf16(found->pw_name), 20));
  }();
  return name;
}

// Null when the catalogue could not be opened; callers have to test for it.
std::shared_ptr<const platform::MessageCatalogue> catalogue() {
  static const std::shared_ptr<const platform::MessageCatalogue> opened = [] {
    auto found = platform::openMessageCatalogue("EvtText2");
    return found ? *found : std::shared_ptr<const platform::MessageCatalogue>();
  }();
  return opened;
}

}  // namespace

// A non-empty HomeDirectory value wins; a missing key, a missing value or an empty one falls back
// to the platform's default folder.
Expected<std::filesystem::path> homeFolder() {
  if (auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine, kHomeKey)) {
    if (auto folder = home->stringValue(std::string_view("HomeDirectory"));
        folder && !folder->empty()) {
      return std::filesystem::path(*folder);
    }
  }
  return platform::homeDir();
}

std::u16string userNameOfSid(const void* sid) {
  // Security identifiers of this host name no other accounts than the process's own.
  (void)sid;
  return processUserName();
}

DWORD reportToEventLog(DWORD eventId, const void* sid,
                       std::span<const std::u16string_view> strings) {
  static std::mutex lock;
  static std::optional<platform::EventSource> source;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The lock covers only the creation, so two first callers do not register twice. The source is
    // never reset afterwards, which lets the report below use it outside the lock. A failed
    // registration leaves it empty for the next call to retry.
    if (!source) {
      auto made = platform::EventSource::registerSource(u"VglrLog");
      if (!made) return made.code();
      source.emplace(std::move(*made));
    }
  }
  (void)sid;
  // The category is the low 12 bits of the identifier's upper half: 0xC0030001 gives 0xC003, and
  // the mask leaves 3.
  const Status written =
      source->report(platform::eventTypeFromId(eventId),
                     static_cast<WORD>((eventId >> 16) & 0x0FFF), eventId, {}, strings);
  return written.code();
}

std::u16string computerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::u16string();
  return std::u16string(platform::utf16Prefix(platform::toUtf16(name), 31));
}

bool messagesAvailable() {
  return catalogue() != nullptr;
}

Expected<std::u16string> formatEventMessage(DWORD messageId, DWORD language,
                                            std::span<const platform::MessageArgument> inserts) {
  const auto messages = catalogue();
  if (!messages) return fail(err::kModNotFound);
  auto text = platform::formatMessage(*messages, messageId, static_cast<WORD>(language), inserts);
  // Only a missing language is retried in English; an unknown identifier or another error goes
  // back unchanged.
  if (!text && text.code() == err::kResourceLangNotFound) {
    text = platform::formatMessage(*messages, messageId, platform::kLangEnglishUs, inserts);
  }
  return text;
}

Expected<DWORD> readIsFixEnabled() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kServiceKey);
  if (!key) return fail(key.code());
  auto value = key->dwordValue(std::string_view("isFixEnabled"));
  // A value that cannot be read counts as 0, unlike a key that cannot be opened.
  return value ? *value : DWORD{0};
}

}  // namespace vg::logstore
