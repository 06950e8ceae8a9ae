// The deploy run (CDeployEngine): for each chosen scan server, its program folder and bitness
// read from its store, its administrative share connected, its scan service and drivers halted,
// the prepared files copied into its program folder, the services started again, and one result
// line. Runs on the caller's (worker) thread; plain C++, no widgets.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "tools/deployer/deploy_log.h"
#include "tools/deployer/item_preparation.h"

namespace vg::deployer {

// The services halted before the copy, in this order, and started again in the reverse order.
inline constexpr const char16_t* kHaltedServices[] = {u"VGLRSVC", u"NVFILTER", u"RIRARAZ",
                                                       u"QORBENT", u"nvcomm"};
inline constexpr int kStopPolls = 180;
inline constexpr int kStartPolls = 120;

// The drive names a connection can take ("Z:" down to "A:"): the ones in use on this machine.
// Process-wide and thread-safe.
class DriveNames {
 public:
  static DriveNames& instance();
  // False when the letter is in use (ERROR_ALREADY_ASSIGNED).
  bool claim(char letter);
  void release(char letter);

 private:
  std::mutex m_mutex;
  std::set<char> m_used;
};

// The target's program folder as the files reach it: `home` with "x64" appended (with the
// folder's own separator) for an "AMD64" target unless it already ends in "x64" or the target's
// scan service runs from `home` itself (`serviceImage`, its service entry's image path; empty
// when unknown). 32-bit: the target is not "AMD64".
struct TargetFolder {
  std::string folder;
  bool is32Bit = true;
};
TargetFolder targetFolder(const std::string& home, const std::string& architecture,
                          const std::string& serviceImage = {});
// Whether the program an image path names lies directly in `folder` (any case, either separator).
bool programInFolder(const std::string& folder, const std::string& imagePath);

// The result line of one server: the recorded errors ("; " between them) with the notes, or
// "Success! (Deploy files: a, b)" / "Success!".
std::string resultText(const std::vector<std::string>& errors,
                       const std::vector<std::string>& deployedNames,
                       const std::vector<std::string>& notes);

struct ServerResult {
  std::string server;
  std::string text;
  bool success = false;
};

class DeployEngine {
 public:
  struct Callbacks {
    // A server's turn begins ("Deploying Server: %s").
    std::function<void(const std::string& server)> serverStarted;
    // A server's result line.
    std::function<void(const ServerResult&)> result;
    // The system's text for an error number (empty: none).
    std::function<std::string(DWORD)> systemMessage;
  };

  DeployEngine(const DeployLog& log, Callbacks callbacks);

  // DeployNow: prepares the items of `mask` once, then deploys to each server in order. Every
  // chosen server gets a result line, also one reached after `cancel` was set (not deployed).
  // -1 for a mask of 0, else 0. The password is wiped from the engine when the run ends.
  int deployNow(DWORD mask, const std::string& user, std::string password,
                const std::vector<std::string>& servers, const std::atomic<bool>& cancel);

  // This computer's name (the local target needs no connection); the system's by default.
  void setLocalComputerName(std::string name) { m_localName = std::move(name); }

 private:
  struct ServerState;
  void deployServer(const std::string& server, const PreparedFiles& files);
  bool getServerInfo(ServerState& state);
  bool connectRemote(ServerState& state, bool driveShare);
  // With `hold` the host's connection stays open (connectionHeld) until the server is done.
  void disconnectRemote(ServerState& state, bool driveShare, bool hold = false);
  void deployFiles(ServerState& state, const PreparedFiles& files);
  DWORD stopService(ServerState& state, const std::u16string& name);
  DWORD startService(ServerState& state, const std::u16string& name);
  void writeRegister(ServerState& state, const char* name, DWORD value);
  void recordError(ServerState& state, const std::string& text, const char* step);

  const DeployLog& m_log;
  Callbacks m_callbacks;
  std::string m_localName;
  std::string m_user;
  std::string m_password;
};

}  // namespace vg::deployer
