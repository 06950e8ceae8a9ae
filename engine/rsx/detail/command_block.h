// The settings handed to the cleanup tool at launch: typed command objects, written into an
// anonymous shared block that the tool maps from its launcher.
//
// Block (little-endian): header size 12 (4), payload size = block size − 12 (4), CRC-32 of the
// whole payload (4, reflected 0xEDB88320, start 0, no final inversion), then the commands: id (4),
// payload length n (4), n bytes. Ids below 0x1000000 carry UTF-16 text with its terminator, ids
// 0x1000000 … 0x1FFFFFF a flag (the first byte counts), 0x2000000 … 0x2FFFFFF a 32-bit integer.
// The list ends with the integer command of id 0 and value 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/rsx/detail/settings.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/sync/file_mapping.h"

namespace vg::rsx::detail {

inline constexpr std::uint32_t kBlockHeaderSize = 12;

class CRSXCmdObj {
 public:
  CRSXCmdObj(DWORD id, DWORD payloadLength) : m_id(id), m_payloadLength(payloadLength) {}
  virtual ~CRSXCmdObj() = default;
  DWORD id() const { return m_id; }
  DWORD payloadLength() const { return m_payloadLength; }
  virtual const std::uint8_t* payload() const = 0;
  DWORD serialisedSize() const { return 8 + m_payloadLength; }

 private:
  DWORD m_id;
  DWORD m_payloadLength;
};

class CRSXStrCmdObj final : public CRSXCmdObj {
 public:
  CRSXStrCmdObj(DWORD id, std::u16string_view text);
  const std::uint8_t* payload() const override { return m_bytes.data(); }
  std::u16string text() const;

 private:
  std::vector<std::uint8_t> m_bytes;  // UTF-16LE with the terminator
};

class CRSXFlgCmdObj final : public CRSXCmdObj {
 public:
  CRSXFlgCmdObj(DWORD id, DWORD value);
  const std::uint8_t* payload() const override { return m_bytes.data(); }
  DWORD value() const { return m_bytes[0]; }

 private:
  std::array<std::uint8_t, 4> m_bytes;
};

class CRSXIntCmdObj final : public CRSXCmdObj {
 public:
  CRSXIntCmdObj(DWORD id, DWORD value);
  const std::uint8_t* payload() const override { return m_bytes.data(); }
  DWORD value() const;

 private:
  std::array<std::uint8_t, 4> m_bytes;
};

class CRSXNetInfoCmdObj final : public CRSXCmdObj {
 public:
  explicit CRSXNetInfoCmdObj(DWORD id, const std::array<std::uint8_t, 820>& block);
  const std::uint8_t* payload() const override { return m_bytes.data(); }

 private:
  std::array<std::uint8_t, 820> m_bytes;
};

using CommandList = std::vector<std::unique_ptr<CRSXCmdObj>>;

// Commands for a context's settings in their order, each by its id's kind (a setting whose type
// does not match its id's kind, and the network information, are not passed), then the end
// command; `totalSize` gets the sum of their serialised sizes.
CommandList buildCommands(const SettingList& settings, std::size_t& totalSize);

// The block's bytes for the commands (header, commands that fit, CRC).
std::vector<std::uint8_t> serialiseBlock(const CommandList& commands, std::size_t totalSize);

// Storage of a command list between the library and the tool.
class CRSXStorage {
 public:
  virtual ~CRSXStorage() = default;
};

// The anonymous shared block of one launch (writing side) or of the tool's launcher (reading
// side).
class CRSXSharedMem final : public CRSXStorage {
 public:
  // Writing: a new block holding the commands.
  static Expected<CRSXSharedMem> create(const CommandList& commands, std::size_t totalSize);
  // Reading: the block that process `owner` holds as descriptor `handle`.
  static Expected<CRSXSharedMem> open(DWORD owner, int handle);

  // The "/SMH=" number: the block's descriptor in the writing process.
  int handle() const { return m_mapping.descriptor(); }
  std::span<const std::uint8_t> bytes() const { return m_mapping.bytes(); }

 private:
  platform::FileMapping m_mapping;
};

// A command read back by the tool.
struct ReadCommand {
  DWORD id = 0;
  std::variant<std::u16string, DWORD> value;
};
// Checks a block (header 12, payload size = what follows it, payload size > 0, CRC) and reads
// its commands up to the end command. Nothing when the block is not valid or a command's length
// passes the payload's end. `unicode`: texts are UTF-16 (else UTF-8).
std::optional<std::vector<ReadCommand>> readBlock(std::span<const std::uint8_t> block,
                                                  bool unicode = true);

}  // namespace vg::rsx::detail
