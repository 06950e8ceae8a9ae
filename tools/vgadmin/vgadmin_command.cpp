// vgadmin: the common library's remote-administration helpers from a command line.
#include "tools/vgadmin/vgadmin_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <ostream>

#include "common/gdcommon/gdcommon.h"
#include "common/verprobe/verprobe.h"
#include "platform/core/text.h"

namespace vg::tools {
namespace {

// Runs one administration command per call, as one or two calls of the DUDU_ helpers or VerProbe,
// and turns the outcome into text and an exit code. runVgAdmin picks the command by its name and
// exact argument count, takes the password from the first line of the input, converts the texts to
// UTF-16 and hands the helper's result to report. The copy and probe commands first connect a
// share through connectShare and stop there if that fails. Helpers that report progress get
// printProgress together with the output stream as its context.
constexpr char kUsage[] =
    "usage: vgadmin account <user>                    store the service account (password on "
    "stdin)\n"
    "       vgadmin test <server> <path> <user>       DUDU_NetTestConnection (password on stdin)\n"
    "       vgadmin copy <server> <source> <path> <user>\n"
    "                                                 DUDU_CopyAllFiles into <path> on the server\n"
    "       vgadmin nskey <server> <user>             DUDU_GetRemoteNSKey (password on stdin)\n"
    "       vgadmin probe <server> <user>             VerProbe after connecting the server's IPC$\n"
    "                                                 (password on stdin)\n"
    "       vgadmin install <server> <source> <path> <user>\n"
    "                                                 DUDU_RemoteSetupVglrSvc: the scan service\n"
    "                                                 from <source> into <path> on the server\n"
    "       vgadmin install-is <server> <source> <path> <user>\n"
    "                                                 DUDU_RemoteSetupVglrAgent: the information\n"
    "                                                 server and its agent (password on stdin)\n";

// Takes one line without its newline; an input already at its end gives an empty password, not an
// error. The narrow copy is overwritten here, while the returned string is the caller's to clear.
std::u16string readPassword(std::istream& in) {
  std::string line;
  std::getline(in, line);
  std::u16string password = platform::toUtf16(line);
  std::fill(line.begin(), line.end(), '\0');
  return password;
}

// Success goes to `out` and gives exit code 0; an error goes to `err` in decimal and hex and gives
// 1. Result 1219 for "X" prints "X: 1219 (0x000004C3)".
int report(std::ostream& out, std::ostream& err, const char* what, DWORD result) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", result);
  if (result == 0) {
    out << what << ": 0\n";
    return 0;
  }
  err << what << ": " << result << " (" << code << ")\n";
  return 1;
}

// Connects a share of the server with the account (its password read from `in`): 0 when a
// connection serves (1219: one with other credentials stands), else the error.
DWORD connectShare(const std::string& server, const std::u16string& share, const std::string& user,
                   std::istream& in) {
  const std::u16string password = readPassword(in);
  const DWORD connected = DUDU_NetAddConnection2(platform::toUtf16(server).c_str(), share.c_str(),
                                                 platform::toUtf16(user).c_str(), password.c_str());
  // With 1219 the work goes on under the credentials already in place, whatever user and password
  // were given.
  return connected == 1219 ? 0 : connected;
}

// `context` must be a std::ostream* turned into void*, as the callers' &out is; the cast back
// checks nothing.
void printProgress(const WCHAR* text, BYTE percent, void* context) {
  auto& out = *static_cast<std::ostream*>(context);
  // A BYTE is at most 255, so the longest text is "255% ", five characters and the terminator.
  char line[8];
  std::snprintf(line, sizeof(line), "%3u%% ", percent);
  out << line << platform::toUtf8(text) << "\n";
}

}  // namespace

