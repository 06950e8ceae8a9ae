// "Select Information Server": the discovery passes, the choice from the list or by a typed name,
// the address list of a name with several addresses, and closing while a pass still runs.
#include "console/app/server_select_dialog.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "console/messages/user_prompts.h"
#include "console/tests/test_support.h"
#include "testing/qt_process_until.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;
using testing::saveScreenshot;
using testing::ScriptedPrompts;

ServerSearchServices scripted(std::shared_ptr<std::vector<DWORD>> searchTimes) {
  ServerSearchServices services;
  services.search = [searchTimes](DWORD ms) {
    searchTimes->push_back(ms);
    std::vector<DiscoveredServer> found = {{"is-one", "127.0.0.11", "is-one.lab", 5005}};
    if (searchTimes->size() >= 2) found.push_back({"IS-TWO", "127.0.0.12", "is-two.lab", 5006});
    found.push_back({"Is-One", "127.0.0.99", "dup", 5009});  // one entry per computer name
    return found;
  };
  services.resolve = [](const std::string& name) {
    if (name == "MANY") return std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    if (name == "ONE") return std::vector<std::string>{"10.0.0.7"};
    return std::vector<std::string>{};
  };
  services.closeWait = std::chrono::milliseconds(0);
  return services;
}

TEST(ServerSelectTest, TheFirstPassesShowTheAnsweringServersAndOneIsChosen) {
  auto times = std::make_shared<std::vector<DWORD>>();
  ServerSelectDialog dialog(scripted(times));
  dialog.show();
  auto* list = control<QListWidget>(&dialog, 1171);
  ASSERT_TRUE(processUntil([&] { return dialog.passesShown() >= 2; }));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("IS-ONE"));
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toUInt(), 5006u);
  EXPECT_EQ((std::vector<DWORD>(times->begin(), times->begin() + 2)),
            (std::vector<DWORD>{1000, 2000}))
      << "each pass searches a second longer";
  ASSERT_TRUE(processUntil([&] { return control<QPushButton>(&dialog, 4)->isEnabled(); }));
  dialog.refresh();
  ASSERT_TRUE(processUntil([&] { return dialog.passesShown() >= 3; }));
  EXPECT_EQ(times->at(2), 3000u);
  saveScreenshot(&dialog, "select_information_server");

  list->setCurrentRow(1);
  EXPECT_EQ(control<QLineEdit>(&dialog, 1172)->text(), QStringLiteral("IS-TWO"));
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.selection().strISAddress, "127.0.0.12");
  EXPECT_EQ(dialog.selection().strISHostName, "is-two.lab");
  EXPECT_EQ(dialog.selection().nISPort, 5006u);
}

TEST(ServerSelectTest, TypedNamesAreResolvedAndSeveralAddressesAreOffered) {
  ScriptedPrompts prompts;
  UserPrompts::setCurrent(&prompts);
  auto times = std::make_shared<std::vector<DWORD>>();
  ServerSelectDialog dialog(scripted(times));
  dialog.show();
  auto* name = control<QLineEdit>(&dialog, 1172);

  dialog.accept();
  EXPECT_EQ(prompts.texts().size(), 1) << "an empty name";
  EXPECT_TRUE(dialog.isVisible());

  // Three addresses: the list of them; Cancel keeps the selection dialog.
  name->setText(QStringLiteral("many"));
  // Focus coming into the filled list makes an entry current but chooses nothing: the typed
  // name stays.
  ASSERT_TRUE(processUntil([&] { return dialog.passesShown() >= 1; }));
  QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(control<QListWidget>(&dialog, 1171), &focusIn);
  EXPECT_EQ(name->text(), QStringLiteral("many"));
  int offered = 0;
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != QStringLiteral("11199")) return;
    ++offered;
    EXPECT_EQ(control<QListWidget>(modal, 1282)->count(), 3);
    if (offered == 1) {
      saveScreenshot(modal, "select_ip_from_the_list");
      control<QPushButton>(modal, IDCANCEL)->click();
    } else {
      control<QListWidget>(modal, 1282)->setCurrentRow(2);
      control<QPushButton>(modal, IDOK)->click();
    }
  });
  cancel.start(10);
  dialog.accept();
  EXPECT_EQ(offered, 1);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  dialog.accept();
  EXPECT_EQ(offered, 2);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.selection().strISAddress, "10.0.0.3");
  EXPECT_EQ(dialog.selection().strISHostName, "MANY");
  cancel.stop();

  ServerSelectDialog unresolved(scripted(times));
  control<QLineEdit>(&unresolved, 1172)->setText(QStringLiteral("nowhere"));
  unresolved.accept();
  EXPECT_EQ(unresolved.selection().strISAddress, "NOWHERE") << "taken as its own address";
  EXPECT_EQ(unresolved.selection().nISPort, 5000u);
  UserPrompts::setCurrent(nullptr);
}

TEST(ServerSelectTest, TheDialogMayCloseWhileAPassStillRuns) {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    bool entered = false;
  };
  auto gate = std::make_shared<Gate>();
  std::atomic<int> finished{0};
  ServerSearchServices services;
  services.closeWait = std::chrono::milliseconds(0);
  services.search = [gate, &finished](DWORD) {
    std::unique_lock lock(gate->lock);
    gate->entered = true;
    gate->opened.notify_all();
    gate->opened.wait(lock, [&] { return gate->open; });
    ++finished;
    return std::vector<DiscoveredServer>{{"LATE", "127.0.0.13", "late", 5005}};
  };
  {
    ServerSelectDialog dialog(services);
    std::unique_lock lock(gate->lock);
    gate->opened.wait(lock, [&] { return gate->entered; });
  }
  // The pass ends after the dialog went, writing only what it owns.
  {
    std::lock_guard lock(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
  ASSERT_TRUE(processUntil([&] { return finished.load() == 1; }));
}

}  // namespace
}  // namespace vg::console
