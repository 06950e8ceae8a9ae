// A date field with a drop-down calendar, bound to a date its owner keeps.
#pragma once

#include <QCalendarWidget>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>

#include "console/bus/message.h"

class QAction;

namespace vg::console {

class MessageBus;

class CCalEdit : public QLineEdit {
 public:
  explicit CCalEdit(QWidget* parent = nullptr);
  ~CCalEdit() override;

  // Set by the owner after creation: the bound date, the other end of the range, whether this
  // is the From field, and the window told of each change (WM_DATE_CHANGED).
  QDateTime* m_pDate = nullptr;
  QDateTime* m_pOtherDate = nullptr;
  bool m_bIsFromDate = false;
  MessageBus* m_pNotifyBus = nullptr;
  Endpoint m_hNotifyWnd = kNoEndpoint;

  // Clamps the bound date to what a 32-bit time value holds (1 January 1970 12:00 to
  // 18 January 2038 00:00), stores it, shows it in the regional date format and tells the
  // notify window.
  void ShowDate();
  // The drop button: the calendar opens to the right of the field, on the bound date.
  void OnButtonClicked();
  // A day picked in the calendar: checked against the other date (messages 108 and 109),
  // taken at 00:00 when it fits. Ignored without an open calendar.
  void OnCalendarPick(const QDate& day);

  QCalendarWidget* calendar() const { return m_pCalendar; }
  QAction* dropButton() const { return m_drop; }

  static QDateTime clampToTimeRange(const QDateTime& date);

 private:
  void closeCalendar();

  QPointer<QCalendarWidget> m_pCalendar;
  QAction* m_drop = nullptr;
};

}  // namespace vg::console
