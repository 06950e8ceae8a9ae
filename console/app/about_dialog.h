// The About box.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace vg::console {

// The default of ADMIN.INI HttpSupportLink.
inline constexpr char kDefaultSupportLink[] = "https://support.example.invalid/vigilor";

// The registered owner and, on a new line, the organisation: from the product's home key, or,
// when the owner is empty there, from "SOFTWARE\MICROSOFT\WINDOWS NT\CurrentVersion".
QString registeredOwnerText();

// Opens a web address (the desktop's handler by default; tests replace it).
using UrlOpener = std::function<void(const QString& url)>;
void setUrlOpener(UrlOpener opener);
void openUrl(const QString& url);

// Dialog 100 "About Vigilor Management Console": 1106 the owner text, 1102 "&Tech Support..."
// (opens ADMIN.INI HttpSupportLink, which is written back each time the box opens), 1 OK.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

 private:
  QString m_supportLink;
};

}  // namespace vg::console
