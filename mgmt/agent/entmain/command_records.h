// The records the agent program hands to the product plug-in's command exports: the engine list
// of an engine update, the configuration pairs of a configuration command, and the queued
// command record that carries either until the command observer runs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::agent {

// One engine of an engine update. EngineVersion is a heap text (malloc) owned by the list's
// owner.
struct EngineInfo {
  std::int32_t EngineType = 0;  // EN_EngineType value of the entry's name; -1 for no such name
  char* EngineVersion = nullptr;
};

// One name/value pair of a product's configuration group; both heap texts (malloc) owned by the
// list's owner.
struct ConfInfo {
  char* Name = nullptr;
  char* Value = nullptr;
};

// One product command as the command observer carries it out. Texts are heap copies (malloc) and
// lists are new[] arrays, owned by the record; exactly one copy is live at a time (handler, queue,
// observer) and cleanCmdParms releases it. Fields that a command does not use stay zero.
struct cmdParms {
  std::uint32_t CommandID = 0;  // 0: an empty record
  char* TrackingID = nullptr;
  std::int32_t WaitingTime = 0;  // seconds
  std::int32_t TotalEngineCount = 0;
  EngineInfo* TotalEngineInfo = nullptr;
  std::int32_t TotalConfCount = 0;
  ConfInfo* ConfInfoList = nullptr;
  char* PackageUrl = nullptr;
  char* PatternNumber = nullptr;
  char* BigPatternUrl = nullptr;
  char* SmallPatternUrl = nullptr;
  char* ProgramVersion = nullptr;
  char* ServerName = nullptr;
  char* strCommandXML = nullptr;
};

// One frozen layout, the 64-bit one: the plug-in is built against these offsets.
static_assert(sizeof(void*) == 8, "the plug-in records are laid out for 64-bit pointers");
static_assert(sizeof(EngineInfo) == 16 && offsetof(EngineInfo, EngineVersion) == 8);
static_assert(sizeof(ConfInfo) == 16 && offsetof(ConfInfo, Value) == 8);
static_assert(sizeof(cmdParms) == 104);
static_assert(offsetof(cmdParms, TrackingID) == 8 && offsetof(cmdParms, WaitingTime) == 16 &&
              offsetof(cmdParms, TotalEngineCount) == 20 &&
              offsetof(cmdParms, TotalEngineInfo) == 24 &&
              offsetof(cmdParms, TotalConfCount) == 32 && offsetof(cmdParms, ConfInfoList) == 40 &&
              offsetof(cmdParms, PackageUrl) == 48 && offsetof(cmdParms, PatternNumber) == 56 &&
              offsetof(cmdParms, BigPatternUrl) == 64 &&
              offsetof(cmdParms, SmallPatternUrl) == 72 &&
              offsetof(cmdParms, ProgramVersion) == 80 && offsetof(cmdParms, ServerName) == 88 &&
              offsetof(cmdParms, strCommandXML) == 96);

}  // namespace vg::agent
