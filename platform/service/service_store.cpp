// Service records in the registry store: reading, writing and removing a service's key.
#include "platform/service/service_store.h"

#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::platform::detail {
namespace {

// Value names of a service key.
constexpr std::u16string_view kType = u"Type";
constexpr std::u16string_view kStart = u"Start";
constexpr std::u16string_view kErrorControl = u"ErrorControl";
constexpr std::u16string_view kImagePath = u"ImagePath";
constexpr std::u16string_view kDisplayName = u"DisplayName";
constexpr std::u16string_view kGroup = u"Group";
constexpr std::u16string_view kTag = u"Tag";
constexpr std::u16string_view kDependOnService = u"DependOnService";
constexpr std::u16string_view kObjectName = u"ObjectName";
// A nonzero value marks the service as awaiting removal; an absent one reads as not marked.
constexpr std::u16string_view kDeleteFlag = u"DeleteFlag";

// Expects a name that has passed isValidServiceName, since a backslash inside it would address a
// deeper key.
std::u16string servicePath(std::u16string_view name) {
  std::u16string path(kServicesKeyPath);
  path += u'\\';
  path += name;
  return path;
}

// A key counts as a service only if it holds a Type value, so a bare key under the services path
// is reported as a missing service. Other registry errors keep their own code.
Expected<RegistryKey> openService(std::u16string_view name) {
  if (!isValidServiceName(name)) return fail(err::kInvalidName);
  auto key = RegistryKey::open(RootKey::LocalMachine, servicePath(name));
  if (!key) return fail(key.code() == err::kFileNotFound ? err::kServiceDoesNotExist : key.code());
  if (!key->dwordValue(kType)) return fail(err::kServiceDoesNotExist);
  return key;
}

// Finds the spelling under which the key was created, so a lookup for "vglrsvc" can return
// "VglrSvc". It lists the services on each call, so its cost grows with their number; without a
// match the caller's spelling is returned.
std::u16string storedName(std::u16string_view name) {
  for (auto& stored : serviceNames()) {
    if (equalsNoCase(stored, name)) return stored;
  }
  return std::u16string(name);
}

}  // namespace

bool isValidServiceName(std::u16string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char16_t unit : name) {
    if (unit == u'/' || unit == u'\\' || unit == 0) return false;
  }
  return true;
}

bool isDriverType(DWORD serviceType) {
  return (serviceType & (kServiceKernelDriver | kServiceFileSystemDriver)) != 0;
}

Status validateServiceConfig(const ServiceConfig& config) {
  // With the interactive bit masked off, exactly one kind must remain: 0x110 becomes 0x10 and
  // passes, while 0x30 (own and shared process together) matches neither and is refused.
  const DWORD kind = config.serviceType & ~kServiceInteractiveProcess;
  const bool driver = kind == kServiceKernelDriver || kind == kServiceFileSystemDriver;
  const bool program = kind == kServiceOwnProcess || kind == kServiceShareProcess;
  if (!driver && !program) return fail(err::kInvalidParameter);
  if (driver && (config.serviceType & kServiceInteractiveProcess) != 0)
    return fail(err::kInvalidParameter);
  if (config.startType > kServiceDisabledStart) return fail(err::kInvalidParameter);
  // Boot and system starts are for drivers only.
  if (program && config.startType < kServiceAutoStart) return fail(err::kInvalidParameter);
  if (config.errorControl > 3) return fail(err::kInvalidParameter);
  if (config.binaryPathName.empty()) return fail(err::kInvalidParameter);
  for (const auto& dependency : config.dependencies) {
    if (dependency.empty()) return fail(err::kInvalidParameter);
  }
  return {};
}

// Merges into config in place and validates afterwards, because the rules span fields: changing
// just the type to own-process fails if the stored start type is 0. On failure config already
// holds the rejected values, so the caller must not store it. Nothing is written to the registry
// here.
Status applyConfigChange(ServiceConfig& config, const ServiceConfigChange& change) {
  if (change.serviceType != kServiceNoChange) config.serviceType = change.serviceType;
  if (change.startType != kServiceNoChange) config.startType = change.startType;
  if (change.errorControl != kServiceNoChange) config.errorControl = change.errorControl;
  if (change.binaryPathName) config.binaryPathName = *change.binaryPathName;
  if (change.loadOrderGroup) config.loadOrderGroup = *change.loadOrderGroup;
  if (change.dependencies) config.dependencies = *change.dependencies;
  if (change.serviceStartName) config.serviceStartName = *change.serviceStartName;
  if (change.displayName) config.displayName = *change.displayName;
  return validateServiceConfig(config);
}

