// The scan-server entity's identity: name, store key, GUID and certificate.
#include "mgmt/agent/entproduct/normal_server.h"

#include <algorithm>
#include <cstring>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

constexpr std::size_t kServerNameMax = 51;

}  // namespace

std::string domainKeyPath(const std::string& domain) {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + domain;
}

const char* serverKeySuffix(BYTE type) {
  switch (type) {
    case 0: return "-0";
    case 1: return "-1";
    case 3: return "-3";
    default: return "";
  }
}

const char* LocaleNameFromLangId(WORD languageId) {
  const int primary = languageId & 0x3FF;
  const int sub = languageId >> 10;
  const auto pick = [sub](const char* one, const char* two, const char* three, const char* four,
                          const char* other) {
    switch (sub) {
      case 1: return one;
      case 2: return two;
      case 3: return three;
      case 4: return four;
      default: return other;
    }
  };
  switch (primary) {
    case 4: return pick("zh_TW", "zh_CN", "zh", "zh", "zh");
    case 7: return pick("de_DE", "de", "de", "de", "de");
    case 9: return pick("en_US", "en_GB", "en", "en_CA", "en");
    case 10: return pick("es_ES", "es_MX", "es", "es", "es");
    case 12: return pick("fr_FR", "fr", "fr_CA", "fr", "fr");
    case 16: return pick("it_IT", "it", "it", "it", "it");
    case 17: return "ja_JP";
    case 18: return pick("ko_KR", "ko", "ko", "ko", "ko");
    default: return "en_US";
  }
}

bool readEntityIdentity(const std::string& keyPath, std::string& guid, std::string& certificate) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return false;
  const auto storedGuid = key->stringValue(std::string_view(kEntityGuidValue));
  const auto storedCertificate = key->stringValue(std::string_view(kEntityCertValue));
  if (!storedGuid || !storedCertificate) {
    EP_TRACE(kTraceDebug, "Guid and Cert not got.", 0);
    return false;
  }
  guid = *storedGuid;
  certificate = *storedCertificate;
  EP_TRACE(kTraceDebug, "Guid and Cert got.", 0);
  return true;
}

int saveEntityIdentity(const std::string& keyPath, const std::string& guid,
                       const std::string& certificate) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key || !key->setString(std::string_view(kEntityGuidValue), guid) ||
      !key->setString(std::string_view(kEntityCertValue), certificate)) {
    EP_TRACE(kTraceError, "Cannot set the values.", key ? 0 : static_cast<int>(key.code()));
    return -1;
  }
  return 0;
}

NormalServer::NormalServer(const nodelink::structServerName& server, const std::string& domain)
    : m_name(server.szServerName,
             std::find(server.szServerName, server.szServerName + kServerNameMax, '\0')),
      m_type(server.ServerType) {
  SetDomainName(domain);
}

void NormalServer::GetEntityName(char16_t* name, int capacity) {
  if (name == nullptr || capacity <= 0) return;
  const std::u16string wide = platform::toUtf16(m_name);
  const auto count = std::min<std::size_t>(wide.size(), static_cast<std::size_t>(capacity - 1));
  std::copy_n(wide.begin(), count, name);
  name[count] = 0;
}

void NormalServer::Dump() const {
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), NS name " + m_name, 0);
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), m_strEntityGuid " + EntityGuid(), 0);
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), m_strEntityCertificate " + m_certificate, 0);
}

int NormalServer::SetEntityCertificate(const char* certificate) {
  m_certificate = certificate == nullptr ? "" : certificate;
  return 0;
}

bool NormalServer::SetDomainName(const std::string& domain) {
  m_domain = domain;
  m_keyPath = domainKeyPath(domain) + "\\" + m_name + serverKeySuffix(m_type);
  m_registered = false;
  return true;
}

NormalServer* NormalServer::LookupEntityGuid(const char* guid) {
  const bool matched = guid != nullptr && !EntityGuid().empty() && EntityGuid() == guid;
  EP_TRACE(kTraceDebug, matched ? "Guid matched." : "Guid not matched.", 0);
  return matched ? this : nullptr;
}

bool NormalServer::GetGuidAndCertFromRegistry() {
  std::string guid;
  std::string certificate;
  if (!readEntityIdentity(m_keyPath, guid, certificate)) return false;
  SetEntityGuid(guid.c_str());
  m_certificate = certificate;
  return true;
}

int NormalServer::SaveGuidAndCertToRegistry() {
  return saveEntityIdentity(m_keyPath, EntityGuid(), m_certificate);
}

}  // namespace vg::entproduct
