// The console registry.
#include "infohub/console_registry.h"

#include <algorithm>
#include <cstring>

#include "infohub/console_context.h"
#include "infohub/console_send.h"
#include "infohub/data/data_manager.h"
#include "infohub/event_push.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

using nodelink::structCommandHeader;
using nodelink::structConsoleRegistration;

// Clients are kept in one list, newest first, and found again by address and callback port.
// RegisterConsole adds entries, the connection counts keep them alive, and an entry leaves through
// an unregistration, its last connection or an unanswered ping. Work that may take long, such as
// pinging or checking a password, runs without the registry lock; the code copies what it needs
// first and looks the entry up again afterwards. The exclusive lock is just the owner's address,
// empty when free, and it blocks new log-ons. The list can also be written to the registry and
// later used once to tell those clients that the agent is available again.
constexpr const char* kSavedListKey = "Agent\\Console";
constexpr std::size_t kOnLineSlotSize = 56;
constexpr std::size_t kOnLineNameBytes = 52;  // at most 51 bytes and a terminator

std::u16string RegistrationName(const structConsoleRegistration& registration) {
  return platform::toUtf16(platform::fieldText(std::span<const char>(registration.szComputerName)));
}

// Cuts the text to the longest password allowed, even if the field holds more.
std::u16string RegistrationPassword(const structConsoleRegistration& registration) {
  const auto text = platform::fieldText(std::span<const char16_t>(registration.wszPassword));
  return std::u16string(text.substr(0, nodelink::kMaxPasswordChars));
}

// Fills the whole buffer, not just its first character, so no earlier content remains behind the
// terminator. A null buffer or zero length is accepted, as callers may not want a name.
void ClearName(WCHAR* nameOut, DWORD chars) {
  if (nameOut && chars) std::fill(nameOut, nameOut + chars, u'\0');
}

void CopyName(WCHAR* nameOut, DWORD chars, std::u16string_view name) {
  if (nameOut && chars) platform::copyToField(std::span<char16_t>(nameOut, chars), name);
}

bool IsLoopback(std::string_view address) {
  return address.starts_with("127.");
}

