// dBASE header encoding and decoding.
#include "platform/xbase/dbf_format.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/xbase/detail/bytes.h"
#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

// Turns a list of fields into a table layout, and a layout into header bytes and back. makeLayout
// holds the rules for names, widths and offsets, and decodeLayout passes the descriptors it reads
// through it too, so a layout from a file obeys the same limits as a new one. Reading takes two
// steps: decodePrefix gives the header length, then decodeLayout needs that many bytes. Encoder
// and decoders must agree on the byte positions, which are written out as plain numbers in both.
constexpr std::size_t kNameBytes = 11;

// Ten characters at most, so that a name and its closing zero fit the 11-byte slot of a
// descriptor. The casts to unsigned char matter because the <cctype> functions are undefined for
// negative values.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::string upper(std::string_view text) {
  return toUpperAscii(text);
}

bool validWidth(const FieldSpec& field) {
  if (field.type == FieldType::Character)
    return field.width >= 1 && field.width <= 65500 && field.decimals == 0;
  if (field.type == FieldType::Numeric) {
    // Decimals must leave room for the point and one digit before it: width 5 takes 3 decimals
    // (9.999) but not 4.
    return field.width >= 1 && field.width <= 20 && field.decimals >= 0 && field.decimals <= 15 &&
           (field.decimals == 0 || field.decimals < field.width - 1);
  }
  return false;
}

}  // namespace

