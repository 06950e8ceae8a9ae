// The data manager's own part: the console registry it owns and the values the core keeps in it.
#include "infohub/data/data_manager.h"

#include <random>

#include "common/crypt_text.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::infohub {

// Holds the values that the rest of the server reads through the data manager: its own addresses,
// listen port, multiple-access flag and server pairing, with m_valuesLock guarding them separately
// from the data manager's main lock. Getters return copies, so callers hold no reference into
// guarded state. Server tests are passed on to the pairing object, and operations a derived class
// does not supply answer kCallNotImplemented. The update share account is created on first use and
// kept encrypted in the registry.
DataManSlot g_DataMan;

// The console gets *this while the derived class is not built yet, so its constructor cannot reach
// any override of DataManage.
CDatabaseManage::CDatabaseManage() : m_Console(std::make_unique<CConsoleManage>(*this)) {}

CDatabaseManage::~CDatabaseManage() = default;

std::string CDatabaseManage::OwnAddressText() const {
  std::lock_guard lock(m_valuesLock);
  return std::string(platform::fieldText(std::span<const char>(m_szOwnAddress)));
}

void CDatabaseManage::SetOwnAddressText(std::string_view address) {
  std::lock_guard lock(m_valuesLock);
  // The span carries the field's size, which bounds the copy whatever the length of the address.
  platform::copyToField(std::span<char>(m_szOwnAddress), address);
}

DWORD CDatabaseManage::ListenPort() const {
  std::lock_guard lock(m_valuesLock);
  return m_dwListenPort;
}

void CDatabaseManage::SetListenPort(DWORD port) {
  std::lock_guard lock(m_valuesLock);
  m_dwListenPort = port;
}

// The structure is copied whole under the lock, so a reader cannot see half of an address that is
// being replaced.
IpxAddress CDatabaseManage::OwnIpxAddress() const {
  std::lock_guard lock(m_valuesLock);
  return m_OwnIpxAddress;
}

void CDatabaseManage::SetOwnIpxAddress(const IpxAddress& address) {
  std::lock_guard lock(m_valuesLock);
  m_OwnIpxAddress = address;
}

SocketAddressIn CDatabaseManage::OwnTcpAddress() const {
  std::lock_guard lock(m_valuesLock);
  return m_OwnTcpAddress;
}

void CDatabaseManage::SetOwnTcpAddress(const SocketAddressIn& address) {
  std::lock_guard lock(m_valuesLock);
  m_OwnTcpAddress = address;
}

bool CDatabaseManage::MultipleAccess() const {
  std::lock_guard lock(m_valuesLock);
  return m_bMultipleAccess;
}

// The pairing is held as a plain pointer and not owned. Passing null turns the server tests off,
// but a test already running keeps using the old object, which must therefore outlive it.
void CDatabaseManage::SetServerPairing(ServerPairing* pairing) {
  std::lock_guard lock(m_valuesLock);
  m_pairing = pairing;
}

DWORD CDatabaseManage::TestNormalServer(const structServerName& server) {
  ServerPairing* pairing;
  {
    // Just the pointer is taken under the lock. The test runs after its release, so it neither
    // blocks the getters nor deadlocks if it calls one of them.
    std::lock_guard lock(m_valuesLock);
    pairing = m_pairing;
  }
  return pairing ? pairing->TestNormalServer(server) : DWORD{err::kCallNotImplemented};
}

DWORD CDatabaseManage::TestNormalServerEx(const structServerNameKey& server) {
  ServerPairing* pairing;
  {
    std::lock_guard lock(m_valuesLock);
    pairing = m_pairing;
  }
  return pairing ? pairing->TestNormalServerEx(server) : DWORD{err::kCallNotImplemented};
}

void CDatabaseManage::SetMultipleAccess(bool allowed) {
  std::lock_guard lock(m_valuesLock);
  m_bMultipleAccess = allowed;
}

DWORD CDatabaseManage::BackUpInitialSet(const std::filesystem::path&, std::vector<std::string>*) {
  return err::kCallNotImplemented;
}

DWORD CDatabaseManage::GetPatchInfo(std::span<PatchInfoEntry>) {
  return err::kCallNotImplemented;
}

DWORD CDatabaseManage::GetPatternNumber(DWORD*) { return err::kCallNotImplemented; }

DWORD CDatabaseManage::CheckAgentLanguageWithServer(const std::u16string&, const std::u16string&,
                                                    const std::u16string&) {
  return err::kCallNotImplemented;
}

// Writes the two outputs only on success; on an error they keep their former content.
DWORD CDatabaseManage::GetUpdateShareAccount(std::u16string* user, std::u16string* password) {
  static constexpr char16_t kShareUser[] = u"VigilorUser";
  static constexpr char16_t kPasswordValue[] = u"UpdateSharePassword";
  // Made once per installation under the lock, so two first readers agree.
  std::lock_guard lock(m_valuesLock);
  auto home = OpenHomeKey();
  if (!home) return home.code();
  auto key = home->createSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return key.code();
  WCHAR plain[common::kWidePlainSize] = {};
  // A value that is not in the encrypted form is not used as a password. plain then stays empty
  // and a new password is made below, replacing it.
  if (auto stored = key->key.stringValue(std::u16string_view(kPasswordValue));
      stored && common::IsCryptString(platform::toUtf8(*stored).c_str())) {
    (void)common::DecryptStringW(stored->c_str(), plain);
  }
  if (plain[0] == 0) {
    // 24 characters of letters and digits from the system's random source.
    static constexpr char16_t kAlphabet[] =
        u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device random;
    // The distribution includes its upper bound. The array has 58 elements, 57 characters and the
    // terminator, so the last index is 58 - 2 = 56, the digit 9, and the terminator is not picked.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 2);
    for (int i = 0; i < 24; ++i) plain[i] = kAlphabet[pick(random)];
    WCHAR cipher[common::kWideCryptTextSize] = {};
    if (common::EncryptStringW(plain, cipher) == 0) return err::kInvalidParameter;
    // The password is stored before it is handed out, so a caller does not receive one that the
    // next call could not read back.
    if (auto written = key->key.setString(std::u16string_view(kPasswordValue), cipher); !written) {
      std::fill(std::begin(plain), std::end(plain), WCHAR{0});
      return written.code();
    }
  }
  *user = kShareUser;
  *password = plain;
  std::fill(std::begin(plain), std::end(plain), WCHAR{0});
  return err::kSuccess;
}

}  // namespace vg::infohub
