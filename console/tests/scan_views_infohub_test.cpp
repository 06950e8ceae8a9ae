// The scan views against the information server program and the scan service on one temporary
// host: a real-time Apply reaches the engine's settings store, and Scan Now over a folder that
// holds the test virus is followed by the monitor to "completed" with one detection; the active
// action list comes from the scan server's engine.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "console/channel/command_channel.h"
#include "console/files/browse_dialog.h"
#include "console/files/remote_files.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/settings/realtime_scan_view.h"
#include "console/settings/scan_actions.h"
#include "console/settings/scan_commands.h"
#include "console/settings/set_action_dialog.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/infohub_view_fixture.h"
#include "console/tests/scan_test_support.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/iot_protocol.h"
#include "filterdriver/testing/test_files.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr int kRealtimeView = 9;
constexpr int kScanNowView = 2;

platform::RegistryKey homeSubkey(std::u16string_view subkey) {
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  EXPECT_TRUE(created) << platform::toUtf8(path);
  return created ? std::move(created->key) : platform::RegistryKey();
}

class ScanViewsOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  static std::string Describe(const ScanMonitorRow& row) {
    return "state " + std::to_string(static_cast<int>(row.state)) + " image " +
           std::to_string(row.image) + " progress " + std::to_string(row.progress) + " scanned " +
           std::to_string(row.scanned) + "/" + std::to_string(row.total) + " viruses " +
           std::to_string(row.viruses) + " handle " + std::to_string(row.handle);
  }
};

