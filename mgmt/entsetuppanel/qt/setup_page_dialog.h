// The Qt window of a setup page: it draws the page's controls (object name = control id, the
// dialog's = the page's name) and forwards what the user does to the page; every check and
// message stays in the page.
#pragma once

#include <QDialog>
#include <map>

#include "platform/os/setup_page.h"

class QButtonGroup;

namespace vg::mgmt::entsetup {

class SetupPageDialog final : public QDialog {
 public:
  explicit SetupPageDialog(platform::SetupPage& page, QWidget* parent = nullptr);
  // The page's result once it ended (-1 before).
  int pageResult() const { return m_result; }
  // Presses a page button as the user would (tests, and the window's close box as Cancel).
  void pressButton(int id);

 protected:
  void reject() override;

 private:
  void build();
  void refresh();
  void changed(int id, const QString& value);

  platform::SetupPage& m_page;
  std::map<int, QWidget*> m_widgets;
  std::map<int, QButtonGroup*> m_choices;
  int m_result = -1;
  bool m_refreshing = false;
};

}  // namespace vg::mgmt::entsetup
