// The log table's fields and index tags, and copying rows to and from LogStoreRecord.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "logstore/log_store.h"
#include "platform/core/expected.h"
#include "platform/xbase/field.h"

namespace vg::platform::xbase {
class Table;
}

namespace vg::logstore {

inline constexpr int kFieldCount = 19;
inline constexpr DWORD kRecordBytes = 3363;  // deletion mark + the 19 fields

enum Field { TI, LE, CA, EV, FU, VN, VT, CL, IO, PN, EI, DA, AR, FP, FN, FX, RM, R1, R2 };

inline constexpr std::string_view kTiTag = "TI_TAG";
inline constexpr std::string_view kRealTimeTag = "R_TI_TAG";
inline constexpr std::string_view kManualTag = "M_TI_TAG";
inline constexpr std::string_view kScheduledTag = "S_TI_TAG";

const std::vector<platform::xbase::FieldSpec>& logFields();
const std::vector<platform::xbase::TagSpec>& logTags();

// The table's column of each field, found by name. code::kFieldName (-210) unless all 19 exist.
using FieldHandles = std::array<int, kFieldCount>;
Expected<FieldHandles> findFields(const platform::xbase::Table& table);

// Copies the current row into a zeroed record: TI as 16 characters, numbers, and the first
// width - 2 bytes of each text field, so every text read back ends in a zero character.
void readRow(const platform::xbase::Table& table, const FieldHandles& fields,
             LogStoreRecord& record);
// Assigns the given fields of the buffer from the record (texts in their full field width).
Status assignFields(platform::xbase::Table& table, const FieldHandles& fields,
                    const LogStoreRecord& record, std::span<const Field> which);
// Every field.
inline constexpr Field kAllFields[] = {TI, LE, CA, EV, FU, VN, VT, CL, IO, PN,
                                       EI, DA, AR, FP, FN, FX, RM, R1, R2};
// The fields a change rewrites (TI, IO, PN and EI keep their stored values).
inline constexpr Field kChangedFields[] = {LE, CA, EV, FU, VN, VT, CL, DA,
                                           AR, FP, FN, FX, RM, R1, R2};

}  // namespace vg::logstore
