// The information-server selection with its discovery thread.
#include "console/app/server_select_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/logon/dialog_layout.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "nodelink/node_link.h"

namespace vg::console {
namespace {

// Lets the user pick an information server from a discovery list or by typing a name. A detached
// thread runs search passes and merges the answers into a shared Search object under its lock; a
// timer on the dialog's thread copies them into the list, so widgets are touched from that thread
// only. On OK, accept turns the name into a full server record, taken from the discovered entry if
// there is one and otherwise by resolving the name. The Search object is held by shared pointer on
// both sides, which lets the thread outlive the dialog.
constexpr int kHelpSelectServer = 82;
constexpr DWORD kInitialPort = 5000;
constexpr DWORD kSearchStepMs = 1000;
constexpr int kPollMs = 50;

QString upper(const QString& text) { return text.toUpper(); }

}  // namespace

ServerSearchServices ServerSearchServices::defaults() {
  ServerSearchServices services;
  services.search = [](DWORD searchMs) {
    std::vector<DiscoveredServer> found;
    if (!DUDU_SearchForAgent(searchMs, 0, 0)) return found;
    // The results are read by rising index until the call reports that there is no further entry.
    for (int index = 0;; ++index) {
      char name[261] = {};
      char host[261] = {};
      char address[261] = {};
      DWORD port = 0;
      if (!DUDU_GetSearchForAgentInfo(index, name, sizeof(name), host, sizeof(host), address,
                                      sizeof(address), &port)) {
        break;
      }
      found.push_back({name, address, host, port});
    }
    return found;
  };
  services.resolve = [](const std::string& name) {
    std::vector<std::string> addresses;
    char list[80] = {};
    DWORD count = 0;
    if (DUDU_GetComputerIP(name.c_str(), list, &count) != 0) return addresses;
    // The list holds fixed slots of 16 bytes, so address 2 starts at byte 32. The buffer of 80
    // bytes has room for five, hence the second bound on the count.
    for (DWORD i = 0; i < count && i < 5; ++i) {
      addresses.emplace_back(list + i * 16, ::strnlen(list + i * 16, 16));
    }
    return addresses;
  };
  return services;
}

// What the search thread and the dialog share; the thread owns a reference, so nothing it
// writes goes away under it.
struct ServerSelectDialog::Search {
  std::mutex lock;
  std::condition_variable changed;
  // Starts as true so that the first pass runs without a press of the refresh button.
  bool trigger = true;
  bool closing = false;
  bool busy = false;
  // Finished passes, including those that found nothing; showResults compares it with the count it
  // last showed.
  int passes = 0;
  std::vector<DiscoveredServer> collected;  // one per computer name, upper-cased
};

ServerSelectDialog::ServerSelectDialog(ServerSearchServices services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_search(std::make_shared<Search>()) {
  setObjectName(QStringLiteral("177"));
  // Only the text before the first line break of the string serves as title, with a fixed title
  // when that is empty.
  setWindowTitle(resString(32833).section(QLatin1Char('\n'), 0, 0).isEmpty()
                     ? tr("Select Information Server")
                     : resString(32833).section(QLatin1Char('\n'), 0, 0));
  auto* layout = new QVBoxLayout(this);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1171"));
  layout->addWidget(new QLabel(tr("Information Servers found on the network:"), this));
  layout->addWidget(m_list, 1);
  auto* form = new QFormLayout();
  m_name = addField(form, this, tr("Information Server &name or address:"), 1172);
  layout->addLayout(form);
  m_refresh = new QPushButton(tr("&Refresh"), this);
  m_refresh->setObjectName(QStringLiteral("4"));
  layout->addWidget(m_refresh, 0, Qt::AlignLeft);
  QPushButton* ok = addButtonRow(layout, this, kHelpSelectServer);
  // accept is virtual, so this connection reaches the override below, which can refuse to close
  // the dialog.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_refresh, &QPushButton::clicked, this, &ServerSelectDialog::refresh);
  // A chosen entry fills the name; focus coming back to the list (after a message or the address
  // list) makes its first entry current without choosing it, and must not replace a typed name.
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
    if (QListWidgetItem* item = m_list->currentItem(); item && item->isSelected()) {
      m_name->setText(item->text());
    }
  });
  connect(m_list, &QListWidget::itemDoubleClicked, this, &ServerSelectDialog::accept);
  setMinimumWidth(380);

  m_poll = new QTimer(this);
  connect(m_poll, &QTimer::timeout, this, &ServerSelectDialog::showResults);
  // Polling keeps the search thread free of calls into the dialog, which may be gone by the time a
  // pass ends.
  m_poll->start(kPollMs);
  m_refresh->setEnabled(false);

