// The console registry: the registered consoles and programs, their connection counts, the
// log-on check, the exclusive agent lock, the pings of idle clients and the saved client list.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infohub/thread_base.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

class CDatabaseManage;
class ConsoleContext;

// One registered client, identified by (address, callback port). Also the console's context for
// the commands it sends (console_context.h).
class CConsoleInfo {
 public:
  CConsoleInfo(std::u16string name, std::string address, DWORD type, DWORD callbackPort,
               std::uint64_t serial);
  virtual ~CConsoleInfo();

  const std::u16string& Name() const { return m_strName; }
  const std::string& Address() const { return m_strAddress; }
  DWORD Type() const { return m_dwType; }
  DWORD CallbackPort() const { return m_dwCallbackPort; }

  // The console's context (its connection cache). Shared: a worker that outlives the console's
  // request keeps it.
  const std::shared_ptr<ConsoleContext>& Context() const { return m_pContext; }

 private:
  friend class CConsoleManage;
  std::shared_ptr<ConsoleContext> m_pContext;
  std::u16string m_strName;
  std::string m_strAddress;
  DWORD m_dwType;
  DWORD m_dwCallbackPort;
  LONG m_lRefCounter = 0;
  DWORD m_bRemove = 0;
  DWORD m_bReRegister = 1;
  std::uint64_t m_serial;  // tells a new entry from an old one at the same place
};

// The 44-byte console address record of the saved list (and of a console that asked for an
// update or an installation).
struct ConsoleAddressRecord {
  WCHAR wszAddress[16];
  DWORD Zero;
  DWORD dwCallbackPort;
  DWORD dwConsoleType;
};
static_assert(sizeof(ConsoleAddressRecord) == 44);
static_assert(offsetof(ConsoleAddressRecord, dwCallbackPort) == 36);
static_assert(offsetof(ConsoleAddressRecord, dwConsoleType) == 40);

// Where a registered client listens.
struct ConsoleEndpoint {
  std::string address;
  DWORD port = 0;
};

// Thread-safe. Registrations are serialised among themselves; every other call takes the
// registry's lock only for its own short walk. Pings (a TCP connect and send each) run outside
// that lock, so an unreachable client delays only the registration or clean-up that pings it.
class CConsoleManage : public CMemCritical {
 public:
  // The registry checks passwords and reads MultipleAccess through the data manager.
  explicit CConsoleManage(CDatabaseManage& dataMan);
  ~CConsoleManage() override;

  // Registers the client of `registration` that connected from `address`: 0 or 0x20120410
  // (locked), 0x20120413 (another console is logged on; nameOut names it), the log-on check's
  // error, 8. nameOut (nameOutChars wide characters) receives the name of a blocking console or,
  // for a console that logs on again, its own name.
  //
  // A program (type 1) is taken without a password only from this computer's own addresses or
  // from an address that holds a password-checked registration; from anywhere else its password
  // is checked as for type 2.
  DWORD RegisterConsole(const nodelink::structConsoleRegistration& registration,
                        std::string_view address, WCHAR* nameOut, DWORD nameOutChars);
  // Unregisters the client of that name and callback port registered from `address`; writes the
  // removed entry's type into the registration (1 when none was removed). Always 0.
  DWORD RemoveConsoleInfo(nodelink::structConsoleRegistration* registration,
                          std::string_view address);

  // 0 when the client is registered (its connection count grows), 1 when it is not.
  DWORD IncConsoleRefTime(std::string_view address, DWORD port);
  // Gives a connection back; an entry marked for removal goes with its last connection.
  DWORD DecConsoleRefTime(std::string_view address, DWORD port);

  // Pings every idle client and drops those that do not answer (never those at 127.0.0.1).
  DWORD DoGarbageCollector();
  // Sends one ping package: 0 when sent, else the send's error.
  static DWORD PingConsole(std::string_view address, DWORD port);

  // Takes the exclusive lock for the console at `address`: 0, or 0x20120411 while another
  // console or password client at another address is registered.
  DWORD LockAgent(std::string_view address);
  // Releases the lock for the internal update path, whoever holds it. 0.
  DWORD UnlockAgent();
  // Releases the lock for a console: 0 when it holds the lock or nobody does, 0x20120410 when
  // another console holds it (the lock stays).
  DWORD UnlockAgent(std::string_view requester);
  bool IsAgentLocked();
  // True for a loopback address or one of this computer's own.
  bool IsOwnAddress(std::string_view address);

  // Every registered client (all types, marked or not), newest first.
  std::vector<ConsoleEndpoint> GetAllConsoleInfo();
  // The entry of (address, port), or null. The pointer stays valid while the caller's console
  // connection holds its reference.
  bool FindConsoleInfo(std::string_view address, DWORD port, CConsoleInfo** infoOut);
  // The name of the newest client registered from the socket's peer address: 0, 0x20120407 when
  // none, -1 (as a DWORD) when the peer address cannot be read.
  DWORD GetConsoleNameBySocket(nodelink::SocketHandle socket, WCHAR* nameOut, DWORD nameOutChars);
  DWORD GetConsoleNameByAddress(std::string_view address, WCHAR* nameOut, DWORD nameOutChars);

  // Logged-on consoles: type 0 without the remove mark.
  DWORD GetOnLineConsoleNumber();
  // Up to `max` 56-byte slots, each the ANSI name in at most its first 51 bytes; the number
  // written.
  DWORD GetOnLineConsoleList(BYTE* buffer, DWORD max);

  // Saves the clients as "Agent\Console" values: 0, 1010 key not created, 1013 value not written.
  DWORD SaveConsoleList();
  // Sends 0x8012 to every saved client, then deletes the saved list: 0, or the error of opening
  // it.
  DWORD AnnounceToSavedConsoles();

 private:
  using EntryList = std::list<std::unique_ptr<CConsoleInfo>>;
  EntryList::iterator FindEntry(std::string_view address, DWORD port);
  bool IsTrustedProgramAddress(std::string_view address);
  void MarkForRemoval(std::string_view address, DWORD port, DWORD type);

  CDatabaseManage& m_dataMan;
  std::mutex m_registerSerial;
  EntryList m_consoles;
  std::string m_strLockOwner;
  std::uint64_t m_nextSerial = 1;
};

}  // namespace vg::infohub
