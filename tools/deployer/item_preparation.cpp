// The deploy items' lookup, checks and unpacking.
#include "tools/deployer/item_preparation.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/gdcommon/gdcommon.h"
#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/nvupdate/update_manifest.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "tools/deployer/archive_unpack.h"

namespace vg::deployer {
namespace {

using nvupdate::NvuSourceInfo;
using nvupdate::NvuUpdateItem;
using GetUpdateInfo = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, std::uintptr_t, std::uintptr_t,
                                std::uintptr_t, std::uintptr_t, std::uintptr_t);

// The key the update library checks the set's manifest with: [CodeSigning] PublicKey of the
// product configuration (relative to its folder), when that file exists.
std::filesystem::path manifestKeyFile() {
  // A relative path from the configuration is taken below the configuration folder, not the
  // current directory. An empty result tells getDeployItemInfo that there is no key file to check
  // a signature with.
  std::filesystem::path file = platform::ini::readString(
      platform::productConfigFile(), "CodeSigning", "PublicKey", "codesign/publisher-key.pem");
  if (file.is_relative()) file = platform::configDir() / file;
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) ? file : std::filesystem::path();
}

std::string toHex(const nvupdate::Sha256& digest) {
  std::string text;
  // Room for two hex digits and the closing zero; "%02x" keeps the leading zero, so a byte of 10
  // gives "0a" and the text has two characters per byte.
  char byte[3];
  for (const auto value : digest) {
    std::snprintf(byte, sizeof byte, "%02x", value);
    text += byte;
  }
  return text;
}

}  // namespace

// The folder is read from the registry again at each call. A missing value passes on the
// registry's own code, while a value that is present but empty counts as file not found.
Expected<std::filesystem::path> vigilorDirectory(const DeployLog& log) {
  log.enter("GetVigilorDirectory");
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!key) return fail(key.code());
  auto home = key->stringValue(std::string_view("HomeDirectory"));
  if (!home || home->empty()) return fail(home ? err::kFileNotFound : home.code());
  log.leave("GetVigilorDirectory");
  return std::filesystem::path(*home);
}

// The step goes last in braces, as in "The program folder is not known {GetDeployItemInfo}".
void ItemPreparation::record(PreparedFiles& files, const std::string& text, const char* step) {
  files.errors.push_back(text + " {" + step + "}");
}