  // The thread captures the shared state and a copy of the search function, not the dialog itself.
  // Keep it that way: it is detached and may still run after the destructor.
  std::thread([search = m_search, find = m_services.search] {
    for (int pass = 0;; ++pass) {
      {
        std::unique_lock lock(search->lock);
        // Closing is tested after the wait and before the trigger, so a dialog closed with a pass
        // pending starts no further search.
        search->changed.wait(lock, [&] { return search->trigger || search->closing; });
        if (search->closing) break;
        search->trigger = false;
        // Set under the same lock that clears the trigger, so showResults cannot see an idle
        // moment between the two.
        search->busy = true;
      }
      // Runs without the lock, since a pass can take seconds. The time grows with each pass: pass
      // 0 waits 1000 ms, pass 2 waits 3000 ms.
      const auto found =
          find ? find(kSearchStepMs * static_cast<DWORD>(pass + 1)) : std::vector<DiscoveredServer>{};
      std::lock_guard lock(search->lock);
      for (DiscoveredServer server : found) {
        // Upper-casing comes before the duplicate test, so "srv1" and "SRV1" become one entry. The
        // first answer for a name keeps its address and port; later ones are dropped.
        server.name = QString::fromStdString(server.name).toUpper().toStdString();
        const bool known = std::any_of(search->collected.begin(), search->collected.end(),
                                       [&](const auto& each) { return each.name == server.name; });
        if (!known && !server.name.empty()) search->collected.push_back(std::move(server));
      }
      ++search->passes;
      // The first pass is followed at once by a second.
      if (pass == 0) search->trigger = true;
      search->busy = false;
      search->changed.notify_all();
    }
    std::lock_guard lock(search->lock);
    search->busy = false;
    search->changed.notify_all();
  }).detach();
}

ServerSelectDialog::~ServerSelectDialog() {
  std::unique_lock lock(m_search->lock);
  // Set under the lock so that the thread cannot miss it between testing its condition and going
  // to sleep.
  m_search->closing = true;
  m_search->changed.notify_all();
  // A pass under way ends on its own; the dialog waits a little for it, never without bound.
  (void)m_search->changed.wait_for(lock, m_services.closeWait, [&] { return !m_search->busy; });
}

void ServerSelectDialog::refresh() {
  std::lock_guard lock(m_search->lock);
  // A press during a pass is dropped, not queued.
  if (m_search->busy) return;
  m_search->trigger = true;
  m_search->changed.notify_all();
}

void ServerSelectDialog::showResults() {
  std::vector<DiscoveredServer> collected;
  int passes = 0;
  bool busy = false;
  {
    std::lock_guard lock(m_search->lock);
    collected = m_search->collected;
    passes = m_search->passes;
    // A pending trigger counts as busy, which keeps the refresh button disabled between the first
    // pass and the second.
    busy = m_search->busy || m_search->trigger;
  }
  m_refresh->setEnabled(!busy);
  // The list is rebuilt only after another pass has finished, not on each timer tick.
  if (passes == m_passesShown) return;
  m_passesShown = passes;
  const QString current = m_list->currentItem() ? m_list->currentItem()->text() : QString();
  // Clearing and reselecting would otherwise fire itemSelectionChanged and overwrite a name the
  // user is typing.
  m_list->blockSignals(true);
  m_list->clear();
  for (const DiscoveredServer& server : collected) {
    auto* item = new QListWidgetItem(QString::fromStdString(server.name), m_list);
    item->setData(Qt::UserRole, static_cast<uint>(server.port));
    if (item->text() == current) m_list->setCurrentItem(item);
  }
  m_list->blockSignals(false);
}

void ServerSelectDialog::accept() {
  // Collected names are upper case, so the typed one is brought to the same form.
  const QString typed = upper(m_name->text().trimmed());
  if (typed.isEmpty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    return;
  }
  InformationServer server;
  server.strISName = typed.toStdString();
  server.nISPort = kInitialPort;
  std::optional<DiscoveredServer> known;
  // Only names already shown in the list count as discovered; the full record then comes from the
  // shared collection, which needs the lock. MatchFixedString ignores case.
  if (!m_list->findItems(typed, Qt::MatchFixedString).isEmpty()) {
    std::lock_guard lock(m_search->lock);
    for (const auto& each : m_search->collected) {
      if (QString::fromStdString(each.name).compare(typed, Qt::CaseInsensitive) == 0) known = each;
    }
  }
  if (known) {
    server.strISAddress = known->address;
    server.strISHostName = known->hostName;
    server.nISPort = known->port;
  } else {
    // An undiscovered name is resolved here, on the dialog's own thread, and keeps the initial
    // port 5000.
    const std::vector<std::string> addresses =
        m_services.resolve ? m_services.resolve(server.strISName) : std::vector<std::string>{};
    if (addresses.empty()) {
      // With no address found, the typed text itself serves as the address, which also covers a
      // typed IP address that the lookup does not return.
      server.strISAddress = server.strISName;
    } else if (addresses.size() == 1) {
      server.strISAddress = addresses.front();
    } else {
      const std::optional<int> chosen = selectAddress(this, typed, addresses);
      if (!chosen) return;  // the dialog stays
      server.strISAddress = addresses[static_cast<std::size_t>(*chosen)];
    }
    server.strISHostName = server.strISName;
  }
  // Stored only once every step has succeeded; the early returns leave the previous selection
  // unchanged.
  m_selection = server;
  QDialog::accept();
}

std::optional<int> selectAddress(QWidget* parent, const QString& name,
                                 const std::vector<std::string>& addresses) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("11199"));
  dialog.setWindowTitle(QDialog::tr("Select IP from the list"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(name, &dialog);
  label->setObjectName(QStringLiteral("1180"));
  layout->addWidget(label);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("1282"));
  for (const std::string& address : addresses) list->addItem(QString::fromStdString(address));
  list->setCurrentRow(0);
  layout->addWidget(list);
  QPushButton* ok = addButtonRow(layout, &dialog);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Both a cancelled dialog and a list without a current row give no index, so a returned index is
  // valid for the addresses passed in.
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
  return list->currentRow();
}

std::optional<InformationServer> selectInformationServer() {
  ServerSelectDialog dialog;
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selection();
}

}  // namespace vg::console
