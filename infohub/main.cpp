// InfoHub: the information server, run in the foreground until SIGINT or SIGTERM.
//   InfoHub --set-password   stores the consoles' log-on password read from standard input.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/crypt_text.h"
#include "infohub/data/data_manage.h"
#include "infohub/info_hub.h"
#include "platform/core/text.h"

namespace {

// The password is read from standard input (never the command line, which others can see).
int SetPassword(vg::infohub::DataManage& dataMan) {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::u16string plain = vg::platform::toUtf16(line);
  if (plain.empty() || plain.size() > 48) {
    std::fprintf(stderr, "InfoHub: the password must have 1 to 48 characters\n");
    return 2;
  }
  vg::WCHAR text[vg::common::kWideCryptTextSize] = {};
  vg::common::EncryptStringW(plain.c_str(), text);
  const vg::DWORD result = dataMan.SetAgentPassword(text);
  std::memset(text, 0, sizeof(text));
  if (result != 0) {
    std::fprintf(stderr, "InfoHub: cannot store the password [%u]\n", result);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vg::infohub::DataManage dataMan;
  if (argc == 2 && std::strcmp(argv[1], "--set-password") == 0) return SetPassword(dataMan);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vg::infohub::ScopedDataMan installed(dataMan);
  (void)dataMan.InitRegistryKeys(false, false);
  (void)dataMan.LoginAgent(nullptr);
  vg::infohub::CInfoHub hub;
  if (const vg::DWORD result = hub.Start(vg::infohub::FirstConsolePort()); result != 0) {
    std::fprintf(stderr, "InfoHub: cannot listen for consoles [%u]\n", result);
    return 1;
  }
  (void)hub.StartOtherOsListeners(vg::infohub::kOtherOsFirstPort);
  int received = 0;
  sigwait(&signals, &received);
  hub.Stop();
  return 0;
}