std::string DottedText(const std::array<BYTE, 4>& address) {
  return platform::formatNarrow("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

}  // namespace

CConsoleInfo::CConsoleInfo(std::u16string name, std::string address, DWORD type, DWORD callbackPort,
                           std::uint64_t serial)
    : m_strName(std::move(name)),
      m_strAddress(std::move(address)),
      m_dwType(type),
      m_dwCallbackPort(callbackPort),
      m_serial(serial) {
  // Made in the body because m_pContext is declared before m_strName: in the initializer list it
  // would be built first and read a name that does not exist yet.
  m_pContext = std::make_shared<ConsoleContext>(platform::toUtf8(m_strName));
}

CConsoleInfo::~CConsoleInfo() = default;

CConsoleManage::CConsoleManage(CDatabaseManage& dataMan) : m_dataMan(dataMan) {}

CConsoleManage::~CConsoleManage() = default;

// Takes no lock: the caller must hold it for the search and for as long as it uses the iterator.
// The type is not compared, so of two entries that differ only in type the newer one is found.
CConsoleManage::EntryList::iterator CConsoleManage::FindEntry(std::string_view address,
                                                              DWORD port) {
  return std::find_if(m_consoles.begin(), m_consoles.end(), [&](const auto& entry) {
    return entry->m_strAddress == address && entry->m_dwCallbackPort == port;
  });
}

// The cheap tests come first, and the network interfaces are listed only when they fail. If that
// list cannot be read, the address counts as foreign, which makes RegisterConsole ask for a
// password.
bool CConsoleManage::IsOwnAddress(std::string_view address) {
  if (IsLoopback(address)) return true;
  if (!m_dataMan.OwnAddressText().empty() && m_dataMan.OwnAddressText() == address) return true;
  if (auto own = platform::localIpv4Addresses()) {
    for (const auto& candidate : *own) {
      if (DottedText(candidate) == address) return true;
    }
  }
  return false;
}

bool CConsoleManage::IsTrustedProgramAddress(std::string_view address) {
  if (IsOwnAddress(address)) return true;
  // Locked only after IsOwnAddress, which may query the system. An entry marked for removal no
  // longer vouches for its address, and neither does another program's entry, so one program
  // cannot vouch for the next.
  std::lock_guard lock(*this);
  return std::any_of(m_consoles.begin(), m_consoles.end(), [&](const auto& entry) {
    return entry->m_strAddress == address && !entry->m_bRemove &&
           (entry->m_dwType == nodelink::kConsoleTypeInteractive ||
            entry->m_dwType == nodelink::kConsoleTypePasswordLogOn);
  });
}

// Only sets the mark. The entry stays in the list until DecConsoleRefTime brings its count to zero
// or DoGarbageCollector gets no answer from it. The type is compared too, so another kind of
// client on the same port is left alone.
void CConsoleManage::MarkForRemoval(std::string_view address, DWORD port, DWORD type) {
  std::lock_guard lock(*this);
  for (auto& entry : m_consoles) {
    if (entry->m_strAddress == address && entry->m_dwCallbackPort == port &&
        entry->m_dwType == type) {
      entry->m_bRemove = 1;
      return;
    }
  }
}

// Works in three steps: under the lock it looks for an existing entry and collects the consoles to
// ping, then it pings and checks the password without the lock, and finally it locks again to
// confirm or add the entry. Nothing found in the first step may be relied on in the last without a
// new search.
DWORD CConsoleManage::RegisterConsole(const structConsoleRegistration& registration,
                                      std::string_view address, WCHAR* nameOut,
                                      DWORD nameOutChars) {
  // One registration at a time: the pings and the count of logged-on consoles of one decide
  // before the next one is looked at.
  std::lock_guard serial(m_registerSerial);
  const DWORD type = registration.dwConsoleType;
  const DWORD port = registration.dwCallbackPort;
  const bool needsLogOn =
      type == nodelink::kConsoleTypeInteractive || type == nodelink::kConsoleTypePasswordLogOn;

  bool matched = false;
  std::vector<std::pair<ConsoleEndpoint, std::u16string>> toPing;
  {
    std::lock_guard lock(*this);
    // Only clients that log on are turned away by the lock; a program can still register. This
    // return comes before nameOut is cleared, so the caller's buffer is unchanged here.
    if (needsLogOn && !m_strLockOwner.empty()) return err::kProductAgentLocked;
    for (auto& entry : m_consoles) {
      if (entry->m_strAddress == address && entry->m_dwCallbackPort == port &&
          entry->m_dwType == type) {
        entry->m_bReRegister = 0;
        matched = true;
      } else if (entry->m_dwType == nodelink::kConsoleTypeInteractive &&
                 entry->m_strAddress != address && !entry->m_bRemove) {
        // Copies rather than pointers, because the entries may be erased once the lock is
        // released. Consoles at the caller's own address are left out, so a second console on the
        // same computer does not block the first.
        toPing.push_back({{entry->m_strAddress, entry->m_dwCallbackPort}, entry->m_strName});
      }
    }
  }

  ClearName(nameOut, nameOutChars);
  int others = 0;
  for (const auto& [endpoint, name] : toPing) {
    // Only consoles that answer count, so a crashed one does not keep others out. Each answer
    // overwrites nameOut, so with several it ends up holding the one registered longest ago.
    if (PingConsole(endpoint.address, endpoint.port) == err::kSuccess) {
      ++others;
      CopyName(nameOut, nameOutChars, name);
    }
  }

  // Higher types succeed without a password check and without an entry, but only after the pings,
  // so nameOut may already hold a name.
  if (type > nodelink::kConsoleTypePasswordLogOn) return err::kSuccess;

  // A console that was registered before and is refused now also loses its standing: its old entry
  // is marked, so it no longer counts as logged on. Programs and password clients are not held
  // back by other consoles.
  if (type == nodelink::kConsoleTypeInteractive && others > 0 && !m_dataMan.MultipleAccess()) {
    if (matched) MarkForRemoval(address, port, type);
    return err::kProductOtherConsoleOnline;
  }
  // Clients that log on are always checked, whatever their address; only for a program is the
  // address looked at.
  const bool checkPassword = needsLogOn || !IsTrustedProgramAddress(address);
  if (checkPassword) {
    const std::u16string password = RegistrationPassword(registration);
    const DWORD result = m_dataMan.LoginAgent(password.c_str());
    if (result != err::kSuccess) {
      if (matched) MarkForRemoval(address, port, type);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CConsoleManage::RegisterConsole %s[%ld] Type=%d log-on failed [%ld]",
                            address, port, static_cast<int>(type), result);
      return result;
    }
  }

  std::lock_guard lock(*this);
  if (matched) {
    // The search is repeated because the lock was free during the pings and the password check,
    // and the entry may have gone in that time.
    for (auto& entry : m_consoles) {
      if (entry->m_strAddress == address && entry->m_dwCallbackPort == port &&
          entry->m_dwType == type) {
        // Replaces any name the pings left in the buffer. The name returned is the one stored at
        // the first registration; the name sent this time is not taken over.
        if (needsLogOn) CopyName(nameOut, nameOutChars, entry->m_strName);
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CConsoleManage::RegisterConsole %s[%ld] Type=%d Counter=%d ",
                              address, port, static_cast<int>(type),
                              static_cast<int>(entry->m_lRefCounter));
        return err::kSuccess;
      }
    }
    // Gone meanwhile (unregistered or dropped): register anew.
  }
  try {
    // Inserting at the front keeps the newest-first order that the address searches rely on. The
    // serial is drawn under the lock, so no two entries share one. The new entry starts with a
    // count of 0 and is therefore idle until its first connection is counted.
    m_consoles.push_front(std::make_unique<CConsoleInfo>(
        RegistrationName(registration), std::string(address), type, port, m_nextSerial++));
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConsoleManage::RegisterConsole %s[%ld] Type=%d Counter=%d ", address,
                        port, static_cast<int>(type), 0);
  return err::kSuccess;
}

