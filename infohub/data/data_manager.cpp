// The data manager's own part: the console registry it owns and the values the core keeps in it.
#include "infohub/data/data_manager.h"

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::infohub {

DataManSlot g_DataMan;

CDatabaseManage::CDatabaseManage() : m_Console(std::make_unique<CConsoleManage>(*this)) {}

CDatabaseManage::~CDatabaseManage() = default;

std::string CDatabaseManage::OwnAddressText() const {
  std::lock_guard lock(m_valuesLock);
  return std::string(platform::fieldText(std::span<const char>(m_szOwnAddress)));
}

void CDatabaseManage::SetOwnAddressText(std::string_view address) {
  std::lock_guard lock(m_valuesLock);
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

void CDatabaseManage::SetServerPairing(ServerPairing* pairing) {
  std::lock_guard lock(m_valuesLock);
  m_pairing = pairing;
}

DWORD CDatabaseManage::TestNormalServer(const structServerName& server) {
  ServerPairing* pairing;
  {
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

}  // namespace vg::infohub
