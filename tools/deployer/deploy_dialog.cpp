// The deploy tool's main window.
#include "tools/deployer/deploy_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/messages/system_messages.h"
#include "tools/deployer/server_list.h"

namespace vg::deployer {

// Shows the server list, credentials and item boxes, and runs the deployment on a worker thread so
// that the window stays responsive. deploy() checks the input, copies it out of the widgets and
// starts the worker; the engine's callbacks post showServer and addResult back to the window's
// thread, and finishRun is posted last. m_running blocks a second run and holds the window open,
// while m_cancel carries an exit request to the engine. The log is set up from m_options because
// the parameter has been moved from by then, so m_options must be declared ahead of m_log.
DeployDialog::DeployDialog(Options options, QWidget* parent)
    : QDialog(parent),
      m_options(std::move(options)),
      m_log(m_options.logFile.empty() ? DeployLog::defaultFile() : m_options.logFile) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(tr("Deployer"));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  // A caller may supply its own way to show messages; the box is only the default, and the rest of
  // the class reports through m_options.message alone.
  if (!m_options.message) {
    m_options.message = [this](const QString& text) {
      QMessageBox::information(this, windowTitle(), text);
    };
  }

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(tr("Scan servers:"), this));
  m_servers = new QListWidget(this);
  m_servers->setObjectName(QStringLiteral("1001"));
  m_servers->setSelectionMode(QAbstractItemView::MultiSelection);
  left->addWidget(m_servers);
  auto* selectAll = new QPushButton(tr("Select all servers"), this);
  selectAll->setObjectName(QStringLiteral("1007"));
  left->addWidget(selectAll);
  top->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr("User name:"), this));
  m_user = new QLineEdit(this);
  m_user->setObjectName(QStringLiteral("1003"));
  right->addWidget(m_user);
  right->addWidget(new QLabel(tr("Password:"), this));
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("1004"));
  m_password->setEchoMode(QLineEdit::Password);
  right->addWidget(m_password);
  auto* group = new QGroupBox(tr("Deploy Items"), this);
  auto* groupLayout = new QVBoxLayout(group);
  // QT_TR_NOOP only marks the texts for the translation tools; the lookup happens in tr(box.text)
  // below. An id here must match the one the scripted start looks for.
  const struct {
    const char* id;
    const char* text;
    DWORD mask;
  } boxes[] = {
      {"1235", QT_TR_NOOP("&Virus pattern"), kMaskVirusPattern},
      {"1236", QT_TR_NOOP("&Spyware pattern"), kMaskSpywarePattern},
      {"1237", QT_TR_NOOP("V&irus Scan Engine"), kMaskScanEngine},
      {"1238", QT_TR_NOOP("Virus Cleanup &Template"), kMaskCleanupTemplate},
      {"1239", QT_TR_NOOP("Virus Cleanup &Engine"), kMaskCleanupEngine},
      {"1240", QT_TR_NOOP("&Anti-rootkit Driver"), kMaskAntiRootkit},
  };
  for (const auto& box : boxes) {
    auto* check = new QCheckBox(tr(box.text), group);
    check->setObjectName(QString::fromLatin1(box.id));
    groupLayout->addWidget(check);
    // Pairs each box with its bit, so itemMask can build the mask without knowing the single
    // boxes.
    m_items.emplace_back(check, box.mask);
  }
  m_program = new QCheckBox(tr("Program"), group);
  m_program->setObjectName(QStringLiteral("1010"));
  // Nothing here makes this box visible, so its bit is set only when code ticks it, as a script's
  // "items" mask can.
  m_program->setVisible(false);
  m_items.emplace_back(m_program, kMaskProgram);
  right->addWidget(group);
  auto* buttons = new QHBoxLayout;
  m_deploy = new QPushButton(tr("Deploy"), this);
  m_deploy->setObjectName(QStringLiteral("1"));
  m_deploy->setDefault(true);
  m_exit = new QPushButton(tr("Exit"), this);
  m_exit->setObjectName(QStringLiteral("2"));
  buttons->addWidget(m_deploy);
  buttons->addWidget(m_exit);
  right->addLayout(buttons);
  top->addLayout(right);
  layout->addLayout(top);

  m_current = new QLabel(this);
  m_current->setObjectName(QStringLiteral("1002"));
  m_current->setVisible(false);
  layout->addWidget(m_current);
  m_results = new QListWidget(this);
  m_results->setObjectName(QStringLiteral("1006"));
  m_results->setSelectionMode(QAbstractItemView::NoSelection);
  m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(m_results);
  resize(560, 420);

  connect(selectAll, &QPushButton::clicked, m_servers, &QListWidget::selectAll);
  connect(m_deploy, &QPushButton::clicked, this, &DeployDialog::deploy);
  connect(m_exit, &QPushButton::clicked, this, &DeployDialog::requestExit);
}

// The worker uses this object's log and cancel flag, so it must have ended before the members go;
// destroying a std::thread that is still joinable would also end the program. The wait can last
// until the engine returns. Calls already posted to the window are dropped with it.
DeployDialog::~DeployDialog() {
  m_cancel = true;
  if (m_worker.joinable()) m_worker.join();
}

// Clears the list first, so after a failed lookup it is empty and deploy() stops at the server
// check.
void DeployDialog::fillServerList() {
  m_servers->clear();
  auto servers = windowsScanServers();
  if (!servers) {
    m_options.message(tr("No IS information! This may be not an IS server."));
    return;
  }
  for (const auto& server : *servers) m_servers->addItem(QString::fromStdString(server));
}