DWORD CConsoleManage::RemoveConsoleInfo(structConsoleRegistration* registration,
                                        std::string_view address) {
  // Set before the search, so it is the answer when no entry matches.
  registration->dwConsoleType = nodelink::kConsoleTypeProgram;
  const std::u16string name = RegistrationName(*registration);
  std::lock_guard lock(*this);
  for (auto it = m_consoles.begin(); it != m_consoles.end(); ++it) {
    CConsoleInfo& entry = **it;
    if (entry.m_bReRegister == 0) {
      // The same client registered again just now: this unregistration belongs to its earlier
      // instance.
      entry.m_bReRegister = 1;
      continue;
    }
    if (entry.m_strName != name || entry.m_dwCallbackPort != registration->dwCallbackPort ||
        entry.m_strAddress != address) {
      continue;
    }
    // The owner is stored as an address, not as a pointer to the entry, so removing the entry does
    // not release the lock by itself.
    if (entry.m_strAddress == m_strLockOwner) m_strLockOwner.clear();
    registration->dwConsoleType = entry.m_dwType;
    entry.m_bRemove = 1;
    // With at most one connection left the entry goes at once. With three, only the mark is set
    // and DecConsoleRefTime erases the entry when the third is given back.
    if (entry.m_lRefCounter <= 1) {
      --entry.m_lRefCounter;
      m_consoles.erase(it);
    }
    return err::kSuccess;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConsoleManage::RemoveConsoleInfo %s unknown or unregistry",
                        platform::toUtf8(name));
  return err::kSuccess;
}

