// The information server's profile store: named manual-scan and real-time scan profiles
// (HomeKey\Profile\ScanNowProfile\<name>, ...\RealtimeProfile\<name>), the update profile,
// schedule and options (Profile\PatchWave), and the pager settings, which the alert library keeps.
#pragma once

#include <memory>
#include <mutex>

#include "infohub/data/data_manager.h"
#include "infohub/data/reg_manage.h"

namespace vg::infohub {

// Where the update service is reached when no update profile is stored.
inline constexpr char kDefaultUpdateSource[] = "http://update.norvalesoft.com/vigilor/";

// The alert library's pager calls (the library's NTF_ exports by default).
class PagerChannel {
 public:
  virtual ~PagerChannel() = default;
  // The alert library's 1192-byte pager configuration.
  virtual DWORD GetPagerNotifyConfig(BYTE* config) = 0;
  virtual DWORD SetPagerNotifyConfig(const BYTE* config) = 0;
  // Sizes in bytes.
  virtual DWORD GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer,
                               DWORD backupSize) = 0;
  virtual DWORD SetPagerServer(const WCHAR* mainServer, const WCHAR* backupServer) = 0;
  // Nonzero when the page counts as done.
  virtual BOOL DoPagerNotify() = 0;
};

// The alert library ("Notification", loaded by name at first use and kept): 126 / 127 when the
// library or an export is missing.
std::unique_ptr<PagerChannel> MakeNotificationPagerChannel();

// Registry work runs under the store's lock. Profile names that would not be a key of their own
// (empty, "\", "/", "..") are refused with 0x20120401.
class ProfileManage final : public CProfileManage, public CRegManage {
 public:
  // Stores older update passwords of another value type as text again.
  ProfileManage();
  ~ProfileManage() override;

  // Creates the four Profile keys, or with `remove` deletes the Profile tree. 1 / 0.
  BOOL InitRegistryKey(bool remove);

  DWORD GetScanNowProfileList(structScanNowProfile* profiles, DWORD* count) override;
  DWORD GetRealtimeScanProfileList(structRealtimeProfile* profiles, DWORD* count) override;
  DWORD GetScanNowProfile(const WCHAR* name, structScanNowProfile* profile) override;
  DWORD GetRealtimeScanProfile(const WCHAR* name, structRealtimeProfile* profile) override;
  DWORD AddScanNowProfile(const structScanNowProfile& profile) override;
  DWORD AddRealtimeScanProfile(const structRealtimeProfile& profile) override;
  DWORD DeleteScanNowProfile(const WCHAR* name) override;
  DWORD DeleteRealtimeScanProfile(const WCHAR* name) override;
  // The source password is enciphered (a "!CRYPT!" text is taken as it stands) and the proxy
  // password too; both are stored apart from the record, whose password fields are cleared.
  // 87, with nothing written, for a password too long to be enciphered.
  DWORD SetPtWvProfile(structPtWvProfile* profile) override;
  DWORD GetPtWvProfile(structPtWvProfile* profile) override;
  DWORD SetPtWvSchedule(const structScheduleSetting& schedule) override;
  // The stored schedule; when any value is missing the default one (daily, enabled), which is
  // then stored.
  DWORD GetPtWvSchedule(structScheduleSetting* schedule) override;
  DWORD SetPtWvLastPerformTime(DWORD time) override;
  DWORD SetPtWvOption(const structPtWvOption& option) override;
  DWORD GetPtWvOption(structPtWvOption* option) override;
  DWORD SetNotifyPagerConfig(const structPagerConfig& config) override;
  DWORD GetNotifyPagerConfig(structPagerConfig* config) override;
  DWORD SetPagerServer(const structPagerServer& server) override;
  DWORD GetPagerServer(structPagerServer* server) override;
  // One page at a time: a caller while another pages returns 0 at once. 0, or -1 when the page
  // failed.
  DWORD DoPager() override;

  // Replaces the alert library's calls (tests); not owned.
  void SetPagerChannel(PagerChannel* channel);

 private:
  PagerChannel& Pager();

  std::unique_ptr<PagerChannel> m_defaultPager;
  PagerChannel* m_pager = nullptr;
  std::mutex m_pagerLock;  // guards m_bPagerBusy only
  DWORD m_bPagerBusy = 0;
};

}  // namespace vg::infohub
