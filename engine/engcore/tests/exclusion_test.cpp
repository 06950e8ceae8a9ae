// The exclusion, deny-write and disabled-signature lists: their stored form and byte lengths, the
// pushes after every change, and the replay at start-up.
#include <sys/fsuid.h>

#include <cstring>
#include <functional>
#include <thread>

#include "engine/engcore/detail/exception_key.h"
#include "engine/engcore/detail/exclusion_lists.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "platform/registry/registry.h"

namespace vg::engine::testing {
namespace {

// These tests follow a list entry from an ENG_ call into the registry and on to the driver, which
// runs in this process. They look at three places: the stored bytes and byte length, the request
// lines the driver logged, and the driver's own decision on a path or a scan. The channel has to
// be open before any list changes, so set-up opens it after the base fixture has started the
// driver. Opening it also skips the requests made so far, and tests skip again before each step
// whose pushes they count.
class ExclusionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    openChannel();
  }
  platform::RegistryKey exceptionKey() {
    auto key = openExceptionKey();
    EXPECT_TRUE(key);
    return *key;
  }
  // A missing value gives the single byte 0xFF, so it cannot be mistaken for a value that is
  // present but empty, which is what a list holds after its last entry is deleted.
  std::vector<BYTE> stored(std::u16string_view value) {
    auto data = exceptionKey().value(value);
    return data ? data->data : std::vector<BYTE>{0xFF};
  }
  DWORD storedLength(std::u16string_view value) {
    // A missing length reads as 0xFFFFFFFF, which keeps it apart from the 0 stored for an emptied
    // list.
    return exceptionKey().dwordValue(value).valueOr(0xFFFFFFFF);
  }
  // Writes each character as two bytes, low byte first, as the registry value holds them: '/'
  // becomes 2F 00.
  static std::vector<BYTE> bytesOf(std::u16string_view text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
  }
};

// One row describes a list kind completely, so a single test body can run over all of them. The
// two sample entries must keep their lengths of seven and three characters, because the expected
// byte counts are worked out from them.
struct ListKind {
  ExceptionType type;
  BOOL (*add)(const WCHAR*);
  BOOL (*get)(DWORD, WCHAR*);
  BOOL (*remove)(const WCHAR*);
  BOOL (*removeAll)();
  const char16_t* listValue;
  const char16_t* lengthValue;
  const char* request;  // its log line's start
  const char16_t* first;   // seven characters
  const char16_t* second;  // three characters
  const char* emptyPush;   // the request that empties the driver's list
};

// The rows differ in how an empty list is pushed: the three path lists send a request without
// input, while the extension list sends two bytes.
const ListKind kLists[] = {
    {ExceptionType::Folder, ENG_AddVirusScanExceptionFolder, ENG_GetVirusScanExceptionFolder,
     ENG_DeleteVirusScanExceptionFolder, ENG_DeleteAllVirusScanExceptionFolder, u"Folder",
     u"FolderTotalLength", "fn=0x106", u"/srv/ab", u"/xy", "fn=0x106 -> 0"},
    {ExceptionType::File, ENG_AddVirusScanExceptionFile, ENG_GetVirusScanExceptionFile,
     ENG_DeleteVirusScanExceptionFile, ENG_DeleteAllVirusScanExceptionFile, u"File",
     u"FileTotalLength", "fn=0x107", u"/srv/a1", u"/b2", "fn=0x107 -> 0"},
    {ExceptionType::DenyWriteFolder, ENG_AddNotAllowToWriteFolder, ENG_GetNotAllowToWriteFolder,
     ENG_DeleteNotAllowToWriteFolder, ENG_DeleteAllNotAllowToWriteFolder,
     u"NotAllowToWriteFolder", u"NotAllowToWriteFolderTotalLength", "fn=0x108", u"/dw/abc",
     u"/dw", "fn=0x108 -> 0"},
    {ExceptionType::Extension, ENG_AddVirusScanExceptionExtension,
     ENG_GetVirusScanExceptionExtension, ENG_DeleteVirusScanExceptionExtension,
     ENG_DeleteAllVirusScanExceptionExtension, u"Extension", u"ExtensionTotalLength", "fn=0x16E",
     u".BACKUP", u".TM", "fn=0x16E in=<2 bytes> -> 0"},
};

