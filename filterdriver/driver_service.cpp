// Installing and removing the filter driver's service.
#include "filterdriver/driver_service.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"

namespace vg::filterdriver {

// Builds the service's command line and registers, configures or removes the driver through the
// service manager. Installing puts the program first and the arguments after it, quotes them into
// one string and stores that as the image path. The watch folders come from the product's
// configuration file, apart from the service entry. Failures of the service manager are passed on,
// except those that mean the wanted state is already reached.
std::u16string quoteCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    // An empty word needs quotes too, or it would vanish from the line. Without a blank or quote a
    // word goes in unchanged, backslashes included.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
      line += word;
      continue;
    }
    // Backslashes are literal except before a quote: double those, and the ones before the end.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes three: two stand for the backslash, the third escapes
      // the quote.
      if (c == '"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return platform::toUtf16(line);
}

std::vector<std::filesystem::path> configuredWatchFolders() {
  const std::string list =
      platform::ini::readString(platform::productConfigFile(), "FilterDriver", "WatchFolders", "");
  std::vector<std::filesystem::path> folders;
  std::size_t at = 0;
  // at may equal the size, so the text after the last ';' is read as well; an empty list gives one
  // empty item, which is dropped. "/srv; /home ;tmp" yields /srv and /home.
  while (at <= list.size()) {
    const std::size_t end = std::min(list.find(';', at), list.size());
    std::string item = list.substr(at, end - at);
    item.erase(0, item.find_first_not_of(" \t"));
    // For an item of blanks the line above has erased everything; npos + 1 wraps to 0 here, which
    // is valid on the empty string.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty() && item.front() == '/') folders.emplace_back(item);
    at = end + 1;
  }
  return folders;
}

Status installFilterDriverService(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& program) {
  auto manager = platform::ServiceManager::open();
  if (!manager) return fail(manager.code());
  std::vector<std::string> words{
      program.empty() ? (platform::executableDir() / "vgfilterd").string() : program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  platform::ServiceConfig config;
  config.serviceType = platform::kServiceKernelDriver;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  config.binaryPathName = quoteCommandLine(words);
  config.loadOrderGroup = kFilterDriverLoadOrderGroup;
  config.displayName = kFilterDriverDisplayName;
  auto created = manager->createService(kFilterDriverServiceName, config);
  if (!created && created.code() != err::kServiceExists) return fail(created.code());
  return {};
}

Status removeFilterDriverService() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return fail(manager.code());
  auto service = manager->openService(kFilterDriverServiceName);
  if (!service) return fail(service.code());
  auto status = service->queryStatus();
  if (!status) return fail(status.code());
  if (status->currentState != platform::kServiceStopped) {
    auto stopped = service->control(platform::kServiceControlStop);
    // The service may stop by itself between the query and the request, so "not active" counts as
    // stopped.
    if (!stopped && stopped.code() != err::kServiceNotActive) return fail(stopped.code());
  }
  return service->remove();
}

}  // namespace vg::filterdriver
