// Registry access through the communication driver, against vgcommd on the host root's settings
// store.
#include "engine/nvtapi/registry_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/comm/registry_requests.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::engine::nvtapi {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Each test talks to its own vgcommd over a temporary host root. SetUp runs in a fixed order:
// start the driver, wait for its socket, initialize the library, then make the test key through
// RegistryKey, so the starting state does not depend on the functions under test.
class RegistryAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    m_driver.emplace("vgcommd", std::vector<std::string>{});
    // The child starts in its own time, so initialization waits until the socket is there.
    ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
    ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
    // A is both the key the open test reaches by a relative name and the one subkey the
    // enumeration test expects to find.
    ASSERT_TRUE(
        RegistryKey::create(RootKey::LocalMachine, std::u16string_view(u"SOFTWARE\\VgTest\\A")));
  }
  // The use count is taken down to zero whatever the test left behind. A test that has already
  // uninitialized finds the loop's condition false at once.
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
  }
  // Goes to the settings store directly instead of through the driver, so a test can check what
  // was really stored or write as another program would. The result is dereferenced unchecked: the
  // key must exist, which SetUp ensures by creating A below it.
  RegistryKey testKey() {
    return *RegistryKey::open(RootKey::LocalMachine, std::u16string_view(u"SOFTWARE\\VgTest"));
  }

  // Declared before m_driver, so the root is in place before the child starts and is destroyed
  // after the child object.
  testing::TempHostRoot m_root;
  std::optional<testing::ChildProgram> m_driver;
};

TEST(RegistryPaths, FullPathsAreConfinedToTheMachineAndUsers) {
  struct Case {
    std::u16string_view path;
    // No value means that the path is refused.
    std::optional<std::pair<RootKey, std::u16string>> expected;
  };
  // Root names match without regard to case, but only as a whole part: MachineX is not Machine.
  // The root alone, with or without a final backslash, gives an empty subkey, while a path without
  // its leading backslash is refused.
  const Case cases[] = {
      {u"\\Registry\\Machine\\SOFTWARE\\X", std::pair{RootKey::LocalMachine, u"SOFTWARE\\X"}},
      {u"\\REGISTRY\\MACHINE\\", std::pair{RootKey::LocalMachine, u""}},
      {u"\\Registry\\Machine", std::pair{RootKey::LocalMachine, u""}},
      {u"\\Registry\\User\\S-1-5-18\\Software", std::pair{RootKey::Users, u"S-1-5-18\\Software"}},
      {u"\\Registry\\MachineX\\Y", std::nullopt},
      {u"\\Registry\\Policy\\Y", std::nullopt},
      {u"\\Registry", std::nullopt},
      {u"Registry\\Machine\\Y", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterdriver::comm::confinedKeyPath(c.path), c.expected) << platform::toUtf8(c.path);
  }
}