// An entry takes two bytes per character plus two for its zero, and the list ends with two more.
// Seven characters give 16 + 2 = 18, three more characters add 8 for 26, and deleting the first
// entry takes 16 off and leaves 10. Deleting the last entry gives 0 and not 2, as an empty list
// has no final zero either.
TEST_F(ExclusionTest, ListsKeepTheirByteLengthsThroughAddsAndDeletes) {
  for (const auto& list : kLists) {
    SCOPED_TRACE(platform::toUtf8(list.listValue));
    // Keeps only the lines of this list's own request, so other traffic to the driver does not
    // disturb the counts. It reads the log again on each call, starting from the last skip.
    auto requestsOfList = [&] {
      std::vector<std::string> seen;
      for (const auto& line : requests()) {
        if (line.rfind(list.request, 0) == 0) seen.push_back(line);
      }
      return seen;
    };
    EXPECT_FALSE(list.remove(list.first)) << "nothing to delete yet";
    EXPECT_FALSE(list.removeAll());

    // The skip comes after the refused deletes, so the one push counted below belongs to the add.
    skipRequests();
    ASSERT_TRUE(list.add(list.first)) << lastError();
    EXPECT_EQ(storedLength(list.lengthValue), 18u) << "7 characters, a zero, a final zero";
    EXPECT_EQ(stored(list.listValue), bytesOf(std::u16string(list.first) + u'\0' + u'\0'));
    EXPECT_EQ(requestsOfList().size(), 1u) << "the list is pushed";

    ASSERT_TRUE(list.add(list.second));
    EXPECT_EQ(storedLength(list.lengthValue), 26u) << "a 3-character entry adds 8 bytes";
    skipRequests();
    ASSERT_TRUE(list.add(list.first)) << "an entry already there";
    EXPECT_EQ(storedLength(list.lengthValue), 26u);
    EXPECT_TRUE(requestsOfList().empty()) << "nothing written, nothing pushed";
    EXPECT_FALSE(list.add(u""));

    WCHAR item[kExceptionItemChars];
    // Positions count from 1, so 0 is refused, and so is 3 in a list of two. Callers can step
    // upwards until the first failure to read the whole list.
    EXPECT_FALSE(list.get(0, item));
    ASSERT_TRUE(list.get(1, item));
    EXPECT_EQ(std::u16string(item), list.first);
    ASSERT_TRUE(list.get(2, item));
    EXPECT_EQ(std::u16string(item), list.second);
    EXPECT_FALSE(list.get(3, item));

    EXPECT_FALSE(list.remove(u"/not/there"));
    ASSERT_TRUE(list.remove(list.first));
    EXPECT_EQ(storedLength(list.lengthValue), 10u);
    // After a delete the later entries move up: the second entry is now at position 1. Code that
    // deletes while it steps through positions has to allow for this.
    ASSERT_TRUE(list.get(1, item));
    EXPECT_EQ(std::u16string(item), list.second);
    skipRequests();
    ASSERT_TRUE(list.remove(list.second)) << "the only entry";
    EXPECT_EQ(storedLength(list.lengthValue), 0u);
    EXPECT_TRUE(stored(list.listValue).empty()) << "an empty value";
    // Emptying the list must still reach the driver, or it would go on excluding the deleted
    // entry.
    const auto pushed = requestsOfList();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], list.emptyPush);
    EXPECT_FALSE(list.remove(list.second));

    // The list is filled with two entries again because removeAll fails on an empty one, as
    // checked at the top of the loop.
    ASSERT_TRUE(list.add(list.first));
    ASSERT_TRUE(list.add(list.second));
    ASSERT_TRUE(list.removeAll());
    EXPECT_EQ(storedLength(list.lengthValue), 0u);
  }
}

