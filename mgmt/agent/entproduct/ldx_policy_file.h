// The outbreak-prevention policy file "NVLDX.ini": composed from the management server's policy
// document over the template "NvLdxTemplate.ini", its section protected by a checksum.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "mgmt/agent/entproduct/ini_checksum.h"

namespace vg::entproduct {

inline constexpr const char* kLdxPolicyFileName = "NVLDX.ini";
inline constexpr const char* kLdxTemplateFileName = "NvLdxTemplate.ini";
inline constexpr const char* kLdxSection = "SLF_PRODUCT_VGLR";
inline constexpr const char* kLdxChecksumKey = "CheckSum";

// Not thread-safe: the caller holds the plug-in's policy-file lock around composing the file and
// sending it.
class LdxPolicyFile {
 public:
  // The policy file in the product's home folder ("NVLDX.ini" in the current folder when the home
  // folder cannot be had), the template from the current folder, the checksum keys' setting.
  LdxPolicyFile();
  LdxPolicyFile(std::filesystem::path policyFile, std::filesystem::path templateFile,
                IniChecksumKeys keys);

  // Deletes the policy file, reads the policy's values from the document and writes the file.
  // False when the file could not be written (no template, a write failed): there is then no
  // policy file to apply.
  bool Compose(const char* document);
  // Copies the template over the policy file and writes the values read and the checksum.
  bool SaveLdxSetting();

  // The root element's attribute; empty when missing.
  std::string GetLdxAttr(const char* name, const char* document);
  // The value of the P parameter of that name (UTF-8); empty when missing.
  std::string GetLdxParam(const char16_t* name, const char* document);
  // The same inside the document's Group.
  std::string GetLdxGroupParam(const char16_t* name, const char* document);

  const std::filesystem::path& PolicyPath() const { return m_policyFile; }

 private:
  std::filesystem::path m_policyFile;
  std::filesystem::path m_templateFile;
  IniChecksumKeys m_keys;

  std::string m_version;
  std::string m_beaconId;
  std::string m_beaconDescription;
  std::string m_issueTime;
  std::string m_maxOutbreakDuration;
  std::string m_blockSharedFolder;
  std::string m_blockSharedFolderAction;
  std::string m_blockPort;
  std::string m_blockingPorts;
  std::string m_denyWrite;
  std::string m_denyWriteFileNames;
};

// Serialises composing or editing the policy file together with the request that applies it.
std::mutex& policyFileLock();

// A "year-month-day hour:minute:second" issue time in UTC as the local time "%Y-%m-%d %H:%M:%S";
// a text that does not read as such is kept as it is.
std::string issueTimeAsLocal(const std::string& utcText);

}  // namespace vg::entproduct
