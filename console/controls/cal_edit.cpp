// The date field with its drop-down calendar.
#include "console/controls/cal_edit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QStyle>

#include <string>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/datetime/date_time.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Shows a date kept by the owner in a read-only field and lets the user change it through a popup
// calendar. The drop action opens the calendar, a picked day is checked against the other end of
// the range and written through the bound pointer, and ShowDate then displays it and posts the
// change. The owner sets the pointers after construction and keeps both dates alive while the
// field uses them.
constexpr UINT kStrToBeforeFrom = 108;  // "\"To\" date must be after \"From\" date."
constexpr UINT kStrFromAfterTo = 109;   // "\"From\" date must be before \"To\" date."

}  // namespace

CCalEdit::CCalEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  m_drop = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  m_drop->setObjectName(QStringLiteral("dropButton"));
  connect(m_drop, &QAction::triggered, this, [this] { OnButtonClicked(); });
}

CCalEdit::~CCalEdit() {
  closeCalendar();
}

QDateTime CCalEdit::clampToTimeRange(const QDateTime& date) {
  const QDateTime first(QDate(1970, 1, 1), QTime(12, 0));
  const QDateTime last(QDate(2038, 1, 18), QTime(0, 0));
  // An invalid date also becomes the lower bound. A pick of 1 January 1970 arrives as 00:00 and is
  // raised to 12:00 of that day.
  if (!date.isValid() || date < first) return first;
  if (date > last) return last;
  return date;
}

void CCalEdit::ShowDate() {
  if (m_pDate == nullptr) return;
  *m_pDate = clampToTimeRange(*m_pDate);
  LocalTime time;
  time.wYear = static_cast<WORD>(m_pDate->date().year());
  time.wMonth = static_cast<WORD>(m_pDate->date().month());
  time.wDay = static_cast<WORD>(m_pDate->date().day());
  time.wHour = static_cast<WORD>(m_pDate->time().hour());
  time.wMinute = static_cast<WORD>(m_pDate->time().minute());
  time.wSecond = static_cast<WORD>(m_pDate->time().second());
  // Loads the regional settings again before formatting, because FormatDateText works from the
  // cached format.
  RefreshDateTimeFormat();
  std::string text;
  FormatDateText(&time, text);
  setText(QString::fromStdString(text));
  // Posted on each call with a bound date, even when the date did not change.
  if (m_pNotifyBus != nullptr && m_hNotifyWnd != kNoEndpoint)
    (void)m_pNotifyBus->post(m_hNotifyWnd, Message(WM_DATE_CHANGED, 0, 0));
}

void CCalEdit::closeCalendar() {
  if (m_pCalendar == nullptr) return;
  // It may be the calendar's own signal that closes it: deleted once its handler returned.
  m_pCalendar->hide();
  m_pCalendar->deleteLater();
  // Cleared at once although the widget lives on until its deferred deletion, so later code sees
  // no open calendar.
  m_pCalendar = nullptr;
}

void CCalEdit::OnButtonClicked() {
  closeCalendar();
  auto* calendar = new QCalendarWidget(this);
  calendar->setWindowFlags(Qt::Popup);
  calendar->setObjectName(QStringLiteral("calendar"));
  if (m_pDate != nullptr) calendar->setSelectedDate(m_pDate->date());
  // The field's rectangle moved right by its width.
  const QPoint corner = mapToGlobal(QPoint(width(), 0));
  calendar->move(corner);
  calendar->resize(calendar->sizeHint());
  // One choice can raise both signals. The first closes the calendar, and the second then finds
  // m_pCalendar null and is ignored.
  connect(calendar, &QCalendarWidget::clicked, this, [this](QDate day) { OnCalendarPick(day); });
  connect(calendar, &QCalendarWidget::activated, this, [this](QDate day) { OnCalendarPick(day); });
  m_pCalendar = calendar;
  calendar->show();
}

void CCalEdit::OnCalendarPick(const QDate& day) {
  if (m_pCalendar == nullptr) return;
  // Closed before the checks, so a refused day also ends with the calendar gone and the bound date
  // unchanged.
  closeCalendar();
  if (m_pDate == nullptr) return;
  // Only the days are compared, so both ends may fall on one day: with To on 10 March, From
  // accepts the 10th and refuses the 11th.
  if (m_pOtherDate != nullptr) {
    const QDate other = m_pOtherDate->date();
    if (m_bIsFromDate && other < day) {
      (void)UserPrompts::current().messageBox(resString(kStrFromAfterTo), {}, BoxIcon::Warning,
                                              BoxButtons::Ok);
      return;
    }
    if (!m_bIsFromDate && day < other) {
      (void)UserPrompts::current().messageBox(resString(kStrToBeforeFrom), {}, BoxIcon::Warning,
                                              BoxButtons::Ok);
      return;
    }
  }
  *m_pDate = QDateTime(day, QTime(0, 0));
  ShowDate();
}

}  // namespace vg::console