DWORD CConsoleManage::IncConsoleRefTime(std::string_view address, DWORD port) {
  std::lock_guard lock(*this);
  const auto it = FindEntry(address, port);
  if (it == m_consoles.end()) return 1;
  // A count above zero keeps DoGarbageCollector from pinging or dropping the client, so each
  // success here needs one DecConsoleRefTime.
  ++(*it)->m_lRefCounter;
  return 0;
}

DWORD CConsoleManage::DecConsoleRefTime(std::string_view address, DWORD port) {
  std::lock_guard lock(*this);
  const auto it = FindEntry(address, port);
  if (it == m_consoles.end()) return 1;
  CConsoleInfo& entry = **it;
  // A marked entry going from 1 to 0 is erased, while an unmarked one stays registered and idle.
  // An extra release would give -1 and is set back to 0, so that the next connection counts as 1
  // again.
  if (--entry.m_lRefCounter <= 0) {
    if (entry.m_bRemove) {
      m_consoles.erase(it);
    } else if (entry.m_lRefCounter < 0) {
      entry.m_lRefCounter = 0;
    }
  }
  return 0;
}

DWORD CConsoleManage::PingConsole(std::string_view address, DWORD port) {
  // Zero-initialised, so the header fields not set below go out as zero rather than as stack
  // content.
  structCommandHeader ping{};
  ping.CheckID = nodelink::CMD_CHECK_ID;
  ping.Command = nodelink::CMD_PING;
  return SendDataToConsole(address, port, &ping, sizeof(ping));
}

DWORD CConsoleManage::DoGarbageCollector() {
  struct Idle {
    ConsoleEndpoint endpoint;
    std::uint64_t serial;
  };
  // The candidates are copied with their serials, since during the pings an entry may be replaced
  // by a new one with the same address and port.
  std::vector<Idle> idle;
  {
    std::lock_guard lock(*this);
    for (const auto& entry : m_consoles) {
      if (entry->m_lRefCounter <= 0) {
        idle.push_back({{entry->m_strAddress, entry->m_dwCallbackPort}, entry->m_serial});
      }
    }
  }
  for (const Idle& candidate : idle) {
    if (PingConsole(candidate.endpoint.address, candidate.endpoint.port) == err::kSuccess) continue;
    if (candidate.endpoint.address == "127.0.0.1") continue;
    // Locked anew for each candidate and released before the next ping, so the registry stays
    // usable while silent clients time out.
    std::lock_guard lock(*this);
    // Only the entry that was pinged, and only while it is still idle.
    const auto it = std::find_if(m_consoles.begin(), m_consoles.end(), [&](const auto& entry) {
      return entry->m_serial == candidate.serial;
    });
    if (it == m_consoles.end() || (*it)->m_lRefCounter > 0) continue;
    platform::tracePrintf(
        kTraceInfoHub, platform::kTraceLevelInfo,
        "CConsoleManage::DoGarbageCollector Remove %s[%ld] RefCounter=%d No Response ",
        candidate.endpoint.address, candidate.endpoint.port,
        static_cast<int>((*it)->m_lRefCounter));
    // Without this the lock would outlive a console that vanished, and RegisterConsole would go on
    // refusing every log-on.
    if ((*it)->m_strAddress == m_strLockOwner) m_strLockOwner.clear();
    m_consoles.erase(it);
  }
  return 0;
}

DWORD CConsoleManage::LockAgent(std::string_view address) {
  std::lock_guard lock(*this);
  // Asking again as the owner succeeds without another look at the list.
  if (!m_strLockOwner.empty() && m_strLockOwner == address) return err::kSuccess;
  // Programs do not stand in the way of the lock, but a console marked for removal does until its
  // entry is gone.
  const bool others = std::any_of(m_consoles.begin(), m_consoles.end(), [&](const auto& entry) {
    return (entry->m_dwType == nodelink::kConsoleTypeInteractive ||
            entry->m_dwType == nodelink::kConsoleTypePasswordLogOn) &&
           entry->m_strAddress != address;
  });
  if (others) return err::kProductAgentLockRefused;
  m_strLockOwner = std::string(address);
  return err::kSuccess;
}

