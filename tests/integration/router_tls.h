// A router host's TLS settings for the tests and benchmarks that start bqx: a CA, the router's
// certificate and its key under a pass phrase in `folder`, written into the KHV.cfg in use.
#pragma once

#include <filesystem>
#include <string>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "testing/test_pki.h"

namespace vg::testing {

struct RouterTls {
  TestPki pki;
  TestPki::Leaf router;
};

inline RouterTls writeRouterTls(const std::filesystem::path& folder, const std::string& name = "router") {
  RouterTls tls{TestPki(folder), {}};
  tls.router = tls.pki.issue(name, {"DNS:" + name, "IP:127.0.0.1"}, "router-pass");
  std::string value(8192, '\0');
  mgmt::KHV_makeSSLPrivateKey(tls.router.key.c_str(), tls.router.passPhrase.c_str(), value.data());
  mgmt::KHV_setCfgData("SSLCertificate", tls.router.certificate.c_str());
  mgmt::KHV_setCfgData("SSLPrivateKey", value.c_str());
  mgmt::KHV_setCfgData("SSLCAFile", tls.pki.caFile().c_str());
  return tls;
}

}  // namespace vg::testing
