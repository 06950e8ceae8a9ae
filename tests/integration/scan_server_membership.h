// Test set-up shared by the installed-system tests: this computer's scan server made a member of
// an information server on 127.0.0.1 before either starts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "infohub/common_exports.h"
#include "platform/core/text.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/library_export.h"

namespace vg::testing {

// The store holds `computer` with a fresh key of its own, and the scan server knows the
// information server's key, name and address (127.0.0.1). Fails the test (ASSERT) otherwise.
inline void makeLocalScanServerMember(const std::string& computer) {
  auto serverKey = rpc::detail::generateKeyText();
  ASSERT_TRUE(serverKey.ok());
  ASSERT_TRUE(rpc::detail::setLocalNsKey(*serverKey));
  auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
  ASSERT_TRUE(home.ok());
  auto entry = home->createSubkey("InformationServer\\Default\\" + computer + "-0");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry->key.setString("NS_GUID", rpc::detail::encipherKeyText(*serverKey)));
  ASSERT_TRUE(home->createSubkey("InformationServer").value().key.setDword("GUIDSwitch", 1));
  ASSERT_EQ(infohub::common_exports::SetLocalISKey(rpc::detail::generateKeyText().value()), 0u);
  auto isKey = infohub::common_exports::LocalISKey();
  ASSERT_TRUE(isKey.ok());
  const auto setGuid = libraryExport<DWORD (*)(const char*)>("GdCommon", "DUDU_SetAgentGUID");
  const auto setName = libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentName");
  const auto setAddress = libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentAddress");
  ASSERT_TRUE(setGuid && setName && setAddress);
  ASSERT_EQ(setGuid(isKey->c_str()), 0u);
  ASSERT_EQ(setName(platform::toUtf16(computer).c_str()), 0u);
  ASSERT_EQ(setAddress(u"127.0.0.1"), 0u);
}

}  // namespace vg::testing