// Upper-cases only the wanted name; the stored names are already in upper case when the layout
// comes from makeLayout.
int TableLayout::find(std::string_view name) const {
  const std::string wanted = upper(name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

Expected<TableLayout> makeLayout(const std::vector<FieldSpec>& fields) {
  if (fields.empty() || fields.size() > 255) return fail(code::kStructure);
  TableLayout layout;
  // Offsets start at 1 because byte 0 is the deletion mark. Widths 10 and 5 give offsets 1 and 11,
  // a record length of 16 and a header length of 32 * 3 + 1 = 97.
  int offset = 1;
  for (const FieldSpec& given : fields) {
    FieldSpec field = given;
    field.name = upper(field.name);
    // find searches the fields accepted so far, and the name is already in upper case, so "Name"
    // after "NAME" is refused as a duplicate.
    if (!validName(field.name) || !validWidth(field) || layout.find(field.name) >= 0)
      return fail(code::kStructure);
    layout.fields.push_back(field);
    layout.offsets.push_back(offset);
    offset += field.width;
    // The header keeps the record length in 16 bits, so a longer record could not be written down.
    if (offset > kMaxRecordLength) return fail(code::kStructure);
  }
  layout.recordLength = offset;
  layout.headerLength = static_cast<int>(kDbfPrefixSize * (fields.size() + 1) + 1);
  return layout;
}

DbfDate today() {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
  std::tm local{};
  localtime_r(&now, &local);
  return DbfDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string encodeDateAndCount(DbfDate date, DWORD recordCount) {
  std::string out(7, '\0');
  // The year is one byte counted from 1900: 2025 is stored as 125, and years outside 1900 to 2155
  // are clamped to the nearest end.
  out[0] = static_cast<char>(std::clamp(date.year - 1900, 0, 255));
  out[1] = static_cast<char>(date.month);
  out[2] = static_cast<char>(date.day);
  detail::putU32(out.data() + 3, recordCount);
  return out;
}

// Bytes not set here stay zero, which also ends and pads the names. With the headerLength that
// makeLayout sets, the last byte comes right after the last descriptor, where decodeLayout looks
// for the terminator.
std::string encodeHeader(const TableLayout& layout, DWORD recordCount, DbfDate date,
                         bool hasIndex) {
  std::string out(static_cast<std::size_t>(layout.headerLength), '\0');
  out[0] = static_cast<char>(kDbfVersion);
  const std::string dateAndCount = encodeDateAndCount(date, recordCount);
  std::copy(dateAndCount.begin(), dateAndCount.end(), out.begin() + 1);
  detail::putU16(out.data() + 8, static_cast<WORD>(layout.headerLength));
  detail::putU16(out.data() + 10, static_cast<WORD>(layout.recordLength));
  out[28] = static_cast<char>(hasIndex ? kDbfHasIndexFlag : 0);
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldSpec& field = layout.fields[i];
    char* descriptor = out.data() + kDbfPrefixSize * (i + 1);
    std::copy(field.name.begin(), field.name.end(), descriptor);
    descriptor[11] = static_cast<char>(field.type);
    detail::putU32(descriptor + 12, static_cast<DWORD>(layout.offsets[i]));
    descriptor[16] = static_cast<char>(field.width & 0xFF);
    // A character field keeps the high byte of its width here: width 300 is stored as 44 and 1. A
    // numeric field, at most 20 wide, has its decimals in this byte instead.
    descriptor[17] =
        static_cast<char>(field.type == FieldType::Character ? field.width >> 8 : field.decimals);
  }
  out.back() = kHeaderTerminator;
  return out;
}

// The smallest header accepted is 65 bytes (prefix, one descriptor, terminator), and the smallest
// record 2 bytes (deletion mark and one byte of data).
Expected<DbfHeaderPrefix> decodePrefix(std::string_view bytes) {
  if (bytes.size() < kDbfPrefixSize) return fail(code::kDataDamaged);
  DbfHeaderPrefix prefix;
  prefix.version = static_cast<BYTE>(bytes[0]);
  prefix.recordCount = detail::getU32(bytes.data() + 4);
  prefix.headerLength = detail::getU16(bytes.data() + 8);
  prefix.recordLength = detail::getU16(bytes.data() + 10);
  prefix.flags = static_cast<BYTE>(bytes[28]);
  // Only the plain dBASE layouts without memo files are ours to read.
  if ((prefix.version & 0x07) != 0x03 ||
      prefix.headerLength < static_cast<int>(2 * kDbfPrefixSize + 1) || prefix.recordLength < 2) {
    return fail(code::kDataDamaged);
  }
  return prefix;
}

Expected<TableLayout> decodeLayout(const DbfHeaderPrefix& prefix, std::string_view header) {
  if (header.size() < static_cast<std::size_t>(prefix.headerLength))
    return fail(code::kDataDamaged);
  std::vector<FieldSpec> fields;
  std::size_t at = kDbfPrefixSize;
  while (at < static_cast<std::size_t>(prefix.headerLength) && header[at] != kHeaderTerminator) {
    // The terminator test reads only one byte, so this check makes sure a whole descriptor lies
    // inside the header before its fields are read.
    if (at + kDbfPrefixSize > static_cast<std::size_t>(prefix.headerLength))
      return fail(code::kDataDamaged);
    const char* descriptor = header.data() + at;
    FieldSpec field;
    // strnlen stops at 11 bytes, as a damaged name may have no closing zero; makeLayout then
    // refuses it for its length.
    field.name.assign(descriptor, strnlen(descriptor, kNameBytes));
    const char type = descriptor[11];
    const int low = static_cast<BYTE>(descriptor[16]);
    const int high = static_cast<BYTE>(descriptor[17]);
    if (type == 'C') {
      field.type = FieldType::Character;
      field.width = low | (high << 8);
    } else if (type == 'N') {
      field.type = FieldType::Numeric;
      field.width = low;
      field.decimals = high;
    } else {
      return fail(code::kDataDamaged);
    }
    fields.push_back(field);
    at += kDbfPrefixSize;
  }
  // The loop ran off the end of the header without meeting the terminator.
  if (at >= static_cast<std::size_t>(prefix.headerLength)) return fail(code::kDataDamaged);
  // Offsets are worked out again from the widths; those stored in the descriptors are not read.
  // The widths plus the deletion mark must add up to the record length in the prefix, or records
  // would be cut in the wrong places.
  auto layout = makeLayout(fields);
  if (!layout || layout->recordLength != prefix.recordLength) return fail(code::kDataDamaged);
  // Other writers may leave room after the terminator; records start where the header says.
  layout->headerLength = prefix.headerLength;
  return layout;
}

}  // namespace vg::platform::xbase