DWORD CConsoleManage::UnlockAgent() {
  std::lock_guard lock(*this);
  m_strLockOwner.clear();
  return err::kSuccess;
}

DWORD CConsoleManage::UnlockAgent(std::string_view requester) {
  std::lock_guard lock(*this);
  // An empty owner passes, so unlocking twice is harmless.
  if (!m_strLockOwner.empty() && m_strLockOwner != requester) return err::kProductAgentLocked;
  m_strLockOwner.clear();
  return err::kSuccess;
}

bool CConsoleManage::IsAgentLocked() {
  std::lock_guard lock(*this);
  return !m_strLockOwner.empty();
}

// Returns copies, so the caller can send to the clients without holding the lock.
std::vector<ConsoleEndpoint> CConsoleManage::GetAllConsoleInfo() {
  std::lock_guard lock(*this);
  std::vector<ConsoleEndpoint> all;
  all.reserve(m_consoles.size());
  for (const auto& entry : m_consoles) {
    all.push_back({entry->m_strAddress, entry->m_dwCallbackPort});
  }
  return all;
}

bool CConsoleManage::FindConsoleInfo(std::string_view address, DWORD port, CConsoleInfo** infoOut) {
  std::lock_guard lock(*this);
  const auto it = FindEntry(address, port);
  // The result pointer is optional and is set to null when nothing is found, so a caller that only
  // tests for presence may pass null.
  if (infoOut) *infoOut = it == m_consoles.end() ? nullptr : it->get();
  return it != m_consoles.end();
}

DWORD CConsoleManage::GetConsoleNameByAddress(std::string_view address, WCHAR* nameOut,
                                              DWORD nameOutChars) {
  std::lock_guard lock(*this);
  for (const auto& entry : m_consoles) {
    if (entry->m_strAddress == address) {
      CopyName(nameOut, nameOutChars, entry->m_strName);
      return err::kSuccess;
    }
  }
  // The name buffer is not touched here, so a caller must not read it after this error.
  return err::kProductConsoleNotRegistered;
}

DWORD CConsoleManage::GetConsoleNameBySocket(nodelink::SocketHandle socket, WCHAR* nameOut,
                                             DWORD nameOutChars) {
  // The socket belongs to the caller. The wrapper is used just to ask for the peer and must give
  // the handle up before any return, or its destructor would close the caller's connection.
  platform::Socket borrowed = platform::Socket::adopt(static_cast<int>(socket));
  auto peer = borrowed.peerAddress();
  (void)borrowed.release();
  if (!peer) return static_cast<DWORD>(-1);
  return GetConsoleNameByAddress(peer->host(), nameOut, nameOutChars);
}

DWORD CConsoleManage::GetOnLineConsoleNumber() {
  std::lock_guard lock(*this);
  return static_cast<DWORD>(std::count_if(m_consoles.begin(), m_consoles.end(), [](const auto& e) {
    return e->m_dwType == nodelink::kConsoleTypeInteractive && !e->m_bRemove;
  }));
}

// The buffer must hold max times 56 bytes, so 560 for a max of 10. Skipped entries use no slot,
// which keeps the written ones contiguous.
DWORD CConsoleManage::GetOnLineConsoleList(BYTE* buffer, DWORD max) {
  std::lock_guard lock(*this);
  DWORD written = 0;
  for (const auto& entry : m_consoles) {
    if (written >= max) break;
    if (entry->m_dwType != nodelink::kConsoleTypeInteractive || entry->m_bRemove) continue;
    char* slot = reinterpret_cast<char*>(buffer + written * kOnLineSlotSize);
    // Clears the entire slot, including the 4 bytes behind the 52-byte name field, so nothing left
    // in the caller's buffer gets through.
    std::memset(slot, 0, kOnLineSlotSize);
    platform::copyToField(std::span<char>(slot, kOnLineNameBytes), entry->m_strName);
    ++written;
  }
  return written;
}

