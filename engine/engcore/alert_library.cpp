// Load and unload of the shared engine library, for its alert parts: the alert library's and the
// log keeper's calls and the scans' outbreak count at load; at unload the outbreak count and the
// pattern watch end (their threads run the library's code).
#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "logstore/keeper/log_keeper.h"
#include "notify/notification.h"

namespace {

__attribute__((constructor)) void onLoadAlerts() {
  vg::engine::AlertCalls calls;
  calls.getNotifyConfig = &GetNotifyConfig;
  calls.setNotifyConfig = &SetNotifyConfig;
  calls.getAllNotifyConfig = &GetAllNotifyConfig;
  calls.setAllNotifyConfig = &SetAllNotifyConfig;
  calls.getPagerServer = &NTF_GetPagerServer;
  calls.setPagerServer = &NTF_SetPagerServer;
  calls.getNotifyMessageConfig = &NTF_GetNotifyMessageConfig;
  calls.setNotifyMessageConfig = &NTF_SetNotifyMessageConfig;
  calls.getNotifyCategory = &NTF_GetNotifyCategory;
  calls.setNotifyCategory = &NTF_SetNotifyCategory;
  calls.getNotifyChannel = &NTF_GetNotifyChannel;
  calls.setNotifyChannel = &NTF_SetNotifyChannel;
  calls.doMessageBox = &NTF_DoMessageBoxNotify;
  calls.doSnmp = &NTF_DoSNMPNotify;
  calls.virusPatternOutOfDate = &NTF_VirusPatternOutOfDate;
  calls.spywarePatternOutOfDate = &NTF_SPYPatternOutOfDate;
  calls.doPrinter = &NTF_DoPrinterNotify;
  calls.doMail = &NTF_DoInternetMailNotify;
  calls.doPager = &NTF_DoPagerNotify;
  calls.sendMail = &NTF_SendEMail;
  calls.addEventRecordEx = &LM_AddEventRecordEx;
  vg::engine::setAlertCalls(calls);

  // Every detection of the scans is counted for the outbreak alert.
  auto hooks = vg::engine::scanHooks();
  hooks.countOutbreak = [](const char16_t* virusName) {
    (void)vg::engine::addOutbreakAlertItem(virusName ? std::u16string_view(virusName) : u"");
  };
  vg::engine::setScanHooks(hooks);
}

__attribute__((destructor)) void onUnloadAlerts() {
  vg::engine::stopOutbreakAlert();
  vg::engine::deinitPatternOOD();
}

}  // namespace
