// The typed information-server selection.
#include "console/app/server_select_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/logon/dialog_layout.h"

namespace vg::console {
namespace {

constexpr int kHelpSelectServer = 82;
// The port the dialog starts with; the search finds the real one.
constexpr DWORD kInitialPort = 5000;

}  // namespace

ServerSelectDialog::ServerSelectDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("177"));
  setWindowTitle(tr("Select Information Server"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  m_name = addField(form, this, tr("Information Server &name or address:"), 1172);
  layout->addLayout(form);
  QPushButton* ok = addButtonRow(layout, this, kHelpSelectServer);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setMinimumWidth(380);
}

InformationServer ServerSelectDialog::selection() const {
  InformationServer server;
  const std::string typed = m_name->text().trimmed().toStdString();
  server.strISName = typed;
  server.strISHostName = typed;
  server.strISAddress = typed;
  server.nISPort = kInitialPort;
  return server;
}

std::optional<InformationServer> selectInformationServer() {
  ServerSelectDialog dialog;
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  InformationServer server = dialog.selection();
  if (server.strISAddress.empty()) return std::nullopt;
  return server;
}

}  // namespace vg::console
