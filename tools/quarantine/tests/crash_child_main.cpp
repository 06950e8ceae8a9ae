// A program that starts the quarantine tool (its start-up ends without an information server)
// and then crashes: the tool's crash filter must have been installed on the way.
#include <QApplication>

#include <csignal>
#include <cstdlib>

#include "console/messages/user_prompts.h"
#include "tools/quarantine/quarantine_app.h"

namespace {

class SilentPrompts final : public vg::console::UserPrompts {
 public:
  int messageBox(const QString&, const QString&, vg::console::BoxIcon,
                 vg::console::BoxButtons) override {
    return vg::console::IDOK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  SilentPrompts prompts;
  vg::quarantine::CQuarantineApp::Options options;
  options.arguments = {QStringLiteral("127.0.0.254")};
  options.prompts = &prompts;
  vg::quarantine::CQuarantineApp app(application, std::move(options));
  (void)app.InitInstance();
  std::raise(SIGSEGV);
  return 0;
}