DWORD CConsoleManage::SaveConsoleList() {
  auto home = OpenHomeKey();
  if (!home) return err::kBadKey;
  auto key = home->createSubkey(std::string_view(kSavedListKey));
  if (!key) return err::kBadKey;
  // The registry key is opened first and the list locked only for writing the values, so the
  // clients cannot change halfway through the save.
  std::lock_guard lock(*this);
  int index = 0;
  for (const auto& entry : m_consoles) {
    ConsoleAddressRecord record{};
    platform::copyToField(std::span<char16_t>(record.wszAddress), entry->m_strAddress);
    record.dwCallbackPort = entry->m_dwCallbackPort;
    record.dwConsoleType = entry->m_dwType;
    // Numbers run from the newest client on: Console0, Console1 and so forth.
    // AnnounceToSavedConsoles reads by position and ignores these names.
    const std::string name = platform::formatNarrow("Console%d", index++);
    if (!key->key.setValue(std::string_view(name), platform::kRegBinary,
                           reinterpret_cast<const BYTE*>(&record), sizeof(record))) {
      // The first failed write ends the save; values written before it stay in the key.
      return err::kCantWrite;
    }
  }
  return err::kSuccess;
}

DWORD CConsoleManage::AnnounceToSavedConsoles() {
  auto home = OpenHomeKey();
  if (!home) return home.code();
  auto key = home->openSubkey(std::string_view(kSavedListKey));
  if (!key) return key.code();

  // The package is one zeroed block with the command header at the start and the agent's details
  // at kHeaderSize, so fields that are not filled in are sent as zero.
  std::vector<BYTE> package(nodelink::kAgentAvailablePackageSize, 0);
  auto* header = reinterpret_cast<structCommandHeader*>(package.data());
  header->CheckID = nodelink::CMD_CHECK_ID;
  header->Command = nodelink::CMD_EVENT_BACK_AGENT_AVAILABLE;
  auto* available =
      reinterpret_cast<nodelink::structAgentAvailable*>(package.data() + nodelink::kHeaderSize);
  // If the computer name cannot be read, the message still goes out with both names empty.
  const std::string computer = platform::computerName().valueOr(std::string());
  platform::copyToField(std::span<char>(available->szComputerName), computer);
  platform::copyToField(std::span<char>(available->szHostName), computer);
  available->dwListenPort = m_dataMan.ListenPort();

  std::vector<ConsoleEndpoint> saved;
  for (DWORD index = 0;; ++index) {
    char name[64];
    // Both lengths are passed by pointer and may be changed by the call, so they are set again for
    // every value.
    DWORD nameLength = sizeof(name);
    ConsoleAddressRecord record{};
    DWORD size = sizeof(record);
    DWORD type = 0;
    const auto status =
        key->enumValue(index, name, &nameLength, &type, reinterpret_cast<BYTE*>(&record), &size);
    if (status.code() == err::kNoMoreItems) break;
    // A value whose size is not that of the record is skipped, and the loop goes on to the next
    // index.
    if (!status || size != sizeof(record)) continue;
    saved.push_back(
        {platform::toUtf8(platform::fieldText(std::span<const char16_t>(record.wszAddress))),
         record.dwCallbackPort});
  }
  // Consoles that went away since the last stop do not hold up the others or the start.
  SendToEachClient(saved, package, ConsoleEndpoint{}, "AnnounceToSavedConsoles");
  (void)home->deleteTree(std::string_view(kSavedListKey));
  (void)home->deleteSubkey(std::string_view(kSavedListKey));
  // Success does not mean that any client was reached: the results of sending and deleting are not
  // passed on.
  return err::kSuccess;
}

}  // namespace vg::infohub
