// Installing and removing the filter driver's service.
#include "platform/filterdriver/driver_service.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "platform/text.h"

namespace vg::platform::filterdriver {

// Registers the filter driver as an automatically started service and removes it again. The
// program path and its arguments are joined into one command line, quoted so that it splits back
// into the same words. Installing and removing each open the service manager anew and hand its
// error codes on to the caller.
std::u16string quoteCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    // An empty word must be quoted too, or it would vanish from the line.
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
      // One backslash before a quote becomes three: two stand for the backslash and the third
      // escapes the quote.
      if (c == '"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // Doubled so that a word ending in a backslash does not escape its closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return toUtf16(line);
}

Status installFilterDriverService(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& program) {
  auto manager = ServiceManager::open();
  if (!manager) return fail(manager.code());
  std::vector<std::string> words{program.empty() ? (executableDir() / "vgfilterd").string()
                                                 : program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  ServiceConfig config;
  config.serviceType = kServiceKernelDriver;
  config.startType = kServiceAutoStart;
  config.errorControl = kServiceErrorNormal;
  config.binaryPathName = quoteCommandLine(words);
  config.loadOrderGroup = kFilterDriverLoadOrderGroup;
  config.displayName = kFilterDriverDisplayName;
  auto created = manager->createService(kFilterDriverServiceName, config);
  // A service that already exists counts as success, and nothing here rewrites its stored
  // configuration.
  if (!created && created.code() != err::kServiceExists) return fail(created.code());
  return {};
}

Status removeFilterDriverService() {
  auto manager = ServiceManager::open();
  if (!manager) return fail(manager.code());
  auto service = manager->openService(kFilterDriverServiceName);
  if (!service) return fail(service.code());
  auto status = service->queryStatus();
  if (!status) return fail(status.code());
  if (status->currentState != kServiceStopped) {
    auto stopped = service->control(kServiceControlStop);
    // The service may have stopped by itself since the status was read, which is no reason to give
    // up the removal.
    if (!stopped && stopped.code() != err::kServiceNotActive) return fail(stopped.code());
  }
  return service->remove();
}

}  // namespace vg::platform::filterdriver
