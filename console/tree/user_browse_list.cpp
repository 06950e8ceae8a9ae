// The user list control and its reader.
#include "console/tree/user_browse_list.h"

#include <QApplication>
#include <QKeyEvent>

#include "console/channel/send_socket.h"

namespace vg::console {

// The test for missing requests is made before they are moved into the model. Without them the
// first model has no open function and reads nothing; attach replaces it.
UserBrowseList::UserBrowseList(const nodelink::structServerName& server, UserInfoRequests requests,
                               QWidget* parent)
    : QListWidget(parent),
      m_server(server),
      m_ownRequests(!requests.open),
      m_model(std::make_unique<UserBrowseModel>(std::move(requests))) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemDoubleClicked, this, [this] { (void)expandSelection(); });
}

UserBrowseList::~UserBrowseList() = default;

void UserBrowseList::attach() {
  setCursor(Qt::BusyCursor);
  if (m_ownRequests) {
    m_socket = connectBrowseList();
    // The requests keep a bare pointer to the socket, so m_socket has to live as long as this
    // model. A reference taken from model() before this line no longer holds.
    m_model = std::make_unique<UserBrowseModel>(channelUserInfoRequests(m_server, m_socket.get()));
  }
  // The model only reads on the reader thread; its items change on this thread.
  m_reader.start(this, m_socket, [this](const std::atomic<bool>&) -> std::function<void()> {
    UserBrowseModel::TopLevel top = m_model->readTop();
    return [this, top = std::move(top)] {
      m_model->addTop(top);
      // On an empty list this selects the first row, otherwise it keeps the current one.
      reload(count() > 0 ? currentRow() : 0);
      unsetCursor();
      emit loaded();
    };
  });
}

// Rows are rebuilt in the model's order, so a row number is also the model's index;
// expandSelection and keyPressEvent rely on that.
void UserBrowseList::reload(int select) {
  clear();
  const auto& items = m_model->items();
  for (const UserBrowseItem& item : items) {
    const QString mark = item.kind == 'C' ? (item.expanded ? QStringLiteral("- ") : QStringLiteral("+ "))
                                          : QStringLiteral("  ");
    // Indents 5, 20 and 35 become 0, 3 and 6 leading spaces.
    auto* row = new QListWidgetItem(QString((item.indent - 5) / 15 * 3, QLatin1Char(' ')) + mark +
                                        QString::fromStdString(item.displayName),
                                    this);
    row->setData(Qt::UserRole, QChar::fromLatin1(item.kind));
  }
  if (select >= 0 && select < count()) setCurrentRow(select);
}

int UserBrowseList::expandSelection() {
  const int row = currentRow();
  // Refused while the reader runs, since the model would otherwise be used on two threads.
  if (row < 0 || !m_reader.idle()) return 0;
  // The key is kept to find the row again after the toggle, because new items may shift it.
  const std::string key = m_model->items()[static_cast<std::size_t>(row)].sortKey;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int result = m_model->expandSelection(row);
  QApplication::restoreOverrideCursor();
  int again = row;
  const auto& items = m_model->items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i)
    if (items[static_cast<std::size_t>(i)].sortKey == key) again = i;
  reload(again);
  return result;
}

void UserBrowseList::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // A typed character is consumed even without a match, so the base class does not start its own
  // search. With Shift held it goes to the base class.
  if (text.size() == 1 && text[0].isPrint() && event->modifiers() == Qt::NoModifier) {
    const int found = m_model->typeAhead(text[0].toLatin1(), currentRow());
    if (found >= 0) setCurrentRow(found);
    return;
  }
  // Enter on a user item toggles nothing and is passed on.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && expandSelection() != 0)
    return;
  QListWidget::keyPressEvent(event);
}

}  // namespace vg::console
