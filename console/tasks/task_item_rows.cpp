// The task sheet's attribute rows.
#include "console/tasks/task_item_rows.h"

#include <QCoreApplication>

#include <cstring>
#include <iterator>
#include <string>

namespace vg::console {
namespace {

// Turns one item of a task, a schedule or a scan profile into label and value pairs for display.
// Raw item records are read by byte offset through u32At and wideAt, after itemRows has picked the
// layout from the item kind; profiles are read through their typed fields. The two ways meet in
// actionRows, which gets a profile's action fields as bytes. The helpers append to the caller's
// row list, so the order of the calls is the order on screen. No state is kept between calls, and
// the fixed wording goes through text() for translation.
QString text(const char* source) {
  return QCoreApplication::translate("TaskItemRows", source);
}

// The value is copied out because an offset into a byte span need not be aligned for a DWORD. A
// field that does not fit whole gives 0, so callers can't tell a missing field from one that is
// switched off. In a record of 1616 bytes, offset 1612 is read (1612 + 4 = 1616) and offset 1616
// gives 0.
DWORD u32At(std::span<const std::byte> record, std::size_t offset) {
  DWORD value = 0;
  if (offset + sizeof(value) <= record.size()) std::memcpy(&value, record.data() + offset, sizeof(value));
  return value;
}

// Reads UTF-16 units up to the first zero, `maxChars` units or the end of the record, so a field
// without a terminator does not run into the next one. An odd last byte is dropped: at offset 8 in
// a 13-byte record, units end at 10 and 12, and the third would need byte 14.
QString wideAt(std::span<const std::byte> record, std::size_t offset, std::size_t maxChars) {
  std::u16string value;
  for (std::size_t i = 0; i < maxChars && offset + 2 * i + 2 <= record.size(); ++i) {
    char16_t unit = 0;
    std::memcpy(&unit, record.data() + offset + 2 * i, sizeof(unit));
    if (unit == 0) break;
    value.push_back(unit);
  }
  // At most 259 units are shown, even where the caller allowed 260 or 261.
  return QString::fromStdU16String(value).left(259);
}

QString enabled(DWORD flag) {
  return flag != 0 ? text("Enable") : text("Disable");
}

// An action outside 1 to 5, 0 included, gives an empty text; the callers still add the row, with a
// blank value.
QString actionText(DWORD action) {
  switch (action) {
    case 1: return text("Delete");
    case 2: return text("Clean");
    case 3: return text("Bypass");
    case 4: return text("Rename");
    case 5: return text("Quarantine");
    default: return {};
  }
}

// `typeSure` is the offset of the type-sure flag, which differs between the real-time record
// (1692) and the scan-now record (1676); the other offsets are common to both. The flag wins over
// "all files" at 1596, and the extension list is shown only when neither is set.
void fileTypeRows(AttributeRows& rows, std::span<const std::byte> record, std::size_t typeSure) {
  if (u32At(record, typeSure) != 0) {
    rows.emplace_back(text("File Type"), text("Type-Sure"));
  } else if (u32At(record, 1596) != 0) {
    rows.emplace_back(text("File Type"), text("All Files"));
  } else {
    rows.emplace_back(text("File Type"), text("Selected Files"));
    rows.emplace_back(text("File Extension"), wideAt(record, 1080, 256));
  }
}

// `limits` is the offset of three pairs, each a flag and then its value. They are left out, with
// the layer count, when compressed files are not scanned.
void compressedRows(AttributeRows& rows, std::span<const std::byte> record, std::size_t limits) {
  if (u32At(record, 1604) == 0) {
    rows.emplace_back(text("Scan compressed file"), text("Disable"));
    return;
  }
  rows.emplace_back(text("Scan compressed file"), text("Enable"));
  rows.emplace_back(text("Scan Compress Layer"), QString::number(u32At(record, 1608)));
  const char* names[] = {"Max scanning files number in a compressed file",
                         "Max scanning files compressed times.",
                         "Max scanning files size in the compressed file."};
  // A pair takes 8 bytes, with the value 4 bytes after its flag. For limits = 1644 the flags are
  // at 1644, 1652 and 1660 and the values at 1648, 1656 and 1664. The order of `names` must follow
  // the order of the pairs.
  for (std::size_t i = 0; i < 3; ++i)
    if (u32At(record, limits + 8 * i) != 0)
      rows.emplace_back(text(names[i]), QString::number(u32At(record, limits + 8 * i + 4)));
}

// Modes other than 1 and 2, 0 included, read as "No MAC files".
QString macText(DWORD mode) {
  return mode == 1   ? text("Scan MAC application files")
         : mode == 2 ? text("Scan MAC files with resource fork")
                     : text("No MAC files");
}

// `ole` is the offset of the OLE flag, with the layer count 4 bytes after it: 1700 and 1704 in the
// real-time record, 1680 and 1684 in the scan-now record. The MAC mode is at 1600 in both.
void oleAndMacRows(AttributeRows& rows, std::span<const std::byte> record, std::size_t ole) {
  rows.emplace_back(text("Scan OLE"), enabled(u32At(record, ole)));
  if (u32At(record, ole) != 0)
    rows.emplace_back(text("Scan OLE layers"), QString::number(u32At(record, ole + 4)));
  rows.emplace_back(text("MAC file virus scanning settings"), macText(u32At(record, 1600)));
}

// The action rows from an action part (boot, backup, file, macro, then the three clean-fail
// actions) and the recommended-actions flag.
void actionRows(AttributeRows& rows, std::span<const std::byte> record, bool autoVerdict) {
  rows.emplace_back(text("Boot Sector Virus Action"), actionText(u32At(record, 0)));
  const DWORD file = u32At(record, 8);
  const DWORD macro = u32At(record, 12);
  if (autoVerdict) {
    rows.emplace_back(text("File Virus Action"), text("Use AutoVerdict"));
  } else {
    rows.emplace_back(text("File Virus Action"), actionText(file));
    // The clean-fail action matters only when the first action is 2 (Clean), so it has no row for
    // other actions.
    if (file == 2)
      rows.emplace_back(text("File Virus Clean Fail Action"), actionText(u32At(record, 20)));
    rows.emplace_back(text("Macro Virus Action"), actionText(macro));
    if (macro == 2)
      rows.emplace_back(text("Action Against Macro Virus if Cleaning Fails"),
                        actionText(u32At(record, 24)));
  }
  // The stored actions decide this row, also when `autoVerdict` has kept them off the screen.
  if (file == 2 || macro == 2) rows.emplace_back(text("Virus Clean Backup"), enabled(u32At(record, 4)));
}

// Reads the 8 bytes that open the purge, export and print records: the day count, then the
// category mask, of which only the low byte counts. "Infection" covers two bits, and either is
// enough. A mask of 0x51 gives "Infection,Alert"; the table's order, not the bit order, sets the
// order of the names. No known bit leaves the value empty.
void logFilterRows(AttributeRows& rows, std::span<const std::byte> record) {
  const DWORD days = u32At(record, 0);
  const DWORD categories = u32At(record, 4) & 0xFF;
  const std::pair<DWORD, const char*> names[] = {{0x11, "Infection"}, {0x40, "Alert"},
                                                 {0x02, "Scan Summary"}, {0x80, "Submit"},
                                                 {0x08, "System"},    {0x20, "Task"},
                                                 {0x04, "Update"}};
  QStringList set;
  for (const auto& [bits, name] : names)
    if ((categories & bits) != 0) set << text(name);
  rows.emplace_back(text("Category"), set.join(QLatin1Char(',')));
  rows.emplace_back(text("Day Range"), days == 0 ? text("All dates")
                                                 : text("%1 day(s)").arg(days));
}

// The rows both profile kinds share: file types, then compressed files.
template <typename Profile>
void profileFileRows(AttributeRows& rows, const Profile& profile, DWORD typeSure) {
  if (typeSure != 0) {
    rows.emplace_back(text("File Type"), text("Type-Sure"));
  } else if (profile.ScanAllFileTypes != 0) {
    rows.emplace_back(text("File Type"), text("All Files"));
  } else {
    rows.emplace_back(text("File Type"), text("Selected Files"));
    const auto& list = profile.SelectedFileExtentionList;
    // The length is counted within the array, so a list that fills it without a closing zero is
    // still read only to its end.
    std::size_t length = 0;
    while (length < std::size(list) && list[length] != 0) ++length;
    rows.emplace_back(text("File Extension"), QString::fromStdU16String(std::u16string(list, length)));
  }
  rows.emplace_back(text("Scan compressed file"), enabled(profile.ScanCompressFile));
  if (profile.ScanCompressFile != 0)
    rows.emplace_back(text("Scan Compress Layer"), QString::number(profile.DecompressLayer));
}

// The switched-on compressed-file limits (only while compressed files are scanned), then OLE.
template <typename Enhance>
void profileLimitAndOleRows(AttributeRows& rows, bool compressed, const Enhance& block) {
  if (compressed) {
    // Each flag is paired with its own limit, and the pairs must stay in the order of `names`
    // below, since one index serves both.
    const std::pair<BOOL, DWORD> limits[] = {{block.bLimitExtractFileCount, block.dwExtractFileCountLimit},
                                             {block.bLimitExtractRatio, block.dwExtractRatioLimit},
                                             {block.bLimitExtractFileSize, block.dwExtractFileSizeLimitMB}};
    const char* names[] = {"Max scanning files number in a compressed file",
                           "Max scanning files compressed times.",
                           "Max scanning files size in the compressed file."};
    for (std::size_t i = 0; i < 3; ++i)
      if (limits[i].first != 0) rows.emplace_back(text(names[i]), QString::number(limits[i].second));
  }
  rows.emplace_back(text("Scan OLE"), enabled(block.bScanOleLayers));
  if (block.bScanOleLayers != 0) rows.emplace_back(text("Scan OLE layers"), QString::number(block.dwOleLayers));
}

// Views the seven fields from ActionForBoot on as bytes, so that actionRows can read them by the
// offsets it uses for raw records. This needs seven adjacent 4-byte fields in that order: its last
// read is at 24 and ends at 28. The span points into `profile` and must not outlive it.
template <typename Profile>
std::span<const std::byte> actionPart(const Profile& profile) {
  return std::as_bytes(std::span(&profile.ActionForBoot, 7));
}

// Drops the two leading backslashes of a network printer: \\HOST\Laser becomes HOST\Laser. A text
// of only two backslashes stays as it is, so the row does not turn blank.
QString printerText(const QString& device) {
  if (device.size() > 2 && device.startsWith(QLatin1String("\\\\"))) return device.mid(2);
  return device;
}

}  // namespace

// The kinds are single bits, not a running number, so a value such as 3 gets the default caption.
// A kind added here needs its own case in itemRows too, or its caption comes with no rows.
QString taskItemCaption(DWORD kind) {
  switch (kind) {
    case 1: return text("Real-time Scan setting");
    case 2: return text("Scan Now");
    case 4: return text("Deploy");
    case 8: return text("Purge logs");
    case 16: return text("Export logs");
    case 32: return text("Print logs");
    case 64: return text("Run statistics");
    default: return text("Scheduled setting");
  }
}

AttributeRows scheduleRows(const structTaskScheduleInfo& schedule, const DateTimeFormat& format) {
  AttributeRows rows;
  if (schedule.bScheduled == 0) {
    rows.emplace_back(text("Scheduled Jobs"), text("Disable"));
    return rows;
  }
  rows.emplace_back(text("Scheduled Jobs"), text("Enable"));
  switch (schedule.wFrequency) {
    // An hourly schedule has no hour to show, so it returns here with a minute-only text and skips
    // the clock formatting below.
    case 0:
      rows.emplace_back(text("Frequency"), text("Hourly"));
      rows.emplace_back(text("Time"), text("%1 minute(s) past every hour").arg(schedule.wMinute));
      return rows;
    case 1:
      rows.emplace_back(text("Frequency"), text("Daily"));
      break;
    case 2: {
      static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                    "Friday", "Saturday"};
      rows.emplace_back(text("Frequency"), text("Weekly"));
      // The check keeps the index inside the seven names; a larger week day gives a row with a
      // blank value.
      rows.emplace_back(text("Week day"), schedule.wWeekDay < 7 ? text(kDays[schedule.wWeekDay]) : QString());
      break;
    }
    case 3:
      rows.emplace_back(text("Frequency"), text("Monthly"));
      rows.emplace_back(text("Month day"), QString::number(schedule.wDay));
      break;
    // An unknown frequency adds no frequency row but still gets its time row below.
    default:
      break;
  }
  int hour = schedule.wHour;
  QString suffix;
  // The suffix must be chosen before the hour is folded to 12-hour form. Hour 0 becomes 12 AM, 12
  // stays 12 PM and 13 becomes 1 PM. With a 24-hour format the suffix stays empty.
  if (format.b24Hour == 0) {
    suffix = hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    if (hour == 0) hour = 12;
    else if (hour > 12) hour -= 12;
  }
  const QString separator = QString::fromLatin1(format.szTimeSep);
  // Hour and minute are padded to two digits and the suffix follows without a space: 13:05 with
  // ":" as separator shows as 01:05PM.
  rows.emplace_back(text("Time"), QStringLiteral("%1%2%3%4")
                                      .arg(hour, 2, 10, QLatin1Char('0'))
                                      .arg(separator)
                                      .arg(static_cast<int>(schedule.wMinute), 2, 10, QLatin1Char('0'))
                                      .arg(suffix));
  return rows;
}

