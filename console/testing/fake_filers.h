// The fake information server's devices of one scan server: the device requests 0x1017-0x1029
// answered from a list of device records as the scan server keeps them, with states, the
// connector's interface text, resolved names, the global option and scripted failures.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/testing/fake_info_server.h"
#include "engine/engcore/eng_filer.h"

namespace vg::console::testing {

class FakeFilerStore {
 public:
  // Answers the device requests of `server`; `multi` false: 0x101A is not answered (an older
  // server with one device).
  explicit FakeFilerStore(FakeInfoServer& server, bool multi = true);

  // A device as the scan server keeps it: name and the logon fields as sent.
  void add(const engine::structFilerInfo& record, DWORD state = 1);
  std::vector<engine::structFilerInfo> records() const;
  void setState(const std::u16string& name, DWORD state);
  // Removing this device answers `code` (and keeps it).
  void failRemove(const std::u16string& name, DWORD code);
  // The next add answers `code` (and adds nothing).
  void failNextAdd(DWORD code);
  // The connector's interface text (zero bytes separate the entries) and, when nonzero, the
  // size the first too-small reply names instead of the text's.
  void setInterfaceText(std::string text, DWORD namedSize = 0);
  void setResolved(const std::u16string& fqdn, std::vector<std::u16string> addresses);
  void setFqdnSupport(bool supported);
  // 0x101A answers this count instead of the records'.
  void setCountWord(DWORD count);
  DWORD option() const;
  void setOption(DWORD value);

 private:
  FakeReply serve(const FakeRequest& request);
  engine::structFilerInfo* find(const std::u16string& name);

  mutable std::mutex m_mutex;
  bool m_multi;
  std::vector<engine::structFilerInfo> m_records;
  std::map<std::u16string, DWORD> m_states;
  std::map<std::u16string, DWORD> m_removeFailures;
  DWORD m_nextAdd = 0;
  std::string m_interfaces;
  DWORD m_namedSize = 0;
  std::map<std::u16string, std::vector<std::u16string>> m_resolved;
  bool m_fqdn = true;
  DWORD m_option = 1;
  bool m_countSet = false;
  DWORD m_count = 0;
};

}  // namespace vg::console::testing
