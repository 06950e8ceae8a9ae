// The configured filers: one CFiler per filer, listed in g_FilerList under the upper-cased host
// name, and the garbage list of removed filers that wait for the end of the status pass.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filer/completions.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "platform/rpc/runtime/client.h"

namespace vg::filer {

class CFiler {
 public:
  // Computes the list key and starts the filer's completion thread.
  explicit CFiler(std::u16string_view name);
  // Ends the completion thread, frees the binding.
  ~CFiler();
  CFiler(const CFiler&) = delete;
  CFiler& operator=(const CFiler&) = delete;

  // Asks the completion thread to end (it watches the filer's quit event).
  void requestQuit();
  // Waits for the completion thread at most `timeoutMs` of clock time: false when it runs on.
  bool joinCompletionThread(DWORD timeoutMs);

  std::u16string m_szFilerName;  // as configured, at most 15 characters
  std::u16string domain, user, password;  // CryptText until the logon name is composed
  std::u16string m_szFilerIPAddress;
  std::u16string logonName;
  std::u16string remoteName;
  std::u16string listKey;
  std::vector<std::u16string> m_szFilerIP2;  // at most 8
  DWORD m_nFilerScanType = 0;
  DWORD connected = 0;
  DWORD m_fFilerOnLine = 0;
  DWORD m_fScannerRegistered = 0;
  DWORD clientInformation = 1;
  // The filer's completion interface: set by StartRpcClient, freed by StopRpcClient. Written
  // through setBinding; a caller on another thread takes currentBinding and holds it while in use.
  std::shared_ptr<platform::rpc::RpcBinding> binding;
  std::shared_ptr<platform::rpc::RpcBinding> currentBinding();
  void setBinding(std::shared_ptr<platform::rpc::RpcBinding> made);
  // The verdicts waiting for the completion thread.
  CompletionQueue completions;

 private:
  std::mutex m_bindingLock;
  platform::WorkerThread m_completionThread;
};

// Deciphers the logon data in place and composes the logon name (domain\user or the user).
void ComposeLogonName(CFiler& filer);

// The filer list and the garbage list. Every access holds the filer-list lock (re-entrant).
class FilerList {
 public:
  std::recursive_mutex& lock() { return m_lock; }
  std::recursive_mutex& objectLock() { return m_objectLock; }

  // The lookup by name of the engine's calls and completions (a single listed filer answers for
  // every name unless `adding`); null when not found. Names of 16 or more characters are never
  // found.
  CFiler* GetFilerByName(const char16_t* name, bool adding);
  // The lookup of an administrator's change to a filer named in the request (removal, logon
  // change): only the filer of that name, also when it is the only one listed.
  CFiler* filerNamed(const char16_t* name) { return GetFilerByName(name, true); }
  // The filer a served call came from: only by its resolved address, its extra addresses or its
  // "IP2"; the shim ("127.0.0.1") only for callers on this host. Null for anyone else.
  CFiler* filerOfCaller(std::u16string_view callerAddress);

  // Reads Filers\* from the settings and lists a filer per subkey.
  void CreateFilerList();
  void InitializeFilerList();
  void add(std::unique_ptr<CFiler> filer);
  // Moves a listed filer to the garbage list.
  void remove(const std::u16string& listKey);
  void FreeFilerList();
  void GarbageCollectorCleanup();

  std::size_t size();
  // The walk of the status pass, in list order: the first filer, and the one after the filer
  // listed under `key` (null at the end, or when that filer is no longer listed).
  CFiler* firstFiler();
  CFiler* filerAfter(const std::u16string& key);
  // Calls `use` for every listed filer, holding the lock.
  template <typename Use>
  void forEach(Use use) {
    std::lock_guard guard(m_lock);
    for (auto& [key, filer] : m_filers) use(*filer);
  }

 private:
  std::recursive_mutex m_lock;
  std::recursive_mutex m_garbageLock;
  std::recursive_mutex m_objectLock;
  std::map<std::u16string, std::unique_ptr<CFiler>> m_filers;
  // The listed filers in the map's order, for walks that touch every one.
  std::vector<CFiler*> m_walkOrder;
  void rebuildWalkOrder();
  std::map<std::u16string, std::unique_ptr<CFiler>> m_garbage;
};

FilerList& g_FilerList();

}  // namespace vg::filer