// The same offset can mean different things by kind: 1616 holds the scan direction in the
// real-time record and the priority in the scan-now record. A kind without a case gives an empty
// list.
AttributeRows itemRows(DWORD kind, std::span<const std::byte> record) {
  AttributeRows rows;
  switch (kind) {
    case 1: {
      rows.emplace_back(text("Real-time Scan"), enabled(u32At(record, 1612)));
      if (u32At(record, 1612) == 0) return rows;
      // Only the two low bits count: 1 is incoming, 2 outgoing, 3 both; 0 leaves the value blank.
      const DWORD direction = u32At(record, 1616) & 3;
      rows.emplace_back(text("Scan direction"),
                        direction == 1   ? text("Incoming")
                        : direction == 2 ? text("Outgoing")
                        : direction == 3 ? text("Incoming") + QStringLiteral(" & ") + text("Outgoing")
                                         : QString());
      fileTypeRows(rows, record, 1692);
      compressedRows(rows, record, 1644);
      oleAndMacRows(rows, record, 1700);
      const std::pair<std::size_t, const char*> flags[] = {
          {1620, "Scan floppy drive at startup"}, {1624, "Scan floppy drive at shutdown"},
          {1628, "Scan floppy drive boot area"},  {1632, "DocSentry"},
          {1696, "Scan network drive"}};
      for (const auto& [offset, name] : flags) rows.emplace_back(text(name), enabled(u32At(record, offset)));
      // The action part starts at offset 0 of the record, so the whole record can be passed on.
      actionRows(rows, record, u32At(record, 1668) != 0);
      return rows;
    }
    case 2: {
      rows.emplace_back(text("Scan all local drives"), enabled(u32At(record, 1612)));
      fileTypeRows(rows, record, 1676);
      compressedRows(rows, record, 1628);
      oleAndMacRows(rows, record, 1680);
      const DWORD priority = u32At(record, 1616);
      rows.emplace_back(text("Scan Priority"), priority == 1   ? text("High")
                                               : priority == 2 ? text("Middle")
                                               : priority == 3 ? text("Low")
                                                               : QString());
      actionRows(rows, record, u32At(record, 1652) != 0);
      const DWORD limit = u32At(record, 1688);
      // The limit is in seconds and is shown in whole hours, rounded down: 5400 shows as 1. Below
      // 3600 there is no row, as it would read 0.
      if (limit >= 3600)
        rows.emplace_back(text("The total hours this task scan perform"), QString::number(limit / 3600));
      return rows;
    }
    case 4: {
      // Each part gets a row, whether its bit is set or not. A mask of 5 shows "Program" and
      // "Virus pattern" as On and the other five as Off.
      const DWORD mask = u32At(record, 0);
      const std::pair<DWORD, const char*> parts[] = {
          {4, "Program"},         {1, "Virus pattern"},          {8, "Spyware pattern"},
          {2, "Virus Scan engine"}, {32, "Virus Cleanup Template"}, {16, "Virus Cleanup Engine"},
          {64, "Anti-rootkit Driver"}};
      for (const auto& [bit, name] : parts)
        rows.emplace_back(text(name), (mask & bit) != 0 ? text("On") : text("Off"));
      return rows;
    }
    case 8:
      logFilterRows(rows, record);
      return rows;
    case 16:
      logFilterRows(rows, record);
      rows.emplace_back(text("Exported File Name"), wideAt(record, 8, 260));
      return rows;
    case 32:
      logFilterRows(rows, record);
      // The print settings start at 8, after the log filter. The user name is at their start and
      // the printer device 356 bytes further on, at 364.
      rows.emplace_back(text("Printer device"), printerText(wideAt(record, 8 + 356, 130)));
      rows.emplace_back(text("Username"), wideAt(record, 8, 130));
      return rows;
    case 64: {
      const DWORD days = u32At(record, 1536);
      rows.emplace_back(text("Day Range"), days == 0 ? text("All dates") : text("%1 day(s)").arg(days));
      // The flag picks one of two outputs stored side by side. The file name has 261 units from
      // 1544 and so ends at 2066, where the user name starts; the device is again 356 bytes after
      // that name, at 2422.
      if (u32At(record, 1540) != 0) {
        rows.emplace_back(text("Output method"), text("Export to CSV file"));
        rows.emplace_back(text("Exported File Name"), wideAt(record, 1544, 261));
      } else {
        rows.emplace_back(text("Output method"), text("Print out result"));
        rows.emplace_back(text("Printer device"), printerText(wideAt(record, 2422, 130)));
        rows.emplace_back(text("Username"), wideAt(record, 2066, 130));
      }
      return rows;
    }
    default:
      return rows;
  }
}

