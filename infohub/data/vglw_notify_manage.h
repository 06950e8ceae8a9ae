// The other-OS servers' alert settings (HomeKey\NW\<server>\Notify and ...\Alert), the alerts
// the information server sends on their behalf, their pager address books and their mails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "infohub/data/data_manager.h"
#include "infohub/data/other_os_records.h"
#include "infohub/data/reg_manage.h"

namespace vg::infohub {

// The largest mail body fetched from an other-OS server.
inline constexpr std::size_t kMaxMailBodyBytes = 16u << 20;

// Expands an outbreak template into `output` (512 characters, terminator included): %H hours,
// %N viruses, %S server, %V virus (any case); a backslash and 'n' a line break. A value that does
// not fit, or another letter after '%', leaves a zero character, which ends the text there.
void ConvertOutbreakAlertMessage(std::u16string_view templateText, DWORD hours, DWORD viruses,
                                 std::u16string_view server, std::u16string_view virus,
                                 WCHAR* output);

// The alert library's channels (its NTF_ exports by default). Each returns nonzero on success;
// failures leave their code as the thread's last error.
class OtherOsAlertChannels {
 public:
  virtual ~OtherOsAlertChannels() = default;
  virtual BOOL MessageBox(const notify::NotifyServerList& settings, const WCHAR* text) = 0;
  virtual BOOL Printer(const notify::NotifyPrinterConfig& settings, const WCHAR* text) = 0;
  virtual BOOL Mail(const notify::NotifyMailConfig& settings, const WCHAR* text) = 0;
  virtual BOOL Snmp(const notify::NotifySnmpConfig& settings, const WCHAR* text) = 0;
  virtual BOOL SendEMail(const notify::MailRequest& request) = 0;
};
std::unique_ptr<OtherOsAlertChannels> MakeNotificationAlertChannels();

// Local reads and writes run under the store's lock; nothing holds it while talking to an
// other-OS server or sending an alert. Server names that could not be a key or file name of
// their own are refused with 0x20120401.
class VglwNotifyManage final : public CVglwNotifyManage, public CRegManage {
 public:
  // The pager goes through dataMan's profile store; address books live in `programFolder`,
  // fetched mail bodies in its "ISLog"; "NotifMsg.ini" is read from `homeFolder`.
  VglwNotifyManage(CDatabaseManage& dataMan, std::filesystem::path programFolder,
                   std::filesystem::path homeFolder);
  ~VglwNotifyManage() override;

  DWORD CommandDispatcher(const structServerName& server, DWORD code, BYTE* buffer,
                          DWORD size) override;
  // Writes the default category messages and outbreak settings unless their keys exist.
  DWORD SetInitValue(const char* serverName) override;
  DWORD PerformOutbreakAlert(const VglwOutbreakReport& report) override;
  // 0; -1 mail not sent; 0x2012040B wrong size; the body fetch's connection error.
  DWORD SendEMail(const structServerName& server, BYTE* request, DWORD size) override;
  // Sends `text` through each channel bit (1 message box, 2 printer, 4 pager, 8 mail, 16 SNMP)
  // with the settings of `alertKey` (NW\<server>\Notify or \Alert). The last channel's
  // settings-read result (the system error for a failed print).
  DWORD DoNotify(const std::u16string& alertKey, DWORD channels, const WCHAR* text);

  // Replaces the alert library's channels (not owned; null restores them).
  void SetAlertChannels(OtherOsAlertChannels* channels);

 private:
  DWORD Relay(const structServerName& server, DWORD code, const BYTE* buffer, DWORD size);
  DWORD WriteNotifyConfig(const std::u16string& key, const BYTE* buffer);
  DWORD WriteOutbreakAlert(const std::u16string& key, const BYTE* buffer);
  DWORD ReadOutbreakAlert(const std::u16string& key, BYTE* buffer);
  DWORD LocalRequest(const std::string& name, DWORD code, BYTE* buffer, DWORD size);
  DWORD PagerABTableFile(const std::string& name, DWORD code, BYTE* buffer, DWORD size);
  DWORD FetchMailBody(const structServerName& server, const std::string& remotePath,
                      const std::filesystem::path& local);
  OtherOsAlertChannels& Channels();

  CDatabaseManage& m_dataMan;
  std::filesystem::path m_programFolder;
  std::filesystem::path m_homeFolder;
  std::unique_ptr<OtherOsAlertChannels> m_defaultChannels;
  OtherOsAlertChannels* m_channels = nullptr;
};

}  // namespace vg::infohub