Expected<StoredService> readService(std::u16string_view name) {
  auto key = openService(name);
  if (!key) return fail(key.code());
  StoredService stored;
  // Set before the configuration is read, because the display name falls back to it.
  stored.name = storedName(name);
  ServiceConfig& config = stored.config;
  config.serviceType = key->dwordValue(kType).valueOr(kServiceOwnProcess);
  config.startType = key->dwordValue(kStart).valueOr(kServiceDemandStart);
  config.errorControl = key->dwordValue(kErrorControl).valueOr(kServiceErrorNormal);
  config.binaryPathName = key->stringValue(kImagePath).valueOr(u"");
  config.loadOrderGroup = key->stringValue(kGroup).valueOr(u"");
  config.tagId = key->dwordValue(kTag).valueOr(0);
  config.dependencies = key->multiStringValue(kDependOnService).valueOr({});
  config.serviceStartName = key->stringValue(kObjectName).valueOr(u"LocalSystem");
  config.displayName = key->stringValue(kDisplayName).valueOr(stored.name);
  stored.markedForDelete = key->dwordValue(kDeleteFlag).valueOr(0) != 0;
  return stored;
}

Status writeService(std::u16string_view name, const ServiceConfig& config) {
  if (!isValidServiceName(name)) return fail(err::kInvalidName);
  auto created = RegistryKey::create(RootKey::LocalMachine, servicePath(name));
  if (!created) return fail(created.code());
  const RegistryKey& key = created->key;
  Status result;
  // Keeps the first failure while the later writes still run. There is no rollback, so an error
  // can leave the key partly updated.
  auto keep = [&result](Status status) {
    if (result && !status) result = status;
  };
  keep(key.setDword(kType, config.serviceType));
  keep(key.setDword(kStart, config.startType));
  keep(key.setDword(kErrorControl, config.errorControl));
  // The expandable string type marks the path as one that may contain environment variable
  // references.
  keep(key.setString(kImagePath, config.binaryPathName, kRegExpandSz));
  keep(key.setString(kDisplayName, config.displayName.empty() ? name : config.displayName));
  keep(key.setString(kObjectName,
                     config.serviceStartName.empty() ? u"LocalSystem" : config.serviceStartName));
  // An empty group removes the value, so rewriting a service clears an earlier group. The result
  // is ignored because the value may not exist; dependencies are treated the same way below.
  if (config.loadOrderGroup.empty()) {
    (void)key.deleteValue(kGroup);
  } else {
    keep(key.setString(kGroup, config.loadOrderGroup));
  }
  if (config.dependencies.empty()) {
    (void)key.deleteValue(kDependOnService);
  } else {
    keep(key.setMultiString(kDependOnService, config.dependencies));
  }
  return result;
}

// Only sets the flag: the key stays readable, and readService reports it as markedForDelete until
// removeService deletes it.
Status markServiceForDelete(std::u16string_view name) {
  auto key = openService(name);
  if (!key) return fail(key.code());
  return key->setDword(kDeleteFlag, 1);
}

// Deletes the key with everything below it, without looking at the service's state or the delete
// flag. It skips the Type check of openService, so a key without that value can be removed too.
Status removeService(std::u16string_view name) {
  if (!isValidServiceName(name)) return fail(err::kInvalidName);
  auto services = RegistryKey::open(RootKey::LocalMachine, kServicesKeyPath);
  if (!services) return fail(err::kServiceDoesNotExist);
  const Status removed = services->deleteTree(name);
  if (!removed && removed.code() == err::kFileNotFound) return fail(err::kServiceDoesNotExist);
  return removed;
}

// Returns an empty list when the services key cannot be opened, which callers cannot tell from
// having no services. Names come in the registry's index order.
std::vector<std::u16string> serviceNames() {
  std::vector<std::u16string> names;
  auto services = RegistryKey::open(RootKey::LocalMachine, kServicesKeyPath);
  if (!services) return names;
  for (DWORD index = 0;; ++index) {
    auto name = services->subkeyName(index);
    // Any error ends the listing, not just the end of the subkeys, so the result may be partial.
    if (!name) break;
    auto key = services->openSubkey(*name);
    // Applies the same Type rule as openService, so that listing and opening agree on what is a
    // service. A key that vanished since its name was read is skipped.
    if (key && key->dwordValue(kType)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace vg::platform::detail
