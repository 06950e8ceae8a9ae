// Load and unload of the shared engine library, for its alert parts: the alert library's and the
// log keeper's calls at load; at unload the outbreak count and the pattern watch end (their threads
// run the library's code).
#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "logstore/keeper/log_keeper.h"
#include "notify/notification.h"
#include "platform/os/module.h"

namespace {

// A channel of the alert library found by name: a library without it leaves the entry empty.
template <typename Function>
void findChannel(vg::platform::ModuleHandle module, const char* name, Function& entry) {
  if (auto symbol = vg::platform::moduleSymbol(module, name)) {
    entry = reinterpret_cast<Function>(*symbol);
  }
}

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
  calls.addEventRecordEx = &LM_AddEventRecordEx;
  if (auto module = vg::platform::findLoadedModule("Notification")) {
    findChannel(*module, "NTF_DoPrinterNotify", calls.doPrinter);
    findChannel(*module, "NTF_DoInternetMailNotify", calls.doMail);
    findChannel(*module, "NTF_DoPagerNotify", calls.doPager);
    findChannel(*module, "NTF_SendEMail", calls.sendMail);
    (void)vg::platform::freeModule(*module);
  }
  vg::engine::setAlertCalls(calls);
}

__attribute__((destructor)) void onUnloadAlerts() {
  vg::engine::stopOutbreakAlert();
  vg::engine::deinitPatternOOD();
}

}  // namespace