// The driver gets the extensions run together without a separator; the leading dot of each marks
// where it starts. Each push carries the full list and not just the change, so the second add
// sends .TMP as well.
TEST_F(ExclusionTest, ExtensionsReachTheDriverAsOneText) {
  ASSERT_TRUE(ENG_AddVirusScanExceptionExtension(u".TMP"));
  skipRequests();
  ASSERT_TRUE(ENG_AddVirusScanExceptionExtension(u".LOG"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"fn=0x16E in=\".TMP.LOG\" -> 0"}));
  skipRequests();
  // Start-up must send the same text as the add did, since a new driver knows nothing of the
  // stored list.
  exceptionStartUp();
  EXPECT_EQ(requests(), (std::vector<std::string>{"fn=0x16E in=\".TMP.LOG\" -> 0"}));
  skipRequests();
  ASSERT_TRUE(ENG_DeleteVirusScanExceptionExtension(u".TMP"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"fn=0x16E in=\".LOG\" -> 0"}));
  // The driver matches them on every open, without regard to case.
  EXPECT_FALSE(m_core->selectsForRealtime("/data/app.log"));
  // The deleted extension is scanned again, which shows that a push replaces the driver's list and
  // does not add to it.
  EXPECT_TRUE(m_core->selectsForRealtime("/data/app.tmp"));
}

TEST_F(ExclusionTest, EntriesAreKeptAsGivenAndSentCanonical) {
  const std::u16string trailing = u"/srv/tmp/";
  ASSERT_TRUE(ENG_AddVirusScanExceptionFolder(trailing.c_str()));
  // Nine characters, counting the trailing separator, give (9 + 1) * 2 + 2 = 22; with the
  // separator removed it would be 20.
  EXPECT_EQ(storedLength(u"FolderTotalLength"), 22u) << "no trailing separator removed";
  ASSERT_TRUE(ENG_AddVirusScanExceptionFolder(u"/srv//data/./old/../cache"));
  ASSERT_TRUE(ENG_AddVirusScanExceptionFolder(u"relative/folder"));
  WCHAR item[kExceptionItemChars];
  ASSERT_TRUE(ENG_GetVirusScanExceptionFolder(2, item));
  // The reader gives back the text as it was typed, although the driver works with
  // /srv/data/cache.
  EXPECT_EQ(std::u16string(item), u"/srv//data/./old/../cache");
  // In the driver: the canonical form; a trailing separator matches nothing below it; a relative
  // path is left out.
  EXPECT_FALSE(m_core->selectsForRealtime("/srv/data/cache/x.doc"));
  EXPECT_FALSE(m_core->selectsForRealtime("/srv/data/cache"));
  // A folder matches only whole path parts, so /srv/data/cache does not cover its neighbour
  // cachex.
  EXPECT_TRUE(m_core->selectsForRealtime("/srv/data/cachex/x.doc"));
  EXPECT_TRUE(m_core->selectsForRealtime("/srv/tmp/x.doc"));
  EXPECT_TRUE(m_core->selectsForRealtime("/srv/tmp"));
}

// The list is written straight to the registry, as the add call would not store a wrong length.
TEST_F(ExclusionTest, EveryEntryOfALongListReachesTheDriver) {
  // Entries after a folder that does not exist here (no short form) and after a stored length
  // that is too short are kept and pushed all the same.
  const std::filesystem::path present = m_root.path() / "present";
  std::filesystem::create_directories(present);
  const std::vector<std::u16string> entries = {present.u16string(), u"/no/such/folder",
                                               u"/srv/third"};
  std::u16string list;
  for (const auto& entry : entries) list += entry + u'\0';
  list += u'\0';
  auto key = exceptionKey();
  // The bytes are complete and only the length is wrong: 4 bytes would cover just two characters
  // of the first entry.
  ASSERT_TRUE(key.setBinary(u"Folder", bytesOf(list)));
  ASSERT_TRUE(key.setDword(u"FolderTotalLength", 4));
  ASSERT_TRUE(ENG_AddVirusScanExceptionFolder(u"/srv/fourth"));
  // The new length is built from the real data and not from the stored 4. The old list already
  // counts its final zero, so the new entry adds its 11 characters and one zero, 24 bytes in all.
  EXPECT_EQ(storedLength(u"FolderTotalLength"),
            static_cast<DWORD>(bytesOf(list).size() + 2 * 11 + 2));
  for (const char* path :
       {"/no/such/folder/a.exe", "/srv/third/a.exe", "/srv/fourth/a.exe"}) {
    EXPECT_FALSE(m_core->selectsForRealtime(path)) << path;
  }
  // The folder that exists is checked too, so entries with and without a folder on disk are both
  // shown to reach the driver.
  EXPECT_FALSE(m_core->selectsForRealtime((present / "a.exe").string()));
  // A folder that is not in the list must still be scanned; without this check, a driver that
  // excluded everything would pass.
  EXPECT_TRUE(m_core->selectsForRealtime("/srv/fifth/a.exe"));
}