TEST_F(ScanViewsOnInfoHubTest, ARealtimeApplyIsStoredByTheScanServersEngine) {
  m_window->ShowListView(kRealtimeView, 4);
  auto& view = *static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(kRealtimeView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  auto* apply = control<QPushButton>(&view, 1);
  ASSERT_FALSE(apply->isEnabled()) << "the record was read";
  // Outgoing files only.
  control<QRadioButton>(&view, 1082)->click();
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();

  auto engine = homeSubkey(u"Engine");
  std::vector<BYTE> stored(sizeof(engine::STRUCT_RealTimeConfigInfo));
  DWORD size = static_cast<DWORD>(stored.size());
  DWORD type = 0;
  ASSERT_TRUE(engine.queryValue(u"RealTimeScanCfg", &type, stored.data(), &size));
  ASSERT_EQ(size, stored.size());
  engine::STRUCT_RealTimeConfigInfo record{};
  std::memcpy(&record, stored.data(), sizeof(record));
  EXPECT_EQ(record.dwScanDirection, 2u);
}

TEST_F(ScanViewsOnInfoHubTest, ScanNowOverTheTestVirusIsFollowedToCompletedWithOneDetection) {
  // The folder to scan, out of the real-time watch: one clean file and the test virus.
  const auto folder = m_root.path() / "scan-me";
  std::filesystem::create_directories(folder);
  filterdriver::test::writeFile(folder / "clean.txt", "nothing to see");
  filterdriver::test::writeFile(folder / "eicar.com", filterdriver::test::eicarText());
  std::vector<BYTE> list(engine::targetFolderListLength(1), 0);
  auto* targets = reinterpret_cast<engine::structTargetFolderList*>(list.data());
  targets->dwTotalLength = static_cast<DWORD>(list.size());
  targets->dwTotalTargetFolderItems = 1;
  const std::u16string path = platform::toUtf16(folder.string());
  std::memcpy(targets->items[0].wszFolder, path.data(), path.size() * 2);
  targets->items[0].bIncludeSub = 1;
  // The server's target folders: the list's size, a word not used, then the list.
  const DWORD prefix[2] = {static_cast<DWORD>(list.size()), 0};
  const auto server = testing::serverRecord(m_computer);
  DWORD replyCount = 0;
  DWORD result = 0;
  ASSERT_TRUE(IOCommand(protocol::CMD_SET_SCAN_NOW_DIRECTORY, nullptr, 1, &replyCount,
                        {&server, sizeof(server)}, {prefix, sizeof(prefix)},
                        {list.data(), static_cast<DWORD>(list.size())}, {}, {}, &result, 0, 0, 0))
      << result;

  m_window->ShowListView(kScanNowView, 1);
  auto& view = *static_cast<CVGScanNow*>(m_window->rightPane()->view(kScanNowView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  control<QRadioButton>(&view, 1010)->click();  // the selected folders
  control<QPushButton>(&view, 1)->click();      // Scan Now
  ASSERT_EQ(view.monitors().size(), 1u) << m_prompts.texts().join(u'\n').toStdString();
  CScanNowMonitorDlg* monitor = view.monitors().front();
  ASSERT_EQ(monitor->model().rows().size(), 1u);
  ASSERT_TRUE(processUntil(
      [&] { return monitor->model().rows()[0].state == ScanMonitorState::Ended; }, 120000))
      << Describe(monitor->model().rows()[0]) << TraceTail();
  const ScanMonitorRow row = monitor->model().rows()[0];
  EXPECT_EQ(row.image, kMonitorImageCompleted);
  EXPECT_EQ(row.progress, 100);
  EXPECT_EQ(row.viruses, 1u) << Describe(row) << TraceTail();
  EXPECT_EQ(row.scanned, 2u);
  EXPECT_TRUE(control<QPushButton>(monitor, IDOK)->isEnabled());
}

// The console asks its information server for a scan server's active action list: the request
// reaches the scan server's engine, whose list is the filter driver's, one 32-byte entry per kind
// of detection.
TEST_F(ScanViewsOnInfoHubTest, TheActiveActionListComesFromTheScanServersEngine) {
  nodelink::structServerName target{};
  std::memcpy(target.szServerName, m_computer.data(),
              std::min(m_computer.size(), sizeof target.szServerName - 1));
  target.ServerType = 0;
  CommandRequest size;
  size.code = protocol::CMD_GET_ACTIVE_ACTION_LIST_SIZE;
  size.count = 1;
  size.in[0] = {&target, sizeof target};
  auto outcome = m_channel->execute(size);
  ASSERT_TRUE(outcome.ok) << outcome.result << TraceTail();
  EXPECT_EQ(outcome.count, filterdriver::kRemedySetEntries) << "the entries, in the Count";
  const DWORD count = outcome.count;

  std::vector<filterdriver::IotRemedyEntry> entries(filterdriver::kRemedySetEntries + 1);
  CommandRequest list;
  list.code = protocol::CMD_GET_ACTIVE_ACTION_LIST;
  list.count = 1;
  list.in[0] = {&target, sizeof target};
  list.out1 = {entries.data(), static_cast<DWORD>(entries.size() * sizeof entries[0])};
  outcome = m_channel->execute(list);
  ASSERT_TRUE(outcome.ok) << outcome.result << TraceTail();
  ASSERT_EQ(outcome.dataBytes, filterdriver::kRemedySetBytes);
  // The console reads the scan server's list as it is sent: clean, then quarantine for a virus.
  const auto shown = parseAutoVerdictList(std::as_bytes(std::span(entries)), count);
  ASSERT_EQ(shown.size(), filterdriver::kRemedySetEntries);
  EXPECT_EQ(shown[0].first, 3);
  EXPECT_EQ(shown[0].onCleanFail, 2);
  EXPECT_EQ(shown[0].virusType, "Virus");
  EXPECT_EQ(shown[1].first, 4);
  EXPECT_EQ(shown[1].virusType, "Spyware");
  EXPECT_STREQ(autoVerdictActionName(shown[0].first), "Clean");

  // Set Action offers the scan server's recommended actions: cleaning needs the backup switch,
  // the quarantine folder is asked for, the rename extension is not.
  engine::structActionInfo actions{};
  engine::structGlobalInfo global{};
  CVGSetActionDlg dialog(nullptr, kScanActionModeRealTime, {target}, actions, global);
  ASSERT_TRUE(control<QRadioButton>(&dialog, 1319)->isEnabled()) << TraceTail();
  ASSERT_EQ(dialog.autoVerdictList().size(), filterdriver::kRemedySetEntries);
  EXPECT_EQ(dialog.autoVerdictList()[1].virusType, "Spyware");
  control<QRadioButton>(&dialog, 1319)->click();
  const ActionNeeds needs = actionNeeds(true, dialog.autoVerdictList(), 0, 0, 0, 0, false);
  EXPECT_TRUE(needs.quarantine);
  EXPECT_TRUE(needs.clean);
  EXPECT_FALSE(needs.rename);
}

// The browser lists the scan server's own drives and folders through the information server, and
// its scan-now mode shows and writes back the folders the scan server's engine keeps.
TEST_F(ScanViewsOnInfoHubTest, TheBrowserListsTheScanServersDiskAndWritesItsScanFolders) {
  const auto folder = std::filesystem::canonical(m_root.path()) / "browse-me";
  std::filesystem::create_directories(folder / "first");
  std::filesystem::create_directories(folder / "second");
  filterdriver::test::writeFile(folder / "notes.txt", "x");
  const auto server = testing::serverRecord(m_computer);
  std::vector<RemoteDrive> drives;
  ASSERT_EQ(listRemoteDrives(server, drives), 0u) << TraceTail();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0].root, u"/");
  const std::u16string path = platform::toUtf16(folder.string());
  std::vector<RemoteEntry> entries;
  ASSERT_EQ(listRemoteFolder(server, path, false, entries), 0u) << TraceTail();
  std::vector<std::u16string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"second"}));
  ASSERT_EQ(listRemoteFolder(server, path, true, entries), 0u);
  EXPECT_EQ(entries.size(), 3u);

  const std::u16string first = remoteChildPath(path, u"first");
  ASSERT_EQ(setScanNowFolders(server, folderRecords({{first, true}})), 0u) << TraceTail();
  testing::whenDialog("214", [&](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    // The ticked folder is shown below its drive, its parents listed on the way.
    QTreeWidgetItem* found = nullptr;
    const QString wanted = QString::fromStdString(folder.string());
    std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* item, QString at) {
      if (at == wanted + QStringLiteral("/first")) found = item;
      for (int i = 0; i < item->childCount(); ++i)
        walk(item->child(i), (at.endsWith(u'/') ? at : at + u'/') + item->child(i)->text(0));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      walk(tree->topLevelItem(i), tree->topLevelItem(i)->text(0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->checkState(0), Qt::Checked);
    found->parent()->child(1)->setCheckState(0, Qt::Checked);  // "second" as well
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg dialog(nullptr, kBrowseScanNow);
  dialog.SetServers({server});
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  std::vector<engine::structTargetFolderItem> stored;
  ASSERT_EQ(getScanNowFolders(server, stored), 0u);
  std::vector<std::u16string> paths;
  for (const BrowsePath& entry : pathsOf(stored)) paths.push_back(entry.path);
  // Both subfolders ticked make their parent whole when it was ticked; it was not, so each stays.
  EXPECT_EQ(paths, (std::vector<std::u16string>{first, remoteChildPath(path, u"second")}));
}

// Set Action's Apply reaches the scan server: the actions of both kinds of scan, the don't-scan
// words and the folder part, each read back through the information server.
TEST_F(ScanViewsOnInfoHubTest, SetActionIsStoredByTheScanServer) {
  const auto server = testing::serverRecord(m_computer);
  engine::STRUCT_RealTimeConfigInfoEx before{};
  ASSERT_EQ(getRealtimeRecord(server, before), 0u) << TraceTail();
  engine::structActionInfo actions = before.structRealTimeConfigInfo.structActionInfo;
  engine::structGlobalInfo global = before.structRealTimeConfigInfo.structGlobalInfo;
  CVGSetActionDlg dialog(nullptr, kScanActionModeRealTime, {server}, actions, global);
  control<QComboBox>(&dialog, 1141)->setCurrentIndex(kIndexQuarantine);
  control<QComboBox>(&dialog, 1144)->setCurrentIndex(kIndexDelete);
  control<QCheckBox>(&dialog, 1098)->setChecked(true);
  control<QCheckBox>(&dialog, 1288)->setChecked(true);
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();

  engine::STRUCT_RealTimeConfigInfoEx realtime{};
  ASSERT_EQ(getRealtimeRecord(server, realtime), 0u);
  EXPECT_EQ(realtime.structRealTimeConfigInfo.structActionInfo.dwActionForFile, 5u);
  EXPECT_EQ(realtime.structRealTimeConfigInfo.structActionInfo.dwActionForMacro, 1u);
  engine::STRUCT_NewVirusScanDirectorEx manual{};
  ASSERT_EQ(getScanNowRecord(server, manual), 0u);
  EXPECT_EQ(manual.structActionInfo.dwActionForFile, 5u);
  DWORD flags[2] = {0, 0};
  ASSERT_EQ(getDontScanFolderFlags(server, flags), 0u);
  EXPECT_EQ(flags[0], 1u);
  // The rename field carries the switches as the folder walk reads them: backup 0, quarantine 1.
  const char* words = realtime.structRealTimeConfigInfo.structGlobalInfo.sRenameActionExtentionName;
  EXPECT_EQ(std::string(words, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(std::memcmp(
                words + 4,
                before.structRealTimeConfigInfo.structGlobalInfo.sRenameActionExtentionName + 4, 4),
            0);
}

}  // namespace
}  // namespace vg::console
