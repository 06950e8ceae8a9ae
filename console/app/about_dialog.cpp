// The About box and the registered owner.
#include "console/app/about_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <mutex>

#include "common/home_key_path.h"
#include "console/app/console_icons.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "platform/registry/registry.h"

namespace vg::console {
namespace {

// Guards g_opener, which setUrlOpener() may replace while openUrl() reads it.
std::mutex g_mutex;
UrlOpener g_opener;

// Reads one string below HKEY_LOCAL_MACHINE. A missing key and a missing value both give an empty
// string, which the caller cannot tell apart.
template <typename Path>
QString valueOf(Path path, std::string_view name) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return {};
  auto value = key->stringValue(name);
  return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

QString registeredOwnerText() {
  constexpr std::string_view kSystemKey = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CurrentVersion\\";
  QString owner = valueOf(common::kHomeKeyPath, "RegisteredOwner");
  QString organisation = valueOf(common::kHomeKeyPath, "RegisteredOrganization");
  // Only the owner decides, and both values are then replaced, so the two lines always come from
  // the same key. An organisation found in the home key is dropped if no owner stands beside it.
  // With nothing found at all, the result is just the line break.
  if (owner.isEmpty()) {
    owner = valueOf(kSystemKey, "RegisteredOwner");
    organisation = valueOf(kSystemKey, "RegisteredOrganization");
  }
  return owner + QLatin1Char('\n') + organisation;
}

// Passing an empty function brings back the desktop's handler.
void setUrlOpener(UrlOpener opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

void openUrl(const QString& url) {
  // The opener is copied under the lock and called after its release, so it may itself call
  // setUrlOpener() or openUrl() without blocking on the non-recursive mutex.
  UrlOpener opener;
  {
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  if (opener)
    opener(url);
  else
    (void)QDesktopServices::openUrl(QUrl(url));
}

// Builds the whole box once; the owner text and the link are read here, so a change to either
// shows only when the box is next opened.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  setWindowTitle(tr("About Vigilor Management Console"));
  // Because the value is written back, a profile without the entry gains it with the default
  // address, where it can then be edited.
  m_supportLink = QString::fromStdString(
      getProfileString(kAdminServerSection, "HttpSupportLink", kDefaultSupportLink));
  (void)writeProfileString(kAdminServerSection, "HttpSupportLink", m_supportLink.toStdString());

  auto* icon = new QLabel(this);
  icon->setPixmap(consoleIcon(32).pixmap(32, 32));
  auto* title = new QLabel(resString(kStrAppTitle), this);
  auto* owner = new QLabel(registeredOwnerText(), this);
  owner->setObjectName(QStringLiteral("1106"));
  auto* support = new QPushButton(tr("&Tech Support..."), this);
  support->setObjectName(QStringLiteral("1102"));
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);

  auto* texts = new QVBoxLayout();
  texts->addWidget(title);
  texts->addWidget(owner);
  auto* top = new QHBoxLayout();
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(support);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  connect(support, &QPushButton::clicked, this, [this] { openUrl(m_supportLink); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vg::console