// The flag and the text are stored apart. With flag 0 the text is stored and pushed; with flag 1
// the driver gets "*" and the text argument is not stored, so .EXE appears nowhere.
TEST_F(ExclusionTest, DeniedWriteExtensions) {
  DWORD all = 7;
  WCHAR text[kDeniedWriteExtensionChars];
  EXPECT_FALSE(ENG_GetNotAllowToWriteExtList(&all, text)) << "nothing stored";

  skipRequests();
  ASSERT_TRUE(ENG_SetNotAllowToWriteExtList(0, u".DOC.XLS"));
  ASSERT_TRUE(ENG_SetNotAllowToWriteExtList(1, u".EXE"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"fn=0x163 in=\".DOC.XLS\" -> 0",
                                                  "fn=0x163 in=\"*\" -> 0"}));
  ASSERT_TRUE(ENG_GetNotAllowToWriteExtList(&all, text));
  EXPECT_EQ(all, 1u);
  EXPECT_EQ(std::u16string(text), u".DOC.XLS") << "the flag keeps the stored text";

  // A text longer than the reader takes would be stored and never replayed.
  const std::u16string tooLong(257, u'X');
  // The refusal has to come before anything is stored, which the last read of this test confirms
  // by finding .DOC.XLS unchanged.
  EXPECT_FALSE(ENG_SetNotAllowToWriteExtList(0, tooLong.c_str()));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(ENG_SetNotAllowToWriteExtList(0, nullptr));
  ASSERT_TRUE(ENG_GetNotAllowToWriteExtList(&all, text));
  EXPECT_EQ(std::u16string(text), u".DOC.XLS");
}

TEST_F(ExclusionTest, DisabledSignaturesAreSwitchedOffInTheDriver) {
  const auto eicar = m_root.path() / "eicar.com";
  fd::test::writeFile(eicar, fd::test::eicarText());
  // The scan goes to the driver directly and returns a positive value for a find and 0 for none,
  // so each call shows whether the signature is on at that moment.
  auto scan = [&] { return IOT_ScanAFile(0, eicar.u16string().c_str(), -1); };
  ASSERT_GT(scan(), 0) << "found while enabled";

  // The item starts zeroed because all its bytes are compared later, including those behind the
  // name's end.
  structDetectableVirusInfo item{};
  std::strcpy(item.sVirusName, "Vigilor.Test.EICAR");
  item.dwVirusNumber = 4;
  ASSERT_TRUE(ENG_SetExceptionVirusPatternList(&item, 1)) << lastError();
  EXPECT_EQ(scan(), 0) << "switched off";
  DWORD count = 0;
  ASSERT_TRUE(ENG_GetExceptionVirusPatternListNumber(&count));
  EXPECT_EQ(count, 1u);
  structDetectableVirusInfo back{};
  // The second argument is the number of items the buffer can hold; with one item stored, 0 is too
  // few and the call fails.
  EXPECT_FALSE(ENG_GetExceptionVirusPatternList(&back, 0)) << "no room for the stored item";
  ASSERT_TRUE(ENG_GetExceptionVirusPatternList(&back, 1));
  EXPECT_EQ(std::memcmp(&back, &item, sizeof(item)), 0);

  // A name the driver does not know: nothing stored, the old list stays.
  structDetectableVirusInfo unknown{};
  std::strcpy(unknown.sVirusName, "No.Such.Virus");
  EXPECT_FALSE(ENG_SetExceptionVirusPatternList(&unknown, 1));
  // The refused list must not replace the old one, not even in part, so the earlier name is still
  // read back.
  ASSERT_TRUE(ENG_GetExceptionVirusPatternList(&back, 1));
  EXPECT_EQ(std::string(back.sVirusName), "Vigilor.Test.EICAR");

  // A null pointer is accepted together with a count of 0; this is how the list is cleared.
  ASSERT_TRUE(ENG_SetExceptionVirusPatternList(nullptr, 0)) << "an empty list";
  EXPECT_GT(scan(), 0) << "switched on again";
  ASSERT_TRUE(ENG_GetExceptionVirusPatternListNumber(&count));
  EXPECT_EQ(count, 0u);
}

