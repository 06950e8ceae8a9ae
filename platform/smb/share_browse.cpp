// Browsing the network and the threads' credentials.
// Linux implementation: libsmbclient's directory listing of "smb://", "smb://WORKGROUP" and
// "smb://server".
#include "platform/smb/share_browse.h"

#include <libsmbclient.h>
#include <strings.h>

#include <cerrno>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/smb/detail/share_session.h"
#include "platform/smb/share_path.h"

namespace vg::platform::shares {
namespace {

thread_local std::optional<Credentials> t_credentials;

void wipe(std::optional<Credentials>& credentials) {
  if (!credentials) return;
  ::explicit_bzero(credentials->password.data(), credentials->password.size() * sizeof(char16_t));
  credentials.reset();
}

enum class Level { Network, Workgroup, Server, Share };

struct Container {
  Level level = Level::Network;
  std::u16string name;  // the workgroup or the server
};

bool parseContainer(std::u16string_view text, Container* out) {
  if (text.empty()) {
    out->level = Level::Network;
    return true;
  }
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
    std::u16string_view rest = text.substr(2);
    if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    if (rest.empty() || rest.find(u'/') != std::u16string_view::npos) return false;
    const std::size_t slash = rest.find(u'\\');
    out->name = std::u16string(rest.substr(0, slash));
    if (out->name.empty()) return false;
    out->level = slash == std::u16string_view::npos ? Level::Server : Level::Share;
    return true;
  }
  if (text.find_first_of(u"\\/") != std::u16string_view::npos) return false;
  out->level = Level::Workgroup;
  out->name = std::u16string(text);
  return true;
}

// "smb://name" with the name encoded as the share layer encodes server names.
std::optional<std::string> nameUrl(std::u16string_view name) {
  auto url = toSmbUrl(u"\\\\" + std::u16string(name) + u"\\x");
  if (!url || url->size() < 2) return std::nullopt;
  url->resize(url->size() - 2);
  return url;
}

// A name that names one entry of its level: not empty, without a path separator or a nul (a
// server listed as "a\b" would be taken for the share \\a\b).
bool plainName(std::u16string_view name) {
  constexpr std::u16string_view kSeparators(u"\\/\0", 3);
  return !name.empty() && name.find_first_of(kSeparators) == std::u16string_view::npos;
}

DWORD listDirectory(detail::Session& session, const std::string& url,
                    std::vector<ListedName>* out) {
  std::lock_guard lock(detail::libraryLock());
  SMBCCTX* context = session.context();
  errno = 0;
  SMBCFILE* directory = smbc_getFunctionOpendir(context)(context, url.c_str());
  if (directory == nullptr) return detail::connectError(errno);
  while (const smbc_dirent* entry = smbc_getFunctionReaddir(context)(context, directory)) {
    out->push_back({entry->smbc_type, std::string(entry->name, ::strnlen(entry->name, entry->namelen + 1))});
  }
  (void)smbc_getFunctionClosedir(context)(context, directory);
  return err::kSuccess;
}

}  // namespace

ScopedThreadCredentials::ScopedThreadCredentials(const Credentials& credentials)
    : m_previous(std::move(t_credentials)) {
  t_credentials = credentials;
}

ScopedThreadCredentials::~ScopedThreadCredentials() {
  wipe(t_credentials);
  t_credentials = std::move(m_previous);
  wipe(m_previous);
}

void setThreadCredentials(const Credentials* credentials) {
  wipe(t_credentials);
  if (credentials != nullptr) t_credentials = *credentials;
}

const Credentials* threadCredentials() { return t_credentials ? &*t_credentials : nullptr; }

DWORD browseNetwork(std::u16string_view containerText,
                    const std::function<void(const NetworkEntry&)>& each) {
  Container container;
  if (!parseContainer(containerText, &container)) return err::kInvalidParameter;
  if (container.level == Level::Share) return err::kSuccess;

  // The network and its workgroups are asked of the master browsers with the thread's
  // credentials or none; a server with its connection's session or the thread's credentials.
  std::shared_ptr<detail::Session> session;
  if (container.level == Level::Server) session = detail::sessionFor(container.name);
  if (!session) {
    const Credentials* credentials = threadCredentials();
    const Credentials none;
    if (credentials == nullptr && container.level == Level::Server) return err::kLogonFailure;
    DWORD error = err::kSuccess;
    session = detail::sessionWith(container.level == Level::Server ? container.name : u"",
                                  credentials != nullptr ? *credentials : none, &error);
    if (!session) return error;
  }

  std::string url = "smb://";
  if (container.level != Level::Network) {
    const auto named = nameUrl(container.name);
    if (!named) return err::kInvalidParameter;
    url = *named;
  }
  std::vector<ListedName> listed;
  const DWORD result = listDirectory(*session, url, &listed);
  session.reset();
  tracePrintf(kTraceComponentPlatform, result == 0 ? kTraceLevelInfo : kTraceLevelError,
              "shares: browse [%s] %u entries [%u]", containerText,
              static_cast<unsigned>(listed.size()), result);
  if (result != err::kSuccess) return result;
  return readListing(containerText, listed, each);
}

DWORD readListing(std::u16string_view containerText, const std::vector<ListedName>& listed,
                  const std::function<void(const NetworkEntry&)>& each) {
  Container container;
  if (!parseContainer(containerText, &container)) return err::kInvalidParameter;
  if (container.level == Level::Share) return err::kSuccess;  // a share has no children
  for (const ListedName& item : listed) {
    NetworkEntry entry;
    const std::u16string name = toUtf16(item.name);
    // A browse master or server may send any name: one that cannot be an entry is left out.
    if (!plainName(name)) continue;
    switch (item.type) {
      case SMBC_WORKGROUP:
        entry = {kResourceTypeAny, kUsageContainer, kDisplayDomain, name};
        break;
      case SMBC_SERVER:
        entry = {kResourceTypeAny, kUsageContainer, kDisplayServer, u"\\\\" + name};
        break;
      case SMBC_FILE_SHARE:
      case SMBC_PRINTER_SHARE:
        if (container.level != Level::Server || name.back() == u'$') continue;
        entry = {item.type == SMBC_FILE_SHARE ? kResourceTypeDisk : kResourceTypePrint,
                 kUsageConnectable, kDisplayShare, u"\\\\" + container.name + u"\\" + name};
        break;
      default:
        continue;  // pipes, devices, files
    }
    each(entry);
  }
  return err::kSuccess;
}

}  // namespace vg::platform::shares
