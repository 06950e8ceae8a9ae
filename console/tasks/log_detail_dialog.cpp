// The log detail dialog.
#include "console/tasks/log_detail_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/messages/help_topic.h"
#include "console/settings/controls.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_list_model.h"
#include "console/tasks/log_rows.h"

namespace vg::console {
namespace {

// Shows one log entry in read-only fields and steps through the viewer's rows. The constructor
// builds the widgets, files the line edits under their control ids in m_fields and ends in
// loadRow, which Previous and Next also call after moving m_row. loadRow uses the model's row just
// to identify the entry and its server, then fetches the rest by a request. The model is held by
// reference, so it must outlive the dialog.
constexpr int kHelpContext = 87;

}  // namespace

CVGLogDetailDlg::CVGLogDetailDlg(const LogListModel& rows, int row,
                                 std::vector<ServerTimeZoneRecord> servers, QWidget* parent)
    : QDialog(parent), m_rows(rows), m_row(row), m_servers(std::move(servers)) {
  setObjectName(QStringLiteral("11143"));
  setWindowTitle(tr("Detailed Information"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  const std::pair<int, QString> fields[] = {{kDate, tr("Date:")},         {kTime, tr("Time:")},
                                            {kUser, tr("User:")},         {kServer, tr("Server:")},
                                            {kCategory, tr("Category:")}, {kType, tr("Event type:")}};
  for (const auto& [id, label] : fields) {
    auto* edit = new QLineEdit(this);
    // The control id serves twice, as object name and as map key. The dialog owns the edit as its
    // parent; the map holds a bare pointer.
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    m_fields[id] = edit;
    form->addRow(label, edit);
  }
  m_description = new QPlainTextEdit(this);
  m_description->setObjectName(QString::number(kDescription));
  m_description->setReadOnly(true);
  form->addRow(tr("Description:"), m_description);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  QPushButton* previous = makeButton(this, kPrevious, tr("&Previous"));
  QPushButton* next = makeButton(this, kNext, tr("&Next"));
  QPushButton* close = makeButton(this, 1, tr("&Close"));
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  close->setDefault(true);
  for (QPushButton* button : {previous, next, close, help}) buttons->addWidget(button);
  layout->addLayout(buttons);
  connect(previous, &QPushButton::clicked, this, &CVGLogDetailDlg::onPrevious);
  connect(next, &QPushButton::clicked, this, &CVGLogDetailDlg::onNext);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  resize(460, 380);
  // Has to come before loadRow, which formats the first entry's date and time.
  RefreshDateTimeFormat();
  loadRow();
}

QString CVGLogDetailDlg::text(int id) const {
  // The description is a different widget type and so is not in m_fields. An id found in neither
  // place gives an empty string.
  if (id == kDescription) return m_description->toPlainText();
  const auto found = m_fields.find(id);
  return found == m_fields.end() ? QString() : found->second->text();
}

void CVGLogDetailDlg::onNext() {
  const int count = m_rows.rowCount();
  // Wraps at the end: with 5 rows, row 4 goes to (4 + 1) % 5 = 0. The test for 0 keeps an empty
  // list from dividing by zero.
  m_row = count == 0 ? 0 : (m_row + 1) % count;
  // Emitted before the request, so the viewer's selection moves even if the load then fails.
  emit stepped(true);
  loadRow();
}

void CVGLogDetailDlg::onPrevious() {
  const int count = m_rows.rowCount();
  // Adding count first keeps the operand from going negative: with 5 rows, row 0 goes to (0 + 5 -
  // 1) % 5 = 4.
  m_row = count == 0 ? 0 : (m_row + count - 1) % count;
  emit stepped(false);
  loadRow();
}

void CVGLogDetailDlg::loadRow() {
  // The model can shrink while the dialog is open, so a row number past its end falls back to the
  // first row.
  if (m_row < 0 || m_row >= m_rows.rowCount()) m_row = 0;
  const LogRow* row = m_rows.rowAt(m_row);
  if (row == nullptr) return;
  const std::string computer(fieldText(row->record.computerName));
  LONG bias = 0;
  nodelink::structServerName server{};
  setFieldText(server.szServerName, computer);
  // One lookup gives the server type as its return value and, through `bias`, the time offset
  // handed to the formatter below.
  server.ServerType = FindServerTimeZone(m_servers.data(), static_cast<int>(m_servers.size()),
                                         computer.c_str(), &bias);
  LogEventRecordEx detail{};
  // A failed request leaves the previous entry's values on screen.
  if (getEventDetail(server, recordKeyOf(row->record), GetLogLanguageID(), detail) != 0) return;
  std::string date;
  std::string time;
  FormatServerDateAndTime(static_cast<LONG>(recordKeyOf(detail.event).dwTime), &date, &time, bias);
  m_fields[kDate]->setText(QString::fromStdString(date));
  m_fields[kTime]->setText(QString::fromStdString(time));
  m_fields[kUser]->setText(QString::fromStdString(std::string(fieldText(detail.event.userName))));
  // Taken from the list row, where the reader has already applied its name rule, and not from the
  // reply.
  m_fields[kServer]->setText(QString::fromStdString(computer));
  m_fields[kCategory]->setText(
      QString::fromStdString(std::string(fieldText(detail.event.categoryText))));
  m_fields[kType]->setText(QString::fromStdString(std::string(fieldText(detail.levelText))));
  m_description->setPlainText(QString::fromStdString(std::string(fieldText(detail.message))));
}

}  // namespace vg::console