// Combines the ticked boxes with OR: bits 1 and 4, for example, would give 5. A result of 0 means
// nothing was chosen.
DWORD DeployDialog::itemMask() const {
  DWORD mask = 0;
  for (const auto& [box, bit] : m_items)
    if (box->isChecked()) mask |= bit;
  return mask;
}

// Runs on the window's thread and returns as soon as the worker has started. The checks go in
// order, user, servers, items, and the first one that fails shows its message and leaves the
// earlier results in place. An empty password is let through.
void DeployDialog::deploy() {
  if (m_running) return;
  if (m_user->text().isEmpty()) {
    m_options.message(tr("Username cannot be empty!"));
    return;
  }
  if (m_servers->selectedItems().isEmpty()) {
    m_options.message(tr("Please select servers to deploy."));
    return;
  }
  const DWORD mask = itemMask();
  if (mask == 0) {
    m_options.message(tr("Please select deploy items."));
    return;
  }
  m_results->clear();
  m_longestResult = 0;
  std::vector<std::string> servers;
  // Walking the rows gives the servers in list order, whatever order they were clicked in. Widgets
  // may only be used on the window's thread, so everything the worker needs is copied out here.
  for (int row = 0; row < m_servers->count(); ++row) {
    if (m_servers->item(row)->isSelected())
      servers.push_back(m_servers->item(row)->text().left(260).toStdString());
  }
  const std::string user = m_user->text().toStdString();
  std::string password = m_password->text().toStdString();

  m_running = true;
  m_cancel = false;
  m_deploy->setEnabled(false);
  // Assigning to a std::thread that is still joinable ends the program, so any earlier worker is
  // joined before the new one is stored.
  if (m_worker.joinable()) m_worker.join();
  DeployEngine::Callbacks callbacks;
  callbacks.serverStarted = [this](const std::string& server) {
    // The queued call moves the update to the window's thread. The name is captured by value
    // because the reference may no longer be valid when the call runs.
    QMetaObject::invokeMethod(this, [this, name = QString::fromStdString(server)] {
      showServer(name);
    }, Qt::QueuedConnection);
    // Called directly, so this hook runs on the engine's calling thread and must not touch
    // widgets.
    if (m_options.workerServerStarting) m_options.workerServerStarting(server);
  };
  callbacks.result = [this](const ServerResult& result) {
    const QString line = QStringLiteral("[%1] %2").arg(QString::fromStdString(result.server),
                                                        QString::fromStdString(result.text));
    QMetaObject::invokeMethod(this, [this, line] { addResult(line); }, Qt::QueuedConnection);
  };
  callbacks.systemMessage = [](DWORD code) -> std::string {
    const auto text = console::systemMessageText(code);
    // A code without a known text gives an empty string, not an error.
    return text ? text->toStdString() : std::string();
  };
  std::string localName = m_options.localComputerName;
  // The lambda owns its copies, since deploy() returns while the worker runs. It is mutable
  // because password and callbacks are moved on from inside it; moves from const captures would
  // turn into copies.
  m_worker = std::thread([this, mask, user, password = std::move(password), servers,
                          callbacks = std::move(callbacks), localName]() mutable {
    DeployEngine engine(m_log, std::move(callbacks));
    // An empty name leaves the engine's own setting untouched.
    if (!localName.empty()) engine.setLocalComputerName(localName);
    (void)engine.deployNow(mask, user, std::move(password), servers, m_cancel);
    // Posted after deployNow returns. Qt keeps the order of calls posted from one thread to one
    // object, so results posted by this worker are shown before finishRun runs.
    QMetaObject::invokeMethod(this, [this] { finishRun(); }, Qt::QueuedConnection);
  });
}

void DeployDialog::showServer(const QString& server) {
  m_current->setText(tr("Deploying Server: %1").arg(server));
  m_current->setVisible(true);
}

void DeployDialog::addResult(const QString& line) {
  m_results->addItem(line);
  m_longestResult = std::max(m_longestResult, static_cast<int>(line.size()));
  // Paints at once instead of waiting for the event loop, so the new line shows without delay.
  m_results->repaint();
}

void DeployDialog::finishRun() {
  // Posting this call was the worker's last step, so the join hardly waits.
  if (m_worker.joinable()) m_worker.join();
  m_current->setVisible(false);
  // Cleared before the dialog closes or the signal goes out: requestExit and the scripted start
  // both read this state to tell whether a run is still going.
  m_running = false;
  m_deploy->setEnabled(true);
  // An exit asked for during the run is carried out now, without the completion message.
  if (m_exitRequested) {
    done(QDialog::Rejected);
    Q_EMIT runFinished();
    return;
  }
  m_options.message(tr("Deploy complete!"));
  Q_EMIT runFinished();
}

// While idle it closes at once. During a run it only sets the flags, and the window stays until
// finishRun sees m_exitRequested. Asking again in the meantime changes nothing.
void DeployDialog::requestExit() {
  if (!m_running) {
    done(QDialog::Rejected);
    return;
  }
  m_exitRequested = true;
  m_cancel = true;
  m_exit->setEnabled(false);
  m_current->setText(tr("Finishing the current server before exit..."));
  m_current->setVisible(true);
}

// Escape and QDialog's own close handling both come through reject(), so overriding it puts them
// under the same rule as the Exit button.
void DeployDialog::reject() { requestExit(); }

void DeployDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window, because the worker still posts its progress to it. When
  // idle, the base class goes on through reject() to requestExit, which closes the dialog.
  if (m_running) {
    event->ignore();
    requestExit();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace vg::deployer