TEST_F(RegistryAccess, OpenCreateAndTheCachedPredefinedKeys) {
  EXPECT_NE(PredefinedKeyHandle(kHkeyLocalMachine, kKeyRead), 0u);
  EXPECT_NE(PredefinedKeyHandle(kHkeyUsers, kKeyWrite), 0u);
  RegKey key = 0;
  ASSERT_EQ(NVTAPI_RegOpenKeyEx(kHkeyLocalMachine, u"SOFTWARE\\VgTest", 0, kKeyRead, &key), 0);
  // A subkey of an open key goes alone, relative to it.
  RegKey child = 0;
  EXPECT_EQ(NVTAPI_RegOpenKeyEx(key, u"A", 0, kKeyRead, &child), 0);
  EXPECT_EQ(NVTAPI_RegCloseKey(child), 0);
  // The first close ended the handle, so the same value is now refused. These functions return the
  // error itself, hence the casts to LONG.
  EXPECT_EQ(NVTAPI_RegCloseKey(child), static_cast<LONG>(err::kInvalidHandle));
  EXPECT_EQ(NVTAPI_RegOpenKeyEx(key, u"Missing", 0, kKeyRead, &child),
            static_cast<LONG>(err::kFileNotFound));
  DWORD disposition = 0;
  EXPECT_EQ(
      NVTAPI_RegCreateKeyEx(key, u"New", 0, nullptr, 0, kKeyWrite, nullptr, &child, &disposition),
      0);
  // 1 reports a key that was made, 2 (below) one that was already there; the second identical call
  // tells them apart.
  EXPECT_EQ(disposition, 1u);
  NVTAPI_RegCloseKey(child);
  EXPECT_EQ(
      NVTAPI_RegCreateKeyEx(key, u"New", 0, nullptr, 0, kKeyWrite, nullptr, &child, &disposition),
      0);
  EXPECT_EQ(disposition, 2u);
  NVTAPI_RegCloseKey(child);
  // A null name is an error here and does not stand for the parent key.
  EXPECT_EQ(NVTAPI_RegCreateKeyEx(key, nullptr, 0, nullptr, 0, kKeyWrite, nullptr, &child, nullptr),
            1010);
  EXPECT_EQ(NVTAPI_RegOpenKeyEx(0, u"x", 0, kKeyRead, &child),
            static_cast<LONG>(err::kInvalidHandle));
  // "A\B\C\" where only A is there: each level is made from the left.
  EXPECT_EQ(
      NVTAPI_RegCreateKeyEx(key, u"A\\B\\C\\", 0, nullptr, 0, kKeyWrite, nullptr, &child, nullptr),
      0);  // the settings store makes the levels itself
  NVTAPI_RegCloseKey(child);
  // Looked up in the store itself, so the check does not rest on the returned status alone.
  EXPECT_TRUE(
      RegistryKey::open(RootKey::LocalMachine, std::u16string_view(u"SOFTWARE\\VgTest\\A\\B\\C")));
  EXPECT_EQ(NVTAPI_RegCreateKeyPath(key, u"P\\Q\\R\\", 0, nullptr, 0, kKeyWrite, nullptr, &child,
                                    nullptr),
            0);
  NVTAPI_RegCloseKey(child);
  EXPECT_TRUE(
      RegistryKey::open(RootKey::LocalMachine, std::u16string_view(u"SOFTWARE\\VgTest\\P\\Q\\R")));
  // Delete: a key with subkeys is refused; a leaf goes.
  EXPECT_EQ(NVTAPI_RegDeleteKey(key, u"A\\B"), static_cast<LONG>(err::kAccessDenied));
  // With C gone B has no subkeys left, but it stays: only the named key is deleted.
  EXPECT_EQ(NVTAPI_RegDeleteKey(key, u"A\\B\\C"), 0);
  EXPECT_FALSE(
      RegistryKey::open(RootKey::LocalMachine, std::u16string_view(u"SOFTWARE\\VgTest\\A\\B\\C")));
  NVTAPI_RegCloseKey(key);
  // This drops the use that SetUp took. The cached predefined handles go with it, and a later open
  // reports not ready instead of using an old handle.
  NVTAPI_Uninitialize();
  EXPECT_EQ(PredefinedKeyHandle(kHkeyLocalMachine, kKeyRead), 0u);
  EXPECT_EQ(NVTAPI_RegOpenKeyEx(kHkeyLocalMachine, u"SOFTWARE", 0, kKeyRead, &key),
            static_cast<LONG>(err::kNotReady));
}

// A full path outside HKEY_LOCAL_MACHINE and HKEY_USERS is refused by the driver.
TEST_F(RegistryAccess, FullPathsOutsideTheConfinedRootsAreRefused) {
  // The request is built by hand so that a full path reaches the driver as it is, without a root
  // key in front.
  std::u16string path = u"\\Registry\\Policy\\Secrets";
  // Taken before the padding is added, so the block gives only the text's length: 24 characters,
  // 48 bytes, in a buffer of 40 characters, 80 bytes.
  const std::size_t length = path.size();
  path.resize(length + 16, u'\0');
  BYTE block[filterdriver::comm::kRegistryBlockSize] = {};
  const DWORD code = filterdriver::comm::kRegOpenKey;
  const DWORD bytes = static_cast<DWORD>(length * 2);
  std::memcpy(block, &code, 4);
  std::memcpy(block + filterdriver::comm::registry_block::kNameLength, &bytes, 4);
  const RequestArea areas[] = {{filterdriver::comm::registry_block::kBuffer, path.data(),
                                static_cast<DWORD>(path.size() * 2),
                                filterdriver::PointerKind::BufferIn}};
  DWORD returned = 0;
  // A refusal is not a failed send: the call succeeds, and the driver's answer is the status word
  // at offset 4 of the block.
  ASSERT_TRUE(SendDriverRequest(channelDevice().get(), filterdriver::comm::kRegistryChannel, block,
                                sizeof(block), &returned, areas));
  DWORD status = 0;
  std::memcpy(&status, block + 4, 4);
  EXPECT_EQ(status, filterdriver::comm::kStatusAccessDenied);
}

