// The registry store: result codes, case rules, enumeration order, typed values, connecting.
#include "platform/registry/registry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/local_registry.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Tests the registry store through RegistryKey handles, with a new temporary host root for each
// test. SetUp makes one key four levels down and keeps it in home, where most tests start, and
// subkeys and valueNames list a key's content by index until the end code comes. The tests pin
// down result codes as well as data, since callers tell a missing, deleted or too small thing
// apart by code. Where the handles cannot show an effect, a test opens the database with SQLite or
// looks at the files' modes.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RegistryKey::create(RootKey::LocalMachine,
                                    u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    // A fatal failure here keeps the test body from running with an empty home.
    ASSERT_TRUE(made.ok()) << made.code();
    home = made->key;
  }

  std::vector<std::u16string> subkeys(const RegistryKey& key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      auto name = key.subkeyName(i);
      if (!name.ok()) {
        // The loop ends on any failure, so the code is checked to be the end of the list and not
        // some other error. It is an EXPECT because a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_EQ(name.code(), err::kNoMoreItems);
        return names;
      }
      names.push_back(*name);
    }
  }

  // Works like subkeys, but the order is that in which the values were first set, not the order of
  // their names.
  std::vector<std::u16string> valueNames(const RegistryKey& key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      auto entry = key.valueAt(i);
      if (!entry.ok()) {
        EXPECT_EQ(entry.code(), err::kNoMoreItems);
        return names;
      }
      names.push_back(entry->name);
    }
  }

  // Declared before home, so it is destroyed after it and the handle is gone before the host root
  // is.
  testing::TempHostRoot root;
  RegistryKey home;
};

TEST_F(RegistryTest, OpenAndCreateReportMissingCreatedAndOpened) {
  EXPECT_EQ(RegistryKey::open(RootKey::LocalMachine, u"SOFTWARE\\Nope").code(), err::kFileNotFound);
  // Engine is missing as well as Task, and a gap in the middle of a path gives the same code as a
  // missing last key.
  EXPECT_EQ(home.openSubkey(u"Engine\\Task").code(), err::kFileNotFound);

  // One call makes all three levels. The created flag tells about the last key of the path.
  auto made = home.createSubkey(u"Engine\\Task\\Nightly");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->created);
  // A trailing backslash is ignored and does not stand for a key with an empty name.
  auto again = home.createSubkey(u"Engine\\Task\\Nightly\\");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);

  ASSERT_TRUE(made->key.setDword(u"Order", 3).ok());
  // The same key by another spelling of the path, and from the root with narrow text.
  auto byRoot =
      RegistryKey::open(RootKey::LocalMachine,
                        "software\\NORVALESOFT\\Vigilor\\CurrentVersion\\\\Engine\\Task\\Nightly");
  ASSERT_TRUE(byRoot.ok());
  // The doubled backslash in the path counts as one, and the value name is matched without regard
  // to case.
  EXPECT_EQ(byRoot->dwordValue(u"order").valueOr(0), 3u);

  // The roots are separate trees.
  EXPECT_EQ(RegistryKey::open(RootKey::CurrentUser, u"SOFTWARE").code(), err::kFileNotFound);
  // A single key name of 256 characters is too long, however short the path is.
  EXPECT_EQ(home.createSubkey(std::u16string(256, u'x')).code(), err::kInvalidParameter);
}