// A scan-now profile has no on/off switch of its own, so its rows are always listed, unlike those
// of the real-time overload.
AttributeRows profileSummaryRows(const protocol::ScanNowProfileRecord& profile, bool otherOs) {
  AttributeRows rows;
  const auto& block = profile.ScanNowEnhance.Enhance;
  rows.emplace_back(text("Enable Aftercare Service:"), enabled(profile.EnableRPE));
  profileFileRows(rows, profile, block.bTrueFileType);
  if (otherOs)
    rows.emplace_back(text("MAC file virus scanning settings"), macText(profile.ScanMacFileTypes));
  else
    profileLimitAndOleRows(rows, profile.ScanCompressFile != 0, block);
  const DWORD priority = profile.ScanPriority;
  rows.emplace_back(text("Scan Priority"), priority == 1   ? text("High")
                                           : priority == 2 ? text("Middle")
                                           : priority == 3 ? text("Low")
                                                           : QString());
  actionRows(rows, actionPart(profile), block.bUseRemedySet != 0);
  const DWORD seconds = profile.ScanNowEnhance.dwScanTimeLimit;
  // The scan time limit is also left out for `otherOs`; otherwise it follows the whole-hour rule
  // of itemRows.
  if (!otherOs && seconds >= 3600)
    rows.emplace_back(text("The total hours this task scan perform"), QString::number(seconds / 3600));
  return rows;
}

