// The other-OS server store (HomeKey\NW\<server>): each server's TCP and IPX address and the dead
// flag the core last recorded for it.
#pragma once

#include <string>

#include "infohub/data/data_manager.h"
#include "infohub/data/reg_manage.h"

namespace vg::infohub {

// Address operations run under the store's lock; the dead-flag operations take none. Names that
// could not be a key of their own are refused with 0x20120401.
class VglwManage final : public CVglwManage, public CRegManage {
 public:
  // `dataMan` tests a server whose dead flag is missing.
  explicit VglwManage(CDatabaseManage& dataMan) : m_dataMan(dataMan) {}

  // Creates "NW", or with `remove` deletes its tree: 1 / 0.
  DWORD InitRegistryKey(bool remove);
  // 0; 1013 when the key or the value cannot be written (or the name converted).
  DWORD SetDeadFlag(const char* serverName, DWORD flag) override;
  DWORD SetDeadFlagW(const WCHAR* serverName, DWORD flag) override;
  // The stored flag; with none stored, the result of testing the server on the spot.
  DWORD GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) override;
  DWORD GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) override;
  // Deletes NW\<server> with everything below it: 0.
  DWORD DeleteServer(const char* serverName) override;
  // 0 (also for no address); 0x201204B4 when the key or a value cannot be written.
  DWORD SetServerAddrTCP(const char* serverName, const structVglwAddress* address) override;
  // Writes the port into an existing key: 0 or 0x201204B4.
  DWORD SetServerPort(const WCHAR* serverName, DWORD port) override;
  // 0x201204B4 when the key or "TCP" cannot be read; the port is 9921 when none is stored.
  DWORD GetServerAddrTCP(const char* serverName, structVglwAddress* address) override;
  // Sets the family (6) and socket (0x8888) fields and stores the 14 bytes: 0, 1011, 1013.
  DWORD SetServerAddrIPX(const char* serverName, IpxAddress* address) override;
  // 0, 1011 key not opened, 1013 value not read.
  DWORD GetServerAddrIPX(const char* serverName, IpxAddress* address) override;

 private:
  CDatabaseManage& m_dataMan;
};

}  // namespace vg::infohub