TEST_F(RegistryAccess, ValuesAndEnumerations) {
  RegKey key = 0;
  ASSERT_EQ(NVTAPI_RegOpenKeyEx(kHkeyLocalMachine, u"SOFTWARE\\VgTest", 0, kKeyWrite, &key), 0);
  // REG_SZ "abc" given without its terminator is stored with one.
  const char16_t abc[] = u"abc";
  // Six bytes are three UTF-16 characters; the stored size of eight below shows the added
  // terminator.
  ASSERT_EQ(NVTAPI_RegSetValueEx(key, u"Text", 0, platform::kRegSz,
                                 reinterpret_cast<const BYTE*>(abc), 6),
            0);
  auto stored = testKey().value(std::u16string_view(u"Text"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.size(), 8u);
  EXPECT_EQ(stored->data[6] | stored->data[7], 0);
  const DWORD number = 42;
  ASSERT_EQ(NVTAPI_RegSetValueEx(key, u"Number", 0, platform::kRegDword,
                                 reinterpret_cast<const BYTE*>(&number), 4),
            0);
  // A null pointer with a nonzero size is refused before a value exists, which is why "Bad" is
  // absent from the enumeration below.
  EXPECT_EQ(NVTAPI_RegSetValueEx(key, u"Bad", 0, platform::kRegBinary, nullptr, 4),
            static_cast<LONG>(err::kInvalidParameter));

  // Queries: the size alone, a buffer too small, the value.
  DWORD type = 0, size = 0;
  EXPECT_EQ(NVTAPI_RegQueryValueEx(key, u"Text", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 8u);
  BYTE data[32] = {};
  // The size is read as the room and written back as the need: 4 goes in, 8 comes out with the
  // more-data error.
  size = 4;
  EXPECT_EQ(NVTAPI_RegQueryValueEx(key, u"Text", nullptr, &type, data, &size),
            static_cast<LONG>(err::kMoreData));
  EXPECT_EQ(size, 8u);
  size = sizeof(data);
  ASSERT_EQ(NVTAPI_RegQueryValueEx(key, u"Number", nullptr, &type, data, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(data, &number, 4), 0);
  EXPECT_EQ(NVTAPI_RegQueryValueEx(key, u"Missing", nullptr, &type, data, &size),
            static_cast<LONG>(err::kFileNotFound));
  // Text stored without a terminator (by another writer) gets one where the room allows.
  ASSERT_TRUE(testKey().setValue(std::u16string_view(u"Bare"), platform::kRegSz,
                                 reinterpret_cast<const BYTE*>(abc), 6));
  // Filled with ones so that zeros at bytes 6 and 7 can only come from the query. The reported
  // size stays 6: the added terminator is not counted.
  std::memset(data, 0xFF, sizeof(data));
  size = sizeof(data);
  ASSERT_EQ(NVTAPI_RegQueryValueEx(key, u"Bare", nullptr, &type, data, &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(data[6] | data[7], 0);

  // Subkeys: a name room of exactly the name's length has no room for the terminator.
  char16_t name[64] = {};
  DWORD nameLength = 1;  // "A"
  EXPECT_EQ(NVTAPI_RegEnumKeyEx(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(err::kMoreData));
  EXPECT_EQ(nameLength, 1u);
  // One character and its terminator just fit.
  nameLength = 2;
  ASSERT_EQ(NVTAPI_RegEnumKeyEx(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::u16string(name), u"A");
  nameLength = 64;
  EXPECT_EQ(NVTAPI_RegEnumKeyEx(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(err::kNoMoreItems));

  // Values in creation order, then the end.
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    // Both lengths are overwritten by each call and must be reset. Otherwise the 4 left by "Text"
    // would be too little room for "Number".
    nameLength = 64;
    size = sizeof(data);
    const LONG result =
        NVTAPI_RegEnumValue(key, index, name, &nameLength, nullptr, &type, data, &size);
    if (result != 0) {
      EXPECT_EQ(result, static_cast<LONG>(err::kNoMoreItems));
      break;
    }
    names.emplace_back(name, nameLength);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Text", u"Number", u"Bare"}));
  DWORD subKeys = 0, values = 0, longestName = 0, longestData = 0;
  // The longest name is counted in characters without a terminator, the longest data in bytes:
  // "Text" takes 8, "Bare" 6 and "Number" 4.
  ASSERT_EQ(NVTAPI_RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                   &values, &longestName, &longestData, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(longestName, 6u);  // "Number"
  EXPECT_EQ(longestData, 8u);
  EXPECT_EQ(NVTAPI_RegDeleteValue(key, u"Number"), 0);
  EXPECT_EQ(NVTAPI_RegDeleteValue(key, u"Number"), static_cast<LONG>(err::kFileNotFound));
  // A predefined key resolves to a cached handle: its values read like an open key's.
  size = sizeof(data);
  EXPECT_EQ(NVTAPI_RegQueryValueEx(kHkeyLocalMachine, u"Missing", nullptr, &type, data, &size),
            static_cast<LONG>(err::kFileNotFound));
  NVTAPI_RegCloseKey(key);
}

}  // namespace
}  // namespace vg::engine::nvtapi