AttributeRows profileSummaryRows(const protocol::RealtimeProfileRecord& profile, bool otherOs) {
  AttributeRows rows;
  // A switched-off profile is summed up in this one row; its other settings are not listed.
  if (profile.Enable == 0) {
    rows.emplace_back(text("Real-time Scan"), text("Disable"));
    return rows;
  }
  const auto& block = profile.RealTimeEnhance;
  rows.emplace_back(text("Real-time Scan"), text("Enable"));
  rows.emplace_back(text("Enable Aftercare Service:"), enabled(profile.EnableRPE));
  QStringList directions;
  // The bits are tested one by one, so both together give "Incoming & Outgoing" and neither gives
  // an empty value.
  if ((profile.Direction & 1) != 0) directions << text("Incoming");
  if ((profile.Direction & 2) != 0) directions << text("Outgoing");
  rows.emplace_back(text("Scan direction"), directions.join(QStringLiteral(" & ")));
  profileFileRows(rows, profile, block.bTrueFileType);
  if (otherOs) {
    rows.emplace_back(text("MAC file virus scanning settings"), macText(profile.ScanMacFileTypes));
  } else {
    profileLimitAndOleRows(rows, profile.ScanCompressFile != 0, block);
    rows.emplace_back(text("Scan floppy drive at startup"), enabled(profile.ScanFloppyAtStartUp));
    rows.emplace_back(text("Scan floppy drive at shutdown"), enabled(profile.ScanFloppyAtShutdown));
    rows.emplace_back(text("Scan floppy drive boot area"), enabled(profile.ScanBootArea));
  }
  rows.emplace_back(text("DocSentry"), enabled(profile.DocSentry));
  if (!otherOs) rows.emplace_back(text("Scan network drive"), enabled(block.bScanNetworkDrive));
  actionRows(rows, actionPart(profile), block.bUseRemedySet != 0);
  return rows;
}

QString targetFolderText(const TaskFolderRecord& folder) {
  std::size_t length = 0;
  while (length < 260 && folder.wszFolder[length] != 0) ++length;
  QString path = QString::fromStdU16String(std::u16string(folder.wszFolder, length));
  if (folder.bIncludeSub == 0 && !path.isEmpty()) {
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
    path += QLatin1Char('.');
  }
  return path;
}

}  // namespace vg::console
