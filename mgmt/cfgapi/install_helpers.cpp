// The infrastructure helpers of product setups and removals: handshake, registered products,
// versions, registry values, the response file and the database table script.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"

namespace vg::mgmt {

namespace {

using namespace cfg;

// Gives product setups the calls they need around the infrastructure. Starting or stopping a
// product is a handshake through the configuration file: check that no request is pending, store
// the edited product list, clear the old answer, write the request and poll for the reply. A
// separate list of names, each ended by ";", records registered products. The remaining calls
// compare versions, read and write registry values, write a setup response file and run the
// database table script. Nearly all shared state lives in the configuration file and the registry.
constexpr int kNoAnswer = -2020;
constexpr int kNoInfrastructure = -2021;
constexpr int kNoProductRecord = -2022;
constexpr int kRegisterFailed = -2015;
constexpr int kNameNotRegistered = -2016;
constexpr int kResponseFileFailed = -2003;
constexpr int kVersionUnreadable = 23;
// One try per second, so a caller may be blocked for about two minutes.
constexpr int kAnswerTries = 120;
constexpr const char* kRegisteredKey = "ProductRegistered";

// One fetch of the default file into `value`: the API's result code.
int fetch(const char* key, std::string& value) {
  std::string buffer(kCfgListCapacity, '\0');
  unsigned short size = kCfgListCapacity;
  const int result = KHV_getCfgData(key, buffer.data(), &size);
  // The buffer is zero-filled to its full capacity; c_str() drops that fill. A failed fetch gives
  // an empty value, so callers need the code to tell a missing key from an empty one.
  value = result == kOk ? std::string(buffer.c_str()) : std::string();
  return result;
}

// The start or the stop of a product: the keys and texts that differ between the two.
struct Handshake {
  // Names the product being started or stopped. A non-empty value blocks the next request of the
  // same kind, and the functions here set it without emptying it.
  const char* requestKey;
  // Holds the answer: empty or absent while waiting, "OK" for success, any other text for a
  // refusal.
  const char* resultKey;
  const char* busyText;
  const char* refusedText;
  const char* timeoutText;
};

constexpr Handshake kStart{"AddProduct", "AddProductResult", "Another product is starting!",
                           "Product start failed!", "Start porduct timeout expired"};
constexpr Handshake kStop{"RemoveProduct", "RemoveProductResult", "Another product is removing!",
                          "Product stop failed!", "Stop porduct timeout expired"};

// Steps 1 and 2 of both: the infrastructure is installed and idle.
int checkIdle(const Handshake& handshake) {
  std::string value;
  // Used only as proof of installation; the version itself is ignored. A missing file means no
  // infrastructure, while any other failure, a missing key included, is an ordinary error.
  if (const int version = fetch("KHVVersion", value); version != kOk) {
    if (version == kNoConfigFile) {
      logCfgError("No KHV was installed");
      return kNoInfrastructure;
    }
    logCfgError("Can't read KHV version info from KHV cfg");
    return kFailure;
  }
  const int busy = fetch(handshake.requestKey, value);
  // A request key that was never written counts as idle, as does an empty one.
  if (busy == kOk && !value.empty()) {
    logCfgError(handshake.busyText, value);
    return kFailure;
  }
  return kOk;
}

// Stores the new list, clears the old answer and sets the request; then waits for the answer.
int requestAndWait(const Handshake& handshake, const std::string& list, const char* product) {
  // The order matters. The list goes first so that it's in place when the request appears, and the
  // old answer is cleared before the request, or a leftover "OK" would be taken for the new reply
  // at the first poll.
  if (KHV_setCfgData("ProductInfo", list.c_str()) != kOk) {
    logCfgError("KHV_setCfgData() failed!", "ProductInfo");
    return kFailure;
  }
  if (KHV_setCfgData(handshake.resultKey, "") != kOk) {
    logCfgError("Reset failed!", handshake.resultKey);
    return kFailure;
  }
  if (KHV_setCfgData(handshake.requestKey, product) != kOk) {
    logCfgError("KHV_setCfgData() failed!", handshake.requestKey);
    return kFailure;
  }
  for (int attempt = 0; attempt < kAnswerTries; ++attempt) {
    platform::clock().sleepFor(std::chrono::milliseconds(1000));
    std::string answer;
    const int result = fetch(handshake.resultKey, answer);
    // No answer yet: the result key may be gone or still empty. Other fetch errors end the wait at
    // once.
    if (result == kKeyNotFound || (result == kOk && answer.empty())) continue;
    if (result != kOk) {
      logCfgError("KHV_getCfgData() failed!", handshake.resultKey);
      return kFailure;
    }
    if (answer == "OK") {
      // A failed reset is only logged: the product was accepted, and the next request clears the
      // key again before it is written.
      if (KHV_setCfgData(handshake.resultKey, "") != kOk)
        logCfgError("Reset failed!", handshake.resultKey);
      return kOk;
    }
    logCfgError(handshake.refusedText, product);
    return kFailure;
  }
  // Nothing is rolled back on a timeout; the stored list and the request stay in the file.
  logCfgError(handshake.timeoutText, product);
  return kNoAnswer;
}

// The registered names with `name` and its ";" taken out; false when it is not listed whole.
bool withoutName(std::string_view list, std::string_view name, std::string& rest) {
  // Compares whole names between separators. In "A;BC;" the name "BC" is found at 2 to 4 and
  // leaves "A;", while "B" isn't found. Text after the last ";" is not looked at, and `rest` is
  // set only on success.
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find(';', start);
    if (end == std::string_view::npos) break;
    if (list.substr(start, end - start) == name) {
      rest = std::string(list.substr(0, start)) + std::string(list.substr(end + 1));
      return true;
    }
    start = end + 1;
  }
  return false;
}

// A missing key and a missing value look the same to the caller.
std::optional<std::string> infrastructureValue(std::string_view name) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kInfrastructureKey);
  if (!key) return std::nullopt;
  auto value = key->stringValue(name);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

