// The dBASE table file's header and field descriptors: building, checking and reading them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/xbase/field.h"

namespace vg::platform::xbase {

inline constexpr BYTE kDbfVersion = 0x03;       // dBASE III layout, no memo file
inline constexpr BYTE kDbfHasIndexFlag = 0x01;  // header byte 28: a production index exists
inline constexpr char kEndOfFile = 0x1A;
inline constexpr char kHeaderTerminator = 0x0D;
inline constexpr char kLiveMark = ' ';
inline constexpr char kDeletedMark = '*';
inline constexpr std::size_t kDbfPrefixSize = 32;  // fixed part of the header (and of a descriptor)
inline constexpr int kMaxRecordLength = 65535;

// The fields of a table and where each lies in a record (byte 0 is the deletion mark).
struct TableLayout {
  std::vector<FieldSpec> fields;
  std::vector<int> offsets;
  int recordLength = 1;
  int headerLength = 0;
  // The field's index, or -1.
  int find(std::string_view name) const;
};

// Validates a field list (names, types, widths, duplicates) and lays it out; code::kStructure
// when it is not valid.
Expected<TableLayout> makeLayout(const std::vector<FieldSpec>& fields);

// A calendar date as the header keeps it.
struct DbfDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};
// Today's local date from the process clock.
DbfDate today();

// The whole header: prefix, descriptors and terminator.
std::string encodeHeader(const TableLayout& layout, DWORD recordCount, DbfDate date, bool hasIndex);
// Header bytes 1..7: the update date and the record count, rewritten on every append and pack.
std::string encodeDateAndCount(DbfDate date, DWORD recordCount);

struct DbfHeaderPrefix {
  BYTE version = 0;
  DWORD recordCount = 0;
  int headerLength = 0;
  int recordLength = 0;
  BYTE flags = 0;
};
// Reads the 32-byte prefix; code::kDataDamaged when it cannot be a table's.
Expected<DbfHeaderPrefix> decodePrefix(std::string_view bytes);
// Reads the descriptors of a whole header; code::kDataDamaged when they do not agree with the
// prefix (lengths, terminator, types).
Expected<TableLayout> decodeLayout(const DbfHeaderPrefix& prefix, std::string_view header);

}  // namespace vg::platform::xbase
