// The task wizard's decoders from any bytes: a stored item record of each kind read into its
// pages (and back), a schedule, and the profile list replies with any count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "console/fuzz/record_of.h"
#include "console/tasks/wizard_pages.h"

namespace {

using namespace vg;
using namespace vg::console::wizard;

// Checks that each choice on the action page stays a valid index: 0 or 1 for the boot and main
// choices, 0 to 4 for the four action lists. It is used for pages from stored records and for
// pages changed by a profile.
void checkActions(const ActionPage& actions) {
  if (actions.boot < 0 || actions.boot > 1 || actions.choice < 0 || actions.choice > 1) __builtin_trap();
  for (int index : {actions.file, actions.fileFail, actions.macro, actions.macroFail})
    if (index < 0 || index > 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const std::u16string defaults = u"EXE;COM";

  // The record is taken straight from the input and zero-filled when short, so its fields can hold
  // values no page would offer. The checks below require the decoder to bring them into range.
  const auto scanRecord = vg::console::fuzz::recordOf<STRUCT_NewTimedVirusScanDirector>(data, size);
  const ScanNowItem scan = scanNowItemOfRecord(scanRecord, defaults);
  if (scan.options.oleLayers < 1 || scan.options.oleLayers > 5) __builtin_trap();
  if (scan.options.priority < 0 || scan.options.priority > 2) __builtin_trap();
  if (scan.options.fileTypes < 0 || scan.options.fileTypes > 2) __builtin_trap();
  if (scan.options.extensions.size() > 255) __builtin_trap();
  checkActions(scan.actions);
  // Pages → record → pages gives the same pages.
  const ScanNowItem again = scanNowItemOfRecord(recordOfScanNowItem(scan), defaults);
  // The comparison is with the pages already decoded, not with the raw record, because the first
  // decoding may have replaced values that were out of range. From then on a round trip must leave
  // these fields alone.
  if (again.options.priority != scan.options.priority || again.options.level != scan.options.level ||
      again.options.limits.value != scan.options.limits.value || again.actions.file != scan.actions.file)
    __builtin_trap();

  const auto realtimeRecord = vg::console::fuzz::recordOf<STRUCT_RealTimeConfigInfoEx>(data, size);
  const RealtimeItem realtime = realtimeItemOfRecord(realtimeRecord, defaults);
  if (realtime.settings.direction < 0 || realtime.settings.direction > 2) __builtin_trap();
  if (realtime.settings.oleLayers < 1 || realtime.settings.oleLayers > 5) __builtin_trap();
  checkActions(realtime.actions);
  // The same round trip for the real-time item, where the direction is the field that must
  // survive.
  const RealtimeItem realtimeAgain = realtimeItemOfRecord(recordOfRealtimeItem(realtime), defaults);
  if (realtimeAgain.settings.direction != realtime.settings.direction) __builtin_trap();

  const SchedulePage schedule = scheduleOfRecord(vg::console::fuzz::recordOf<vg::common::structTaskScheduleInfo>(data, size));
  // The hour is on a 12-hour clock, so 0 traps and midnight or noon has to appear as 12. Day
  // starts at 1, while minute, weekday and frequency start at 0.
  if (schedule.hour < 1 || schedule.hour > 12 || schedule.minute < 0 || schedule.minute > 59 ||
      schedule.day < 1 || schedule.day > 31 || schedule.weekday < 0 || schedule.weekday > 6 ||
      schedule.frequency < 0 || schedule.frequency > 3)
    __builtin_trap();

  const ExportPage exported = exportPageOf(bytes);
  if (exported.file.size() > 259 || exported.range < 0 || exported.range > 3) __builtin_trap();
  const PrintPage printed = printPageOf(bytes);
  if (printed.user.size() > 48 || printed.printer.size() > 516) __builtin_trap();
  const StatisticsPage statistics =
      statisticsPageOf(vg::console::fuzz::recordOf<vg::common::structOutputTaskRunStatisticInfo>(data, size));
  if (statistics.file.size() > 259) __builtin_trap();

  // Profile replies: a count from the input, beyond the bytes or not.
  const DWORD count = vg::console::fuzz::recordOf<DWORD>(data, size);
  // The cut is limited to the input's size, because a subspan starting beyond the end is
  // undefined. With 2 bytes the rest is empty, while the count is still made from those bytes
  // padded with zeros.
  const auto rest = bytes.subspan(std::min<std::size_t>(size, 4));
  for (const auto& profile : scanNowProfilesOfReply(rest, count)) {
    if (profileName(profile.szProfileName).size() > 47) __builtin_trap();
    if (profile.ScanNowEnhance.dwScanTimeLimit >= 360000) __builtin_trap();
    // Each profile is applied to a fresh item, so a value left by one profile cannot mask a bad
    // one in the next.
    ScanNowItem applied = newScanNowItem(defaults);
    applyProfile(profile, applied);
    checkActions(applied.actions);
  }
  const auto realtimeProfiles = realtimeProfilesOfReply(rest, count);
  // The division counts whole records only. If the count says 1000 and two and a half records
  // came, at most 2 profiles may be returned.
  if (realtimeProfiles.size() > rest.size() / sizeof(vg::protocol::RealtimeProfileRecord)) __builtin_trap();
  for (const auto& profile : realtimeProfiles) {
    RealtimeItem applied = newRealtimeItem(defaults);
    applyProfile(profile, applied);
    checkActions(applied.actions);
  }
  return 0;
}