// Has to run before extractDeployFile, which works from the records and the manifest state left
// here. Failures go into files.errors instead of a return value, so the caller carries on and each
// chosen item reports its own result.
void ItemPreparation::getDeployItemInfo(PreparedFiles& files) {
  constexpr char kStep[] = "GetDeployItemInfo";
  m_log.enter(kStep);
  const auto home = vigilorDirectory(m_log);
  if (!home) {
    m_log.line("GetDeployItemInfo: GetVigilorDirectory FALSE.");
    record(files, "The program folder is not known", kStep);
    return;
  }
  m_sharedFolder = *home / "VglrShare";
  // The source record holds a bare pointer into this string, so the string must stay alive and
  // unchanged until the library call below has returned.
  const std::string shared = m_sharedFolder.string();
  m_log.line(logText("GetDeployItemInfo: SI.source = %s", shared.c_str()));
  NvuSourceInfo source{};
  source.folder = shared.c_str();

  auto library = platform::loadModule("NvUpdate");
  if (!library) {
    const std::string text =
        logText("GetDeployItemInfo: LoadLibrary(NvUpdate) fail=[%u]", library.code());
    m_log.line(text);
    record(files, text, kStep);
    m_log.leave(kStep);
    return;
  }
  // From here on each way out has to release the library, and the function found in it may be
  // called only while it is loaded.
  m_log.line("GetAllPatchInfo(): LoadLibrary(NvUpdate) OK.");
  auto symbol = platform::moduleSymbol(*library, "NvuGetUpdateInfo");
  if (!symbol) {
    const std::string text =
        logText("GetDeployItemInfo: GetProcAddress NvuGetUpdateInfo fail [%u]", symbol.code());
    m_log.line(text);
    record(files, text, kStep);
    (void)platform::freeModule(*library);
    m_log.leave(kStep);
    return;
  }
  m_log.line("GetDeployItemInfo: GetProcAddress NvuGetUpdateInfo success.");

  const DWORD language = DUDU_GetXwLanguage();
  const auto program = programArchivePath(m_sharedFolder, language);
  // Without a usable program archive the program item starts with an empty path; the other items
  // do not depend on it.
  initDeployItems(m_items, language, program ? program->string() : std::string());
  // The compiler cannot check this cast: the GetUpdateInfo type above has to match the function
  // the library exports, or the call passes its arguments wrongly.
  const auto getUpdateInfo = reinterpret_cast<GetUpdateInfo>(*symbol);
  const DWORD result = getUpdateInfo(m_items.data(), kItemCount, &source, 0, 0, 0, 0, 0);
  // Both 0 and 4 count as a successful lookup. Any other result is recorded, yet the manifest is
  // still read below.
  if (result != 0 && result != 4) {
    const std::string text = logText("GetDeployItemInfo: NvuGetUpdateInfo fail=[%u]", result);
    m_log.line(text);
    record(files, text, kStep);
  } else {
    for (std::size_t i = 0; i < kItemCount; ++i) {
      const auto& item = m_items[i];
      // The type alone identifies the record, because no two entries of kDeployItems share one.
      // The version is handed on in the result since the records themselves stay in this object.
      if (item.type == kCleanupTemplateType) files.cleanupTemplateVersion = item.result.version;
      m_log.line(logText(
          "GetDeployItemInfo: item[%d]: klass[%d], type[%d], url[%s], version[%d], build[%d]",
          static_cast<int>(i), static_cast<int>(item.klass), static_cast<int>(item.type),
          itemPath(item).c_str(), static_cast<int>(item.result.version),
          static_cast<int>(item.result.build)));
    }
  }
  (void)platform::freeModule(*library);

  // The set's manifest, whose digests (and signature, with a key configured) every archive must
  // match before it is unpacked.
  m_manifestTrusted = false;
  // Trust and text are reset first, so that a second lookup on the same object cannot go on using
  // the manifest of the one before.
  m_manifestText.clear();
  std::ifstream in(m_sharedFolder / nvupdate::kManifestName, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves the stream in a failed state, so this one test after
  // the copy covers opening as well. An empty file passes it, but then lists no component for
  // verify to find.
  if (!in) {
    m_manifestProblem = "The update set's manifest cannot be read";
  } else {
    m_manifestText = text.str();
    const auto key = manifestKeyFile();
    // A default Status counts as success, so with no key file the digests in the manifest are the
    // only check. With a key, the signature is checked over the part of the text that
    // signedManifestText returns.
    const Status signature =
        key.empty() ? Status()
                    : nvupdate::verifySignature(nvupdate::signedManifestText(m_manifestText),
                                                m_sharedFolder / nvupdate::kManifestSignatureName,
                                                key);
    if (!signature) {
      m_manifestProblem = "The update set's signature does not verify";
    } else {
      m_manifestTrusted = true;
      m_manifestProblem.clear();
    }
  }
  // Only logged here; verify adds the problem to the errors for each chosen item it has to refuse
  // because of it.
  if (!m_manifestTrusted) m_log.line("GetDeployItemInfo: " + m_manifestProblem);
  m_log.leave(kStep);
}

// Looks the archive up by class and type and compares its SHA-256 with the listed one. A manifest
// that does not parse, an item it does not list, an unreadable archive and a differing digest all
// end in the same refusal.
bool ItemPreparation::verify(const NvuUpdateItem& item, const std::filesystem::path& archive,
                             PreparedFiles& files) {
  constexpr char kStep[] = "ExtractDeployFile";
  if (!m_manifestTrusted) {
    record(files, m_manifestProblem + ": " + archive.filename().string() + " refused", kStep);
    return false;
  }
  auto manifest = nvupdate::parseManifest(m_manifestText);
  const nvupdate::ManifestComponent* component =
      manifest ? manifest->find(item.klass, item.type) : nullptr;
  auto digest = nvupdate::fileSha256(archive);
  if (component == nullptr || !digest || *digest != component->sha256) {
    const std::string text =
        logText("ExtractDeployFile: %s does not match the update set's manifest (SHA-256 %s)",
               archive.string().c_str(), digest ? toHex(*digest).c_str() : "unreadable");
    m_log.line(text);
    record(files, text, kStep);
    return false;
  }
  return true;
}

// The archive is verified before the work folder is touched, so a refused one leaves the earlier
// contents in place. Files are added to the lists only after the whole archive has been unpacked,
// so a failed item adds none.
bool ItemPreparation::extractDeployFile(DWORD type, bool into32, bool into64,
                                        PreparedFiles& files) {
  constexpr char kStep[] = "ExtractDeployFile";
  m_log.enter(kStep);
  const auto item = std::find_if(m_items.begin(), m_items.end(),
                                 [type](const NvuUpdateItem& each) { return each.type == type; });
  // When the lookup ended before the records were set up, they are still zero, no type matches and
  // the item is reported as not found.
  if (item == m_items.end() || item->klass == 0) {
    m_log.line("ExtractDeployFile: Search Deploy Item FALSE.");
    record(files, logText("Item of type %u not found", type), kStep);
    return false;
  }
  const std::filesystem::path archive = itemPath(*item);
  std::error_code error;
  if (archive.empty() || !std::filesystem::is_regular_file(archive, error)) {
    const std::string text = logText("ExtractDeployFile: FindFirstFile(%s) = %d",
                                    archive.string().c_str(), static_cast<int>(err::kFileNotFound));
    m_log.line(text);
    record(files, text, kStep);
    return false;
  }
  if (!verify(*item, archive, files)) return false;
  const auto home = vigilorDirectory(m_log);
  if (!home) {
    m_log.line("ExtractDeployFile: GetVigilorDirectory FALSE.");
    record(files, "The program folder is not known", kStep);
    return false;
  }
  // For the virus pattern, class 3 and type 4, this is Deployer/3/4 below the program folder. Each
  // item has its own folder, so emptying one does not disturb another.
  const std::filesystem::path folder = workFolder(*home, item->klass, item->type);
  std::filesystem::create_directories(folder, error);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // Names with a leading dot survive the clearing; the walk that fills the lists skips them too,
    // so they are never deployed.
    if (entry.path().filename().string().starts_with('.')) continue;
    m_log.line(logText("ExtractDeployFile: delete old file(%s)", entry.path().string().c_str()));
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
  }

  m_log.line(logText("ExtractDeployFile: DecompressFile source zip(%s), Target Path(%s)",
                    archive.string().c_str(), folder.string().c_str()));
  Status unpacked;
  std::string refused;
  if (looksLikeZip(archive)) {
    unpacked = unpackArchive(archive, folder, &refused);
  } else {
    // A component shipped as a plain file is its own single file.
    std::filesystem::copy_file(archive, folder / archive.filename(),
                               std::filesystem::copy_options::overwrite_existing, error);
    // copy_file clears the code when it succeeds, so an error left by the folder steps above does
    // not count here.
    if (error) unpacked = fail(err::kWriteFault);
  }
  // A filled refused names the entry that would have landed outside the folder and selects the
  // second message; otherwise the error code is reported.
  if (!unpacked) {
    const std::string text =
        refused.empty()
            ? logText("ExtractDeployFile: DecompressFile(%s) failed=%u", archive.string().c_str(),
                     unpacked.code())
            : logText("ExtractDeployFile: %s refused: entry \"%s\" leaves the folder",
                     archive.string().c_str(), refused.c_str());
    m_log.line(text);
    record(files, text, kStep);
    // Removes whatever was unpacked before the failure, dot names included, and leaves an empty
    // folder.
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    return false;
  }

  std::vector<DeployFile> found;
  // Stepping by hand with increment(error) keeps a failing step from throwing, which a range-based
  // loop would not.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename().string().starts_with('.')) {
      // Skipping the entry alone would not be enough: the walk would still descend into the folder
      // and list the plainly named files inside it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    // The name keeps the sub-folders, so a file x/y.dll in the work folder is listed as "x/y.dll".
    found.push_back({it->path(), std::filesystem::relative(it->path(), folder).generic_string()});
  }
  // Directory order is unspecified; sorting by name gives the same copy order on each run.
  std::sort(found.begin(), found.end(),
            [](const DeployFile& a, const DeployFile& b) { return a.name < b.name; });
  for (const auto& file : found) {
    // A file can join both lists, one or neither: the scan engine entry of type 32 has both flags
    // off, so it is checked and unpacked but not copied.
    if (into32) {
      files.list32.push_back(file);
      m_log.line(logText("ExtractDeployFile: 32bit OS add deploy file(%s)",
                        file.source.string().c_str()));
    }
    if (into64) {
      files.list64.push_back(file);
      m_log.line(logText("ExtractDeployFile: 64bit OS add deploy file(%s)",
                        file.source.string().c_str()));
    }
  }
  m_log.leave(kStep);
  return true;
}

// One check box can choose several items: mask 0x400 takes types 16, 4096 and 32, of which the
// first goes to the 32-bit list and the second to the 64-bit list. A failing item does not stop
// the next ones, so the caller has to look at errors as well as the lists.
PreparedFiles ItemPreparation::prepare(DWORD mask) {
  PreparedFiles files;
  getDeployItemInfo(files);
  for (const std::size_t index : kUnpackOrder) {
    const DeployItemSpec& spec = kDeployItems[index];
    if ((mask & spec.mask) == 0) continue;
    (void)extractDeployFile(spec.type, spec.list32, spec.list64, files);
  }
  // A failed lookup leaves nothing to copy: a verified item needs the manifest read above.
  return files;
}

}  // namespace vg::deployer