extern "C" {

// The parameters come as product, third, second. All checks and the list edit are done before
// requestAndWait makes its first write, so an early failure leaves the stored list as it was.
VG_EXPORT int KHV_addProduct(const char* product, const char* third, const char* second) {
  openErrorLogOnce();
  if (!product || !third || !second) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  if (const int idle = checkIdle(kStart); idle != kOk) return idle;
  std::string list;
  const int fetched = fetch("ProductInfo", list);
  // A missing key means no product has been added yet, so the edit starts from an empty list.
  if (fetched != kOk && fetched != kKeyNotFound) {
    logCfgError("KHV_getCfgData() failed!", "ProductInfo");
    return kFailure;
  }
  // OV_addProductInfo edits the text in place and is given no size, so it gets the full list
  // capacity. Copying at most one byte less keeps an ending zero.
  std::string edited(kCfgListCapacity, '\0');
  std::memcpy(edited.data(), list.data(), std::min<std::size_t>(list.size(), kCfgListCapacity - 1));
  if (OV_addProductInfo(product, second, third, edited.data()) != kOk) {
    logCfgError("OV_addProductInfo!", product);
    return kFailure;
  }
  // c_str() cuts the text at its first zero; passing `edited` itself would carry the zero fill
  // along.
  return requestAndWait(kStart, edited.c_str(), product);
}

// Follows the same path as adding, except that an unreadable or missing list is an error here:
// there would be nothing to remove.
VG_EXPORT int KHV_removeProduct(const char* product) {
  openErrorLogOnce();
  if (!product) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  if (const int idle = checkIdle(kStop); idle != kOk) return idle;
  std::string list;
  if (fetch("ProductInfo", list) != kOk) {
    logCfgError("KHV_getCfgData() failed!", "ProductInfo");
    return kNoProductRecord;
  }
  std::string edited(kCfgListCapacity, '\0');
  std::memcpy(edited.data(), list.data(), std::min<std::size_t>(list.size(), kCfgListCapacity - 1));
  if (OV_removeProductInfo(product, edited.data()) != kOk) {
    logCfgError("OV_removeProductInfo!", product);
    return kNoProductRecord;
  }
  return requestAndWait(kStop, edited.c_str(), product);
}

VG_EXPORT int KHV_registerProduct(const char* name) {
  if (!name || !*name) return kIllegalParameters;
  std::string list;
  const int fetched = fetch(kRegisteredKey, list);
  // No file or no key yet: an empty list (the store makes them).
  if (fetched != kOk && fetched != kKeyNotFound && fetched != kNoConfigFile) return kRegisterFailed;
  std::string ignored;
  // Registering twice is harmless: a name already listed succeeds without a write.
  if (withoutName(list, name, ignored)) return kOk;
  // The ";" ends a name rather than parting two, so adding "BC" to "A;" gives "A;BC;". withoutName
  // and the count rely on the last name having one too.
  list += name;
  list += ';';
  if (KHV_setCfgData(kRegisteredKey, list.c_str()) != kOk) {
    logCfgError("setConfigData error!", kRegisteredKey);
    return kRegisterFailed;
  }
  return kOk;
}

VG_EXPORT int KHV_unregisterProduct(const char* name) {
  if (!name || !*name) return kIllegalParameters;
  std::string list;
  if (fetch(kRegisteredKey, list) != kOk) return kNameNotRegistered;
  std::string rest;
  if (!withoutName(list, name, rest)) return kNameNotRegistered;
  // A failed store comes back as the store's own code, not as one of the codes defined above.
  return KHV_setCfgData(kRegisteredKey, rest.c_str());
}

// Counts the ending ";" characters: "A;BC;" gives 2. An unreadable list counts as 0, the same as
// an empty one.
VG_EXPORT int KHV_countRegisteredProducts() {
  std::string list;
  if (fetch(kRegisteredKey, list) != kOk) return 0;
  int count = 0;
  for (const char c : list) count += c == ';' ? 1 : 0;
  return count;
}

// Both sizes hold the buffer capacities on entry. If the build number can't be read, `version` may
// already be filled.
VG_EXPORT int KHV_getVersion(char* version, unsigned short* versionSize, char* build,
                             unsigned short* buildSize) {
  if (!version || !versionSize || !build || !buildSize) return kIllegalParameters;
  if (KHV_getCfgData("KHVVersion", version, versionSize) != kOk ||
      KHV_getCfgData("BuildNo", build, buildSize) != kOk) {
    logCfgError("getConfigData error!");
    return kVersionUnreadable;
  }
  return kOk;
}

// Gives 0 when the installed version can't be read, 1 when it's older than the one asked for, and
// 2 when it's the same or newer. Empty arguments give kIllegalParameters.
VG_EXPORT int KHV_checkVersion(const char* version, const char* build) {
  if (!version || !*version || !build || !*build) return kIllegalParameters;
  char installedVersion[1024];
  char installedBuild[1024];
  unsigned short versionSize = sizeof installedVersion;
  unsigned short buildSize = sizeof installedBuild;
  if (KHV_getVersion(installedVersion, &versionSize, installedBuild, &buildSize) != kOk) return 0;
  // Numbers, not texts: "10.0" is above "5.80", build 1075 above 999.
  const double have = std::strtod(installedVersion, nullptr);
  const double want = std::strtod(version, nullptr);
  // The build decides only between equal versions: installed 5.80 build 1075 against 5.80 build
  // 999 gives 2. As decimal numbers, "5.8" equals "5.80" and "5.9" is above both.
  if (have != want) return have < want ? 1 : 2;
  return std::strtod(installedBuild, nullptr) < std::strtod(build, nullptr) ? 1 : 2;
}

// An absent status, or one that isn't a number, reads as 0, which is also what
// KHV_setInstallStatus stores.
VG_EXPORT int KHV_getInstallStatus() {
  const auto text = infrastructureValue("InstallStatus");
  return text ? std::atoi(text->c_str()) : 0;
}

// Takes no value: it resets the status to "0", written as text because the getter reads a string.
VG_EXPORT int KHV_setInstallStatus() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kInfrastructureKey);
  if (!key || !key->setString(std::string_view("InstallStatus"), "0").ok()) return kStoreFailed;
  return kOk;
}

