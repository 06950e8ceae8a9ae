// The destination pickers of the server moves.
#include "console/tree/move_target_dialogs.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "console/bus/ui_wait.h"
#include "console/logon/dialog_layout.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Provides two list dialogs for choosing where servers are moved: one for a domain, one for an
// information server. The domain dialog is filled from the names its caller passes, the server
// dialog from a search run inside its constructor. In both, OK and a double click lead to the
// accept override, which stores the choice and then closes the dialog, so the result is read after
// an accepted run.
constexpr UINT kStrFilteredDomain = 1305;
constexpr int kHelpSelectServer = 82;
constexpr DWORD kSearchMs = 1000;

}  // namespace

// The role value on each row records its origin, 0 for a domain of the tree and 1 for a filtered
// one, and showNote relies on it.
CVGSelectDomaintoMoveDlg::CVGSelectDomaintoMoveDlg(const std::vector<std::string>& domains,
                                                   const std::vector<std::string>& filtered,
                                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("11207"));
  setWindowTitle(tr("Select Destination Domain"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Move the selected Normal Server(s) to the domain:"), this));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1171"));
  layout->addWidget(m_list, 1);
  m_note = new QLabel(resString(kStrFilteredDomain), this);
  m_note->setObjectName(QStringLiteral("1305"));
  layout->addWidget(m_note);
  QPushButton* ok = addButtonRow(layout, this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  for (const std::string& name : domains) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), m_list);
    item->setData(Qt::UserRole, 0);
  }
  for (const std::string& name : filtered) {
    // A name in both lists appears once, as a tree domain and thus without the note. The
    // comparison is exact, so names differing in case are both listed.
    const bool listed = std::any_of(domains.begin(), domains.end(),
                                    [&](const std::string& each) { return each == name; });
    if (listed) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(name), m_list);
    item->setData(Qt::UserRole, 1);
  }
  m_list->setCurrentRow(0);
  // Connected after the first row was selected, so that selection sends nothing here and the note
  // needs the explicit call that follows.
  connect(m_list, &QListWidget::currentRowChanged, this, [this] { showNote(); });
  showNote();
}

// Callers should use this instead of exec, so that an empty list ends as a cancel without a window
// appearing.
int CVGSelectDomaintoMoveDlg::run() { return m_list->count() == 0 ? QDialog::Rejected : exec(); }

void CVGSelectDomaintoMoveDlg::showNote() {
  const QListWidgetItem* item = m_list->currentItem();
  m_note->setVisible(item != nullptr && item->data(Qt::UserRole).toInt() == 1);
}

// Without a current row the request is ignored and the dialog stays open.
void CVGSelectDomaintoMoveDlg::accept() {
  const QListWidgetItem* item = m_list->currentItem();
  if (!item) return;
  m_name = item->text().toStdString();
  QDialog::accept();
}

// The search runs before the dialog is shown, so its constructor takes about as long as the
// search. An empty search function is allowed and gives an empty list.
CVGSelectIStoMoveDlg::CVGSelectIStoMoveDlg(const QString& currentServer, Search search,
                                           UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("11206"));
  setWindowTitle(tr("Select Destination Information Server"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Move the selected Normal Server(s) to:"), this));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1171"));
  layout->addWidget(m_list, 1);
  m_ok = addButtonRow(layout, this, kHelpSelectServer);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(m_list, &QListWidget::currentRowChanged, this,
          [this](int row) { m_ok->setEnabled(row >= 0); });

  // One search while the window goes on painting.
  const std::vector<DiscoveredServer> found =
      search ? callKeepingUiAlive([&] { return search(kSearchMs); })
             : std::vector<DiscoveredServer>{};
  const std::string current = currentServer.toStdString();
  for (const DiscoveredServer& server : found) {
    // Skips unnamed answers and the server being moved from, whatever the case of its name.
    if (server.name.empty() || platform::equalsNoCase(server.name, current)) continue;
    // A server that answered more than once is kept once, with the first answer winning. Names in
    // m_found are thus unique regardless of case, which the lookup in accept depends on.
    const bool listed = std::any_of(m_found.begin(), m_found.end(), [&](const auto& each) {
      return platform::equalsNoCase(each.name, server.name);
    });
    if (listed) continue;
    m_found.push_back(server);
    auto* item = new QListWidgetItem(QString::fromStdString(server.name), m_list);
    item->setData(Qt::UserRole, static_cast<uint>(server.port));
  }
  m_list->setCurrentRow(m_list->count() > 0 ? 0 : -1);
  // With an empty list the row stays at -1 and no change signal comes, so the button has to be
  // disabled here.
  m_ok->setEnabled(m_list->currentRow() >= 0);
}

// The row holds only the name, so the full record is looked up again in m_found. If that fails, an
// error is shown and the dialog stays open without a selection.
void CVGSelectIStoMoveDlg::accept() {
  const QListWidgetItem* item = m_list->currentItem();
  if (!item) return;
  const std::string name = item->text().toStdString();
  const auto found = std::find_if(m_found.begin(), m_found.end(), [&](const auto& each) {
    return platform::equalsNoCase(each.name, name);
  });
  if (found == m_found.end()) {
    (void)m_prompts.messageBox(resString(kStrFailedToComplete), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    return;
  }
  m_selection = *found;
  QDialog::accept();
}

}  // namespace vg::console