// A path of `levels` one-letter keys.
std::u16string chain(std::size_t levels) {
  // chain(3) is "k\k\k". There is no leading backslash, so the result is a path relative to the
  // key it is used on.
  std::u16string path;
  for (std::size_t i = 0; i < levels; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

TEST_F(RegistryTest, KeysGoNoDeeperThanFiveHundredTwelveLevels) {
  // This local key hides the fixture's host root of the same name.
  const RegistryKey root = RegistryKey::root(RootKey::Users);
  // The depth is checked before the first key is made, so a refused path leaves no part of itself
  // behind.
  EXPECT_EQ(root.createSubkey(chain(513)).code(), err::kInvalidParameter);
  EXPECT_EQ(root.openSubkey(u"k").code(), err::kFileNotFound);  // nothing of it was made
  // In steps: the depth counts from the root, not from the key the call starts at.
  auto half = root.createSubkey(chain(300));
  ASSERT_TRUE(half.ok());
  // 300 levels and 212 more reach exactly 512.
  auto deepest = half->key.createSubkey(chain(212));
  ASSERT_TRUE(deepest.ok());
  EXPECT_TRUE(deepest->created);
  EXPECT_EQ(deepest->key.createSubkey(u"one-more").code(), err::kInvalidParameter);
  // 300 + 213 = 513 is refused even though the first 212 levels of the path exist.
  EXPECT_EQ(half->key.createSubkey(chain(213)).code(), err::kInvalidParameter);
  EXPECT_TRUE(half->key.createSubkey(chain(212)).ok());  // existing keys still open
}

TEST_F(RegistryTest, QueryValueFollowsTheBufferRules) {
  // The zeros inside show that the length is taken from the size argument and not from a
  // terminator.
  const BYTE record[5] = {1, 0, 0xFF, 0, 7};
  ASSERT_TRUE(home.setValue(u"Record", kRegBinary, record, sizeof(record)).ok());

  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the call succeeds and reports the type and the size needed.
  ASSERT_TRUE(home.queryValue(u"Record", &type, nullptr, &size).ok());
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(size, 5u);

  BYTE buffer[8] = {};
  // On the way in this is the room in the buffer, on the way out the size of the data. Four bytes
  // are too few for five, so the call fails but still tells how much is needed.
  size = 4;
  EXPECT_EQ(home.queryValue(u"Record", &type, buffer, &size).code(), err::kMoreData);
  EXPECT_EQ(size, 5u);
  size = sizeof(buffer);
  // The type pointer may be null when the caller does not need it.
  ASSERT_TRUE(home.queryValue(u"Record", nullptr, buffer, &size).ok());
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(std::equal(record, record + 5, buffer));

  EXPECT_EQ(home.queryValue(u"Missing", &type, buffer, &size).code(), err::kFileNotFound);
  EXPECT_EQ(home.deleteValue(u"Missing").code(), err::kFileNotFound);
  // Deleting ignores case too, so RECORD removes Record.
  ASSERT_TRUE(home.deleteValue(u"RECORD").ok());
  EXPECT_EQ(home.value(u"Record").code(), err::kFileNotFound);

  // Empty data and the unnamed default value are values like any other.
  ASSERT_TRUE(home.setValue(u"", kRegBinary, nullptr, 0).ok());
  // A value with no data is found and is empty, which differs from a missing one.
  auto empty = home.value(u"");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->data.empty());
  // A null pointer goes only with size 0. With a size of 4 there is nothing to copy from.
  EXPECT_EQ(home.setValue(u"x", kRegBinary, nullptr, 4).code(), err::kInvalidParameter);
}

TEST_F(RegistryTest, TypedValuesReadBackExactly) {
  ASSERT_TRUE(home.setDword(u"XwLanguage", 0x01020304).ok());
  ASSERT_TRUE(home.setQword(u"Stamp", 0x1122334455667788ULL).ok());
  ASSERT_TRUE(home.setString(u"HomeDirectory", u"C:\\Vigilor \u00e9").ok());
  ASSERT_TRUE(home.setString(u"Path", u"%HOME%\\x", kRegExpandSz).ok());
  ASSERT_TRUE(home.setMultiString(u"List", {u"a", u"bc"}).ok());
  // The most significant byte comes first here, the reverse of how setDword stores a number.
  const BYTE bigEndian[4] = {0x01, 0x02, 0x03, 0x04};
  ASSERT_TRUE(home.setValue(u"Big", kRegDwordBigEndian, bigEndian, 4).ok());

  EXPECT_EQ(home.dwordValue(u"XwLanguage").valueOr(0), 0x01020304u);
  // dwordValue looks at the type and swaps the bytes, so both values read as the same number.
  EXPECT_EQ(home.dwordValue(u"Big").valueOr(0), 0x01020304u);
  EXPECT_EQ(home.qwordValue(u"Stamp").valueOr(0), 0x1122334455667788ULL);
  EXPECT_EQ(home.stringValue(u"HomeDirectory").valueOr(u""), u"C:\\Vigilor \u00e9");
  EXPECT_EQ(home.stringValue(u"Path").valueOr(u""), u"%HOME%\\x");
  EXPECT_EQ(home.multiStringValue(u"List").valueOr({}), (std::vector<std::u16string>{u"a", u"bc"}));
  // The value exists but has another type. The typed readers refuse it and do not convert the text
  // to a number.
  EXPECT_EQ(home.dwordValue(u"HomeDirectory").code(), err::kInvalidData);
  EXPECT_EQ(home.stringValue(u"XwLanguage").code(), err::kInvalidData);

  // Strings are stored as UTF-16LE with their terminator, as a binary reader sees them.
  auto raw = home.value(u"List");
  ASSERT_TRUE(raw.ok());
  // Each string has its own two-byte terminator, and one more ends the list: 4 bytes for "a", 6
  // for "bc" and 2 at the end, 12 in all.
  EXPECT_EQ(raw->data, (std::vector<BYTE>{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  auto dword = home.value(u"XwLanguage");
  // 0x01020304 is stored low byte first.
  EXPECT_EQ(dword->data, (std::vector<BYTE>{4, 3, 2, 1}));
}

TEST_F(RegistryTest, NarrowCallsConvertStringData) {
  // An ANSI "5.80" of 5 bytes is stored as 10 bytes of UTF-16LE, and read back as 5 bytes.
  ASSERT_TRUE(home.setValue("Version", kRegSz, reinterpret_cast<const BYTE*>("5.80"), 5).ok());
  auto wide = home.value(u"Version");
  ASSERT_TRUE(wide.ok());
  // Four characters and the terminator are five units of two bytes.
  EXPECT_EQ(wide->data, (std::vector<BYTE>{'5', 0, '.', 0, '8', 0, '0', 0, 0, 0}));
  char text[8] = {};
  DWORD size = sizeof(text);
  ASSERT_TRUE(home.queryValue("Version", nullptr, reinterpret_cast<BYTE*>(text), &size).ok());
  // The size is that of the converted text with its terminator, not the 10 bytes in the store.
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(text, "5.80");

  // Narrow names and data are read as UTF-8, so the same value is found through a wide name, and
  // in another case.
  ASSERT_TRUE(home.setString("Caf\xc3\xa9", "\xe4\xb8\xad").ok());
  EXPECT_EQ(home.stringValue(u"CAF\u00c9").valueOr(u""), u"\u4e2d");
  EXPECT_EQ(home.stringValue(std::string_view("caf\xc3\xa9")).valueOr(""), "\xe4\xb8\xad");
  // Binary data passes unconverted.
  const BYTE bytes[3] = {0xFF, 0, 0x80};
  // The bytes are not valid UTF-8, so any conversion on the way would change them.
  ASSERT_TRUE(home.setValue("Bin", kRegBinary, bytes, 3).ok());
  EXPECT_EQ(home.value(u"Bin")->data, (std::vector<BYTE>{0xFF, 0, 0x80}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  ASSERT_TRUE(home.createSubkey(u"Engine").ok());
  auto upper = home.createSubkey(u"ENGINE");
  ASSERT_TRUE(upper.ok());
  EXPECT_FALSE(upper->created);
  // Case is also ignored outside ASCII, so the accented letters match in either case.
  ASSERT_TRUE(home.createSubkey(u"\u00c9t\u00e9").ok());
  EXPECT_TRUE(home.openSubkey(u"\u00e9T\u00c9").ok());
  // The list shows the spelling of the first creation. Opening the key as ENGINE did not rename
  // it.
  EXPECT_EQ(subkeys(home), (std::vector<std::u16string>{u"Engine", u"\u00c9t\u00e9"}));

  ASSERT_TRUE(home.setDword(u"CleanAccount", 1).ok());
  ASSERT_TRUE(home.setDword(u"Other", 1).ok());
  ASSERT_TRUE(
      home.setDword(u"CLEANACCOUNT", 2).ok());  // rewrites in place, keeps name and position
  EXPECT_EQ(valueNames(home), (std::vector<std::u16string>{u"CleanAccount", u"Other"}));
  EXPECT_EQ(home.dwordValue(u"cleanaccount").valueOr(0), 2u);
}

TEST_F(RegistryTest, EnumerationOrderHoldsWhileTheCallerDeletes) {
  for (auto name : {u"b", u"A", u"c", u"B2", u"a1"}) ASSERT_TRUE(home.createSubkey(name).ok());
  // Subkeys are sorted without regard to case. By plain character codes B2 would come before a1.
  EXPECT_EQ(subkeys(home), (std::vector<std::u16string>{u"A", u"a1", u"b", u"B2", u"c"}));
  for (auto name : {u"z", u"a", u"m"}) ASSERT_TRUE(home.setDword(name, 1).ok());
  // Values keep the order in which they were set and are not sorted.
  EXPECT_EQ(valueNames(home), (std::vector<std::u16string>{u"z", u"a", u"m"}));

  // Walk by index, deleting some: the index moves on only past a kept entry.
  DWORD index = 0;
  for (;;) {
    auto name = home.subkeyName(index);
    // Only the end code leaves the loop. Any other failure stops the test at the next line.
    if (name.code() == err::kNoMoreItems) break;
    ASSERT_TRUE(name.ok());
    if ((*name)[0] == u'a' || (*name)[0] == u'A') {
      ASSERT_TRUE(home.deleteSubkey(*name).ok());
    } else {
      ++index;
    }
  }
  EXPECT_EQ(subkeys(home), (std::vector<std::u16string>{u"b", u"B2", u"c"}));
  // z and a are both deleted at index 0, then m is kept there.
  for (index = 0;;) {
    auto entry = home.valueAt(index);
    if (entry.code() == err::kNoMoreItems) break;
    ASSERT_TRUE(entry.ok());
    if (entry->name == u"a" || entry->name == u"z") {
      ASSERT_TRUE(home.deleteValue(entry->name).ok());
    } else {
      ++index;
    }
  }
  EXPECT_EQ(valueNames(home), (std::vector<std::u16string>{u"m"}));
}

TEST_F(RegistryTest, EnumerationBufferAndEndCodes) {
  ASSERT_TRUE(home.createSubkey(u"Engine").ok());
  ASSERT_TRUE(home.setString(u"Name", u"abc").ok());

  char16_t name[8] = {};
  DWORD length = 6;  // exactly the name's length: no room for the terminator
  EXPECT_EQ(home.enumSubkey(0, name, &length).code(), err::kMoreData);
  EXPECT_EQ(length, 6u);
  // One more than the name, which is just enough for the terminator.
  length = 7;
  ASSERT_TRUE(home.enumSubkey(0, name, &length).ok());
  EXPECT_EQ(std::u16string(name), u"Engine");
  // On return the length leaves out the terminator, though the room passed in has to include it.
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(home.enumSubkey(1, name, &length).code(), err::kNoMoreItems);

  char narrow[8] = {};
  length = sizeof(narrow);
  DWORD type = 0;
  BYTE data[3] = {};
  DWORD size = sizeof(data);
  // The stored text is 8 bytes of UTF-16, but the narrow call measures its converted form, so
  // three bytes are one too few.
  EXPECT_EQ(home.enumValue(0, narrow, &length, &type, data, &size).code(), err::kMoreData);
  EXPECT_EQ(size, 4u);  // "abc" and its terminator in UTF-8
  size = 8;
  // Both counts are set again because the call before may have written to them.
  length = sizeof(narrow);
  BYTE bigger[8] = {};
  ASSERT_TRUE(home.enumValue(0, narrow, &length, &type, bigger, &size).ok());
  // The name's length leaves out the terminator, while the data size below counts it. Both happen
  // to be 4 here: "Name" without one, "abc" with one.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(narrow, "Name");
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(home.enumValue(1, narrow, &length, &type, bigger, &size).code(), err::kNoMoreItems);
}

TEST_F(RegistryTest, QueryInfoCountsAndLongest) {
  ASSERT_TRUE(home.createSubkey(u"Engine").ok());
  ASSERT_TRUE(home.createSubkey(u"VglrService").ok());
  ASSERT_TRUE(home.setString(u"HomeDirectory", u"C:\\Vigilor").ok());
  ASSERT_TRUE(home.setDword(u"XwLanguage", 1).ok());
  auto info = home.queryInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->subkeys, 2u);
  // The length of "VglrService", the longer of the two names.
  EXPECT_EQ(info->maxSubkeyNameLength, 11u);
  EXPECT_EQ(info->values, 2u);
  // The length of "HomeDirectory".
  EXPECT_EQ(info->maxValueNameLength, 13u);
  // Data is measured in bytes: "C:\Vigilor" has 10 characters, and with the terminator that is 11
  // units or 22 bytes.
  EXPECT_EQ(info->maxValueDataLength, 22u);
}

TEST_F(RegistryTest, DeletingKeys) {
  ASSERT_TRUE(home.createSubkey(u"Engine\\Task\\T_1").ok());
  ASSERT_TRUE(home.openSubkey(u"Engine\\Task\\T_1")->setDword(u"Data1", 1).ok());
  // Taken before the tree is deleted, to see later what a handle to a vanished key does.
  auto task = home.openSubkey(u"Engine\\Task");
  ASSERT_TRUE(task.ok());

  EXPECT_EQ(home.deleteSubkey(u"Engine").code(), err::kAccessDenied);  // has subkeys
  EXPECT_EQ(home.deleteSubkey(u"Missing").code(), err::kFileNotFound);
  // An empty path means the key itself, and a root cannot be deleted.
  EXPECT_EQ(RegistryKey::root(RootKey::LocalMachine).deleteSubkey(u"").code(), err::kAccessDenied);

  ASSERT_TRUE(home.deleteTree(u"Engine").ok());
  EXPECT_EQ(home.openSubkey(u"Engine").code(), err::kFileNotFound);
  // A handle to a deleted key answers "key deleted", and nothing can be written through it.
  EXPECT_EQ(task->setDword(u"x", 1).code(), err::kKeyDeleted);
  EXPECT_EQ(task->value(u"x").code(), err::kKeyDeleted);
  EXPECT_EQ(task->subkeyName(0).code(), err::kKeyDeleted);
  EXPECT_EQ(task->createSubkey(u"y").code(), err::kKeyDeleted);
  // A new key of the same name is another key.
  ASSERT_TRUE(home.createSubkey(u"Engine\\Task").ok());
  // The handle belongs to the key it was opened on, not to the path, so it does not come back to
  // life when the path does.
  EXPECT_EQ(task->queryInfo().code(), err::kKeyDeleted);

  // An empty path empties the key and keeps it; deleteSubkey("") deletes the key itself.
  auto engine = home.openSubkey(u"Engine");
  ASSERT_TRUE(engine->setDword(u"v", 1).ok());
  ASSERT_TRUE(engine->deleteTree(u"").ok());
  EXPECT_EQ(engine->queryInfo()->subkeys, 0u);
  EXPECT_EQ(engine->queryInfo()->values, 0u);
  // The key can go now because the call before left it without subkeys.
  ASSERT_TRUE(engine->deleteSubkey(u"").ok());
  EXPECT_EQ(home.openSubkey(u"Engine").code(), err::kFileNotFound);
}

// Every row under a deleted tree goes with it, whether the key has subkeys or not: the store
// holds as many keys and values afterwards as before the tree was made.
TEST_F(RegistryTest, DeletingATreeLeavesNoRowsBehind) {
  // Counts the rows over a connection of its own, since the key calls could not show rows left
  // without a parent. The order of the pair is keys, then values.
  const auto rows = [&]() -> std::pair<int, int> {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((root.path() / "data" / "registry.db").c_str(), &db), SQLITE_OK);
    // Waits up to 60 seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 60000);
    std::pair<int, int> counts{-1, -1};
    for (auto [sql, out] : {std::pair{"SELECT COUNT(*) FROM keys", &counts.first},
                            std::pair{"SELECT COUNT(*) FROM vals", &counts.second}}) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW)
        *out = sqlite3_column_int(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return counts;
  };
  // The store is not empty here: it holds at least the path that SetUp made, so counts are
  // compared with this and not with zero.
  const auto before = rows();
  struct Case {
    const char16_t* made;  // the keys made below home, each with two values
    const char16_t* path;  // deleted from home ("" empties "Tree" itself)
  };
  const Case cases[] = {
      {u"Tree", u"Tree"},           // a key without subkeys
      {u"Tree\\A\\B\\C", u"Tree"},  // a chain
      {u"Tree\\A\\B", u"Tree\\A"},  // only part of it: "Tree" stays
      {u"Tree\\A\\B", u""},         // emptied through its own handle
  };
  for (const Case& c : cases) {
    std::u16string path;
    // Goes through the path one name at a time, so that each level gets its two values. "Tree\A\B"
    // makes "Tree", then "Tree\A", then "Tree\A\B".
    for (std::u16string_view rest = c.made; !rest.empty();) {
      const std::size_t slash = rest.find(u'\\');
      path += (path.empty() ? u"" : u"\\") + std::u16string(rest.substr(0, slash));
      // Without another backslash the whole rest was the last name, and an empty rest ends the
      // loop.
      rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
      auto key = home.createSubkey(path);
      ASSERT_TRUE(key.ok());
      ASSERT_TRUE(key->key.setDword(u"one", 1).ok());
      ASSERT_TRUE(key->key.setString(u"two", u"2").ok());
    }
    // The empty path must go through Tree's own handle, because on home it would empty home
    // itself.
    if (*c.path == 0) {
      ASSERT_TRUE(home.openSubkey(u"Tree")->deleteTree(u"").ok());
      EXPECT_EQ(home.openSubkey(u"Tree")->queryInfo()->values, 0u);
    } else {
      ASSERT_TRUE(home.deleteTree(std::u16string(c.path)).ok());
      EXPECT_EQ(home.openSubkey(std::u16string(c.path)).code(), err::kFileNotFound);
    }
    (void)home.deleteTree(u"Tree");
    // By now the call above has removed what a case left of Tree. In the third case Tree\A takes 2
    // keys and 4 values with it, and the cleanup takes the last key and its 2 values.
    EXPECT_EQ(rows(), before) << platform::toUtf8(std::u16string(c.made));
  }
}

TEST_F(RegistryTest, SeveralValuesAreWrittenAndReadAsOne) {
  auto key = home.createSubkey(u"Batch");
  ASSERT_TRUE(key.ok());
  // Refers into the result in key, which has to stay in scope as long as batch is used.
  RegistryKey& batch = key->key;
  ASSERT_TRUE(batch.setDword(u"Old", 7).ok());
  // The second field marks a removal, and then the entry carries no data.
  const std::vector<RegValueChange> changes = {
      {u"Text", false, kRegSz, {'a', 0, 0, 0}},
      {u"Old", true, kRegNone, {}},
      {u"NeverThere", true, kRegNone, {}},  // removing a missing value is no failure
  };
  ASSERT_TRUE(batch.setValues(changes).ok());
  const std::u16string_view names[] = {u"text", u"Old", u"NeverThere"};
  // The outer result is about the key. Each name then has a result of its own, in the order asked,
  // so a missing value does not fail the whole call.
  auto values = batch.queryValues(names);
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[0]->data, (std::vector<BYTE>{'a', 0, 0, 0}));
  EXPECT_EQ((*values)[1].code(), err::kFileNotFound);
  EXPECT_EQ((*values)[2].code(), err::kFileNotFound);

  // A change that cannot be made leaves every other one unmade.
  const std::vector<RegValueChange> spoilt = {
      {u"Text", false, kRegSz, {'b', 0, 0, 0}},
      {std::u16string(kMaxValueNameLength + 1, u'n'), false, kRegDword, {1, 0, 0, 0}},
  };
  // The good change stands first in the list, so it would be in the store if changes were kept one
  // by one.
  EXPECT_EQ(batch.setValues(spoilt).code(), err::kInvalidParameter);
  EXPECT_EQ(batch.value(u"Text")->data, (std::vector<BYTE>{'a', 0, 0, 0}));

  ASSERT_TRUE(home.deleteTree(u"Batch").ok());
  // Here the key itself is gone, so the whole call fails, unlike for a missing value.
  EXPECT_EQ(batch.setValues(changes).code(), err::kKeyDeleted);
  EXPECT_EQ(batch.queryValues(names).code(), err::kKeyDeleted);
}

TEST_F(RegistryTest, StoreFilesAreOwnerOnly) {
  ASSERT_TRUE(home.setString(u"Password", u"!CRYPT!0123").ok());
  const auto file = LocalRegistry::defaultFile();
  EXPECT_EQ(file.parent_path(), dataDir());
  // With write-ahead logging SQLite puts new writes into the -wal file first, so it can hold the
  // same values as the main file and needs the same mode.
  for (const auto& path : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission and special bits. 0600 lets the owner
    // read and write and nobody else do anything.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
}

TEST_F(RegistryTest, ConnectReachesTheLocalStoreOrTheConnector) {
  ASSERT_TRUE(home.setDword(u"Marker", 7).ok());
  char host[256] = {};
  // One byte less than the array, so the last one stays zero and ends the string even if the name
  // fills the rest.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const std::u16string self =
      u"\\\\" + std::u16string(host, host + std::char_traits<char>::length(host));
  // Four ways to name this machine, with and without the leading backslashes. Each must reach the
  // store that holds Marker.
  for (std::u16string_view machine :
       {std::u16string_view(u""), std::u16string_view(u"\\\\localhost"),
        std::u16string_view(u"127.0.0.1"), std::u16string_view(self)}) {
    auto root = connectRegistry(machine, RootKey::LocalMachine);
    ASSERT_TRUE(root.ok()) << root.code();
    auto key = root->openSubkey(u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->dwordValue(u"Marker").valueOr(0), 7u);
  }
  // The current user's root cannot be connected to, not even on this machine.
  EXPECT_EQ(connectRegistry(u"", RootKey::CurrentUser).code(), err::kInvalidHandle);
  // No connector is set yet, so another machine cannot be reached.
  EXPECT_EQ(connectRegistry(u"\\\\other-host", RootKey::LocalMachine).code(), err::kBadNetPath);

  // Another machine is reached through the installed connector: here a second store file.
  auto otherStore = std::make_shared<LocalRegistry>(root.path() / "other.db");
  std::vector<std::u16string> asked;
  // The function holds references to otherStore and asked, so it must be taken out again before
  // they go out of scope.
  setRemoteRegistryConnector(
      [&](std::u16string_view hostName) -> Expected<std::shared_ptr<RegistryBackend>> {
        asked.emplace_back(hostName);
        return std::shared_ptr<RegistryBackend>(otherStore);
      });
  for (auto machine : {u"other-host", u"\\\\other-host"}) {
    auto remote = connectRegistry(machine, RootKey::LocalMachine);
    ASSERT_TRUE(remote.ok());
    ASSERT_TRUE(remote->createSubkey(u"SOFTWARE\\X")->key.setDword(u"Remote", 1).ok());
  }
  // An empty function removes the connector, which would otherwise stay set after this test.
  setRemoteRegistryConnector({});
  // The connector is asked once for each connection and gets the name without its leading
  // backslashes.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"other-host", u"other-host"}));
  // The writes went to the other store and left the local one alone.
  EXPECT_EQ(RegistryKey::open(RootKey::LocalMachine, u"SOFTWARE\\X").code(), err::kFileNotFound);
  EXPECT_EQ(otherStore->openKey(otherStore->rootId(RootKey::LocalMachine), u"SOFTWARE\\X").ok(),
            true);
}

}  // namespace
}  // namespace vg::platform