// When the folder can't be looked up the result is kNoDiskSpace, so that code doesn't prove that
// the disk is full.
VG_EXPORT int KHV_checkProgramFilesSpace() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\");
  if (!key) return kNoDiskSpace;
  const auto folder = key->stringValue(std::string_view("ProgramFilesDir"));
  if (!folder) return kNoDiskSpace;
  return KHV_checkDiskSpace(folder->c_str());
}

VG_EXPORT int KHV_createResponseFile(const char* path) {
  if (!path || !*path) return kIllegalParameters;
  std::error_code ignored;
  // Entries are written one key at a time, so the old file is removed first to keep its other keys
  // from surviving. A file that isn't there is no error.
  std::filesystem::remove(path, ignored);
  struct Entry {
    const char* section;
    const char* key;
    const char* value;
  };
  // "Dlg0" names the section that holds that dialog's Result, and Count gives the number of such
  // dialogs, so these entries must be changed together.
  static constexpr Entry kEntries[] = {
      {"InstallShield Silent", "Version", "v5.00.000"},
      {"InstallShield Silent", "File", "Response File"},
      {"File Transfer", "OverwriteReadOnly", "NoToAll"},
      {"DlgOrder", "Dlg0", "SetupType-0"},
      {"DlgOrder", "Count", "1"},
      {"SetupType-0", "Result", "302"},
      {"Application", "Name", "NorvaleSoft Infrastructure"},
      {"Application", "Version", "1.000"},
      {"Application", "Company", "Norvale"},
      {"Application", "Lang", "0009"},
  };
  bool first = true;
  for (const Entry& entry : kEntries) {
    const bool written =
        platform::ini::writeString(path, entry.section, std::string_view(entry.key),
                                   std::string_view(entry.value))
            .ok();
    // The first write shows whether the file can be made at all; a failure of a later entry
    // doesn't end the call.
    if (!written && first) {
      logCfgError("WritePrivateProfileString failed!", path);
      return kResponseFileFailed;
    }
    first = false;
  }
  return kOk;
}

