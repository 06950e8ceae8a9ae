// The log table's fields and index tags, and copying rows to and from LogStoreRecord.
#include "logstore/log_fields.h"

#include <cstring>

#include "platform/xbase/result.h"
#include "platform/xbase/table.h"

namespace vg::logstore {

using platform::xbase::FieldSpec;
using platform::xbase::FieldType;
using platform::xbase::TagSpec;

namespace {

// Defines the log table's columns and index tags and moves rows between the table's buffer and a
// LogStoreRecord. The names here, the widths in logFields and the Field enum share one order,
// because an index into one is used as an index into the others. findFields turns that order into
// column numbers of an open table, and readRow and assignFields need those handles. Both copy a
// field in one of three ways: the key TI, a number, or a text.
constexpr const char* kNames[kFieldCount] = {"TI", "LE", "CA", "EV", "FU", "VN", "VT",
                                             "CL", "IO", "PN", "EI", "DA", "AR", "FP",
                                             "FN", "FX", "RM", "R1", "R2"};

// Where a text field's bytes live in the record; null for the key and the numbers.
void* textMember(LogStoreRecord& record, Field field) {
  switch (field) {
    case FU:
      return record.FU;
    case VN:
      return record.VN;
    case PN:
      return record.PN;
    case EI:
      return record.EI;
    case FP:
      return record.FP;
    case FN:
      return record.FN;
    case FX:
      return record.FX;
    case RM:
      return record.RM;
    case R1:
      return record.R1;
    case R2:
      return record.R2;
    default:
      return nullptr;
  }
}

// Null means "not a number", and readRow and assignFields choose the text branch on it. TI also
// gives null here and in textMember, so both test for TI first.
WORD* numberMember(LogStoreRecord& record, Field field) {
  switch (field) {
    case LE:
      return &record.LE;
    case CA:
      return &record.CA;
    case EV:
      return &record.EV;
    case VT:
      return &record.VT;
    case CL:
      return &record.CL;
    case IO:
      return &record.IO;
    case DA:
      return &record.DA;
    case AR:
      return &record.AR;
    default:
      return nullptr;
  }
}

// Must name the same fields as numberMember: this decides the column's type, numberMember how its
// value is copied.
bool isNumeric(Field field) {
  switch (field) {
    case LE:
    case CA:
    case EV:
    case VT:
    case CL:
    case IO:
    case DA:
    case AR:
      return true;
    default:
      return false;
  }
}

int widthOf(Field field) {
  return logFields()[static_cast<std::size_t>(field)].width;
}

}  // namespace

const std::vector<FieldSpec>& logFields() {
  static const std::vector<FieldSpec> fields = [] {
    std::vector<FieldSpec> list;
    // In the order of Field. The widths add up to 3362 bytes, which with the deletion mark makes
    // kRecordBytes, 3363; a changed width changes that sum too.
    const int widths[kFieldCount] = {16, 8, 8, 8,   42,  40,  8,   8,   8,  40,
                                     40, 8, 8, 520, 520, 520, 520, 520, 520};
    for (int i = 0; i < kFieldCount; ++i) {
      list.push_back({kNames[i],
                      isNumeric(static_cast<Field>(i)) ? FieldType::Numeric : FieldType::Character,
                      widths[i], 0});
    }
    return list;
  }();
  return fields;
}

const std::vector<TagSpec>& logTags() {
  // All tags are keyed on TI and leave out deleted rows. The last four split category 16 by event:
  // a row with CA 16 and EV 104 is in TI_TAG and R_TI_TAG and in none of the others.
  static const std::vector<TagSpec> tags = {
      {"TI_TAG", "TI", ".NOT. DELETED()"},
      {"R_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 101 .OR. EV = 104) "},
      {"M_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 102 .OR. EV = 105) "},
      {"S_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 103 .OR. EV = 106) "},
      {"T_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 107 .OR. EV = 108) "},
  };
  return tags;
}

Expected<FieldHandles> findFields(const platform::xbase::Table& table) {
  // Indexed by Field and not by position in the table, so a table with its columns in another
  // order still works.
  FieldHandles handles{};
  for (int i = 0; i < kFieldCount; ++i) {
    auto index = table.fieldIndex(kNames[i]);
    if (!index) return fail(platform::xbase::code::kFieldName);
    handles[static_cast<std::size_t>(i)] = *index;
  }
  return handles;
}

void readRow(const platform::xbase::Table& table, const FieldHandles& fields,
             LogStoreRecord& record) {
  // The copies below write no terminator for texts; the zeros set here provide it.
  std::memset(&record, 0, sizeof(record));
  for (int i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    const std::string_view bytes = table.fieldBytes(fields[static_cast<std::size_t>(i)]);
    if (field == TI) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
      std::memcpy(record.TI, bytes.data(), n);
      record.TI[n] = '\0';
    } else if (WORD* number = numberMember(record, field)) {
      // A number that cannot be read becomes 0, and a larger one keeps its low 16 bits.
      auto value = table.integerField(fields[static_cast<std::size_t>(i)]);
      *number = value ? static_cast<WORD>(*value) : 0;
    } else {
      // FU, 42 wide, gives at most 40 bytes, so its last two bytes stay zero.
      const std::size_t n =
          std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(widthOf(field) - 2));
      std::memcpy(textMember(record, field), bytes.data(), n);
    }
  }
}

Status assignFields(platform::xbase::Table& table, const FieldHandles& fields,
                    const LogStoreRecord& record, std::span<const Field> which) {
  auto& source = const_cast<LogStoreRecord&>(record);  // the members are only read
  for (const Field field : which) {
    const int column = fields[static_cast<std::size_t>(field)];
    Status assigned;
    if (field == TI) {
      assigned = table.setCharacter(column, std::string_view(record.TI, ::strnlen(record.TI, 16)));
    } else if (const WORD* number = numberMember(source, field)) {
      assigned = table.setInteger(column, *number);
    } else {
      // The whole field width is taken, including what follows the text's end, so the caller must
      // have set those bytes too.
      assigned = table.setCharacter(
          column, std::string_view(static_cast<const char*>(textMember(source, field)),
                                   static_cast<std::size_t>(widthOf(field))));
    }
    // The fields before the failing one have already been assigned in the buffer.
    if (!assigned) return assigned;
  }
  return {};
}

}  // namespace vg::logstore