// One entry goes into each list before start-up runs, so each replay shows up in the request log
// and the order can be compared as a whole.
TEST_F(ExclusionTest, StartUpAddsFoldersFoundAndReplaysEveryList) {
  // The database server's folders: those that exist are added.
  const std::filesystem::path sql = m_root.path() / "sql";
  // Only two of the server's folders are created, so the missing Log folder shows that start-up
  // checks the disk before it adds one.
  std::filesystem::create_directories(sql / "Data");
  std::filesystem::create_directories(sql / "Backup");
  auto setup = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::u16string_view(u"SOFTWARE\\Microsoft\\MSSQLServer\\Setup"));
  ASSERT_TRUE(setup);
  ASSERT_TRUE(setup->key.setString(u"SQLPath", sql.u16string()));

  ASSERT_TRUE(ENG_AddVirusScanExceptionFile(u"/srv/skip.dat"));
  ASSERT_TRUE(ENG_AddNotAllowToWriteFolder(u"/srv/locked"));
  ASSERT_TRUE(ENG_AddVirusScanExceptionExtension(u".TMP"));
  ASSERT_TRUE(ENG_SetNotAllowToWriteExtList(0, u".EXE"));
  structDetectableVirusInfo item{};
  // Only the name is filled in and the number stays 0, so the name alone is enough for the list to
  // be accepted.
  std::strcpy(item.sVirusName, "Vigilor.Test.EICAR");
  ASSERT_TRUE(ENG_SetExceptionVirusPatternList(&item, 1));

  skipRequests();
  exceptionStartUp();
  std::vector<std::string> seen;
  // The line is cut at its first space, which leaves just the request code; inputs hold temporary
  // paths that change from run to run.
  for (const auto& line : requests()) seen.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> expected = {
      "fn=0x106", "fn=0x106",  // the two database folders, one by one
      "fn=0x106", "fn=0x107", "fn=0x16E", "fn=0x108", "fn=0x163",
      "fn=0x17A", "fn=0x164", "fn=0x164",  // re-enabled…
      "fn=0x17A", "fn=0x164", "fn=0x164",  // …and disabled again
  };
  // Folder requests appear three times: one push for each database folder as it is added, then the
  // replay of the whole folder list. The signature requests come in two rounds, because the stored
  // signatures are switched on before they are switched off again.
  EXPECT_EQ(seen, expected) << joined(requests());
  WCHAR folder[kExceptionItemChars];
  ASSERT_TRUE(ENG_GetVirusScanExceptionFolder(1, folder));
  EXPECT_EQ(std::u16string(folder), (sql / "Data").u16string());
  ASSERT_TRUE(ENG_GetVirusScanExceptionFolder(2, folder));
  EXPECT_EQ(std::u16string(folder), (sql / "Backup").u16string());
  EXPECT_FALSE(ENG_GetVirusScanExceptionFolder(3, folder)) << "no Log folder there";

  skipRequests();
  exceptionStartUp();
  // The second start-up finds both folders already in the list, so position 3 stays empty; without
  // that check the list would grow with each start.
  EXPECT_FALSE(ENG_GetVirusScanExceptionFolder(3, folder)) << "added once only";
}

TEST_F(ExclusionTest, FoldersBehindDeniedAccessAreNotAddedAutomatically) {
  const auto closed = m_root.path() / "closed";
  std::filesystem::create_directories(closed / "inner");
  // With rights for the owner only, another account cannot pass through this folder, so it cannot
  // reach the inner one either.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  struct Case {
    std::filesystem::path path;
    // Only the folder behind the closed one is refused. A path that does not exist is accepted, so
    // being absent and being denied are treated differently.
    bool accepted;
  } cases[] = {{closed / "inner", false}, {"/tmp", true}, {"/no/such/folder", true}};
  for (const auto& c : cases) {
    // The short-lived thread alone takes on the other account, so the rest of the test keeps its
    // rights. The join below makes its result safe to read here. Changing to an unrelated account
    // takes a privileged process.
    bool accepted = false;
    // As an account without rights on the folder: file access is checked per thread.
    std::thread([&] {
      ::setfsuid(65534);
      accepted = filterExclusionList(c.path.u16string());
      ::setfsuid(0);
    }).join();
    EXPECT_EQ(accepted, c.accepted) << c.path;
  }
  // An empty path is accepted too; this call runs with the test's own rights.
  EXPECT_TRUE(filterExclusionList(u""));
}

}  // namespace
}  // namespace vg::engine::testing