// Runs the table script and, once it succeeds, returns a connection text without the login.
// `second` may be null and is then sent as an empty line; a null or empty `driver` becomes "SQL
// Server".
VG_EXPORT int KHV_createDBTable(const char* first, const char* second, const char* server,
                                const char* database, const char* driver, char* out,
                                unsigned short* outSize) {
  if (!first || !server || !database || !out || !outSize) {
    logCfgError("Illegal parameters!");
    return kIllegalParameters;
  }
  const std::string connection = std::string("SERVER=") + server + ";DATABASE=" + database +
                                 ";DRIVER=" + (driver && *driver ? driver : "SQL Server");
  // The setup's input goes to the script as separate arguments and the password through its
  // standard input: no shell sees them and the process list never shows the password.
  platform::StartOptions options;
  options.input = std::string(second ? second : "") + "\n";
  // The script is taken from the process's current folder, so the caller must have set that
  // beforehand.
  auto started = platform::Process::start((std::filesystem::current_path() / "CreateTable.sh").string(),
                                          {server, database, first}, options);
  if (!started) {
    logCfgError("CreateProcess failed!", "CreateTable.sh");
    return kFailure;
  }
  DWORD waited = 0;
  do {
    // Waits in slices of two seconds until the result is something other than a timeout. There's
    // no upper limit: a script that hangs holds the caller.
    waited = started->wait(2000);
  } while (waited == err::kWaitTimeout);
  const auto code = started->exitCode();
  if (!code || *code != 0) {
    logCfgError("CreateTable.sh failed!");
    return kFailure;
  }
  // Zero is tested first because 0 - 1 would wrap to a huge size. Server "db1", database "cfg" and
  // the default driver make 41 characters, so 42 bytes are needed and 41 is returned. The script
  // has already run by now, so a buffer that is too small doesn't undo the tables.
  if (*outSize == 0 || connection.size() > static_cast<std::size_t>(*outSize) - 1u) return kFailure;
  std::memcpy(out, connection.c_str(), connection.size() + 1);
  *outSize = static_cast<unsigned short>(connection.size());
  return kOk;
}

}  // extern "C"

}  // namespace vg::mgmt