// The size tests count the command word itself, so 5 means four operands.
int runVgAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  const auto usage = [&err]() {
    err << kUsage;
    return 2;
  };
  // Must come before args[0] is read, which an empty list does not have.
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "account" && args.size() == 2) {
    std::u16string user = platform::toUtf16(args[1]);
    std::u16string password = readPassword(in);
    // The helper takes writable pointers, so both texts get buffers of 260 characters: shorter
    // ones are filled up with nulls, longer ones are cut.
    user.resize(260);
    password.resize(260);
    const DWORD result = DUDU_SetSvcImpersonateUser(user.data(), password.data());
    std::fill(password.begin(), password.end(), u'\0');
    return report(out, err, "DUDU_SetSvcImpersonateUser", result);
  }
  if (command == "test" && args.size() == 4) {
    const std::u16string password = readPassword(in);
    return report(out, err, "DUDU_NetTestConnection",
                  DUDU_NetTestConnection(platform::toUtf16(args[1]).c_str(),
                                         platform::toUtf16(args[2]).c_str(),
                                         platform::toUtf16(args[3]).c_str(), password.c_str()));
  }
  if (command == "copy" && args.size() == 5) {
    // Server "SRV" gives \\SRV\C$. The path is appended below without a separator, so it must
    // begin with a backslash: "\Setup" becomes \\SRV\C$\Setup.
    const std::u16string share = u"\\\\" + platform::toUtf16(args[1]) + u"\\C$";
    // The copy call takes no account, so the connection has to stand before the target path is
    // used.
    if (const DWORD connected = connectShare(args[1], share, args[4], in); connected != 0) {
      return report(out, err, "DUDU_NetAddConnection2", connected);
    }
    // The total that sets the percent band: the bytes of the folder's files.
    std::uint64_t total = 0;
    // With an error code a folder that cannot be opened gives an empty loop instead of an
    // exception; the total stays 0 and the copy is still called.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(args[2], error)) {
      if (entry.is_regular_file(error)) total += entry.file_size(error) & 0xFFFFFFFFu;
    }
    const std::u16string target = share + platform::toUtf16(args[3]);
    // The sum is capped before the cast, which would otherwise wrap: a total of exactly 4 GiB
    // would be passed as 0.
    return report(out, err, "DUDU_CopyAllFiles",
                  DUDU_CopyAllFiles(platform::toUtf16(args[2]).c_str(), target.c_str(), 1,
                                    static_cast<DWORD>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)),
                                    0, 100, 1033, printProgress, &out));
  }
  if (command == "install" && args.size() == 5) {
    // Not const, so that it can be overwritten once the helper has returned.
    std::u16string password = readPassword(in);
    // Zero-filled, so it prints as an empty text if the helper leaves it untouched.
    char key[128] = {};
    // The helper takes the source before the server, the reverse of the command line, hence
    // args[2] ahead of args[1].
    const DWORD result = DUDU_RemoteSetupVglrSvc(
        platform::toUtf16(args[2]).c_str(), platform::toUtf16(args[1]).c_str(),
        platform::toUtf16(args[3]).c_str(), platform::toUtf16(args[4]).c_str(), password.c_str(),
        1033, printProgress, &out, key);
    std::fill(password.begin(), password.end(), u'\0');
    if (result == 0) out << "NS_GUID of the new server (as stored): " << key << "\n";
    return report(out, err, "DUDU_RemoteSetupVglrSvc", result);
  }
  if (command == "install-is" && args.size() == 5) {
    std::u16string password = readPassword(in);
    // Same swapped order of source and server as for install, but no key comes back.
    const DWORD result = DUDU_RemoteSetupVglrAgent(
        platform::toUtf16(args[2]).c_str(), platform::toUtf16(args[1]).c_str(),
        platform::toUtf16(args[3]).c_str(), platform::toUtf16(args[4]).c_str(), password.c_str(),
        1033, printProgress, &out);
    std::fill(password.begin(), password.end(), u'\0');
    return report(out, err, "DUDU_RemoteSetupVglrAgent", result);
  }
  if (command == "nskey" && args.size() == 3) {
    const std::u16string password = readPassword(in);
    char key[128] = {};
    // The server name is passed as the narrow string it arrived in, unlike in the other DUDU_
    // calls here.
    const DWORD result = DUDU_GetRemoteNSKey(args[1].c_str(), platform::toUtf16(args[2]).c_str(),
                                             password.c_str(), key, 1);
    if (result == 0) out << "NS_GUID of " << args[1] << ": " << key << "\n";
    return report(out, err, "DUDU_GetRemoteNSKey", result);
  }
  if (command == "probe" && args.size() == 3) {
    // VerProbe works with the caller's connection, made first.
    const std::u16string ipc = u"\\\\" + platform::toUtf16(args[1]) + u"\\IPC$";
    if (const DWORD connected = connectShare(args[1], ipc, args[2], in); connected != 0) {
      return report(out, err, "DUDU_NetAddConnection2", connected);
    }
    int major = 0;
    int minor = 0;
    const LONG result = VerProbe(args[1].c_str(), &major, &minor);
    // The signed result is shown by its 32-bit pattern: -1 prints as 4294967295 (0xFFFFFFFF).
    if (result != 0) return report(out, err, "VerProbe", static_cast<DWORD>(result));
    out << "VerProbe " << args[1] << ": " << major << "." << minor << "\n";
    return 0;
  }
  // Reached by an unknown command and by a known one with the wrong number of operands; no
  // password has been read by then.
  return usage();
}

}  // namespace vg::tools
