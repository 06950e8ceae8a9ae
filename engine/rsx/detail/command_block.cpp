// Command objects and the shared block on both sides.
#include "engine/rsx/detail/command_block.h"

#include <cstring>

#include "engine/rsx/detail/pattern_file.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::rsx::detail {
namespace {

// Turns a setting list into typed commands, lays them out as one checksummed block and reads such
// a block back. buildCommands makes the commands and totals their sizes; serialiseBlock and
// CRSXSharedMem::create both reserve the header plus that total and share writeCommands, so a
// plain buffer and a shared mapping get the same layout. On the reading side CRSXSharedMem::open
// maps the block and readBlock parses its bytes. The total has to belong to the same list, because
// writeCommands leaves out what does not fit.
void putDword(std::uint8_t* at, DWORD value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}
// The top byte is widened to DWORD before its shift; as a promoted int, a value of 0x80 or more
// would be shifted into the sign bit.
DWORD getDword(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<DWORD>(at[3]) << 24;
}

void writeCommands(const CommandList& commands, std::span<std::uint8_t> block) {
  putDword(block.data(), kBlockHeaderSize);
  putDword(block.data() + 4, static_cast<DWORD>(block.size() - kBlockHeaderSize));
  putDword(block.data() + 8, 0);
  std::size_t at = kBlockHeaderSize;
  for (const auto& command : commands) {
    // `at` stays put for a command left out, so a later, smaller one can still take the room.
    if (at + command->serialisedSize() > block.size()) continue;  // does not fit: left out
    putDword(block.data() + at, command->id());
    putDword(block.data() + at + 4, command->payloadLength());
    std::memcpy(block.data() + at + 8, command->payload(), command->payloadLength());
    at += command->serialisedSize();
  }
  // Summed last and over the whole payload area, including room no command filled, because
  // readBlock checks the same full range.
  putDword(block.data() + 8, crc32Update(0, block.subspan(kBlockHeaderSize)));
}

}  // namespace

// The length given to the base must equal the bytes pushed here, since writeCommands copies
// payloadLength() bytes from payload(). "ab" gives 2 * 2 + 2 = 6: two units and the terminator.
CRSXStrCmdObj::CRSXStrCmdObj(DWORD id, std::u16string_view text)
    : CRSXCmdObj(id, static_cast<DWORD>(2 * text.size() + 2)) {
  for (const char16_t unit : text) {
    m_bytes.push_back(static_cast<std::uint8_t>(unit));
    m_bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  m_bytes.push_back(0);
  m_bytes.push_back(0);
}

std::u16string CRSXStrCmdObj::text() const {
  std::u16string text;
  // Stops before the last pair, the terminator: with 6 bytes, i takes 0 and 2 and two units come
  // back.
  for (std::size_t i = 0; i + 3 < m_bytes.size(); i += 2) {
    text += static_cast<char16_t>(m_bytes[i] | m_bytes[i + 1] << 8);
  }
  return text;
}

CRSXFlgCmdObj::CRSXFlgCmdObj(DWORD id, DWORD value) : CRSXCmdObj(id, 4) {
  putDword(m_bytes.data(), value);
}

CRSXIntCmdObj::CRSXIntCmdObj(DWORD id, DWORD value) : CRSXCmdObj(id, 4) {
  putDword(m_bytes.data(), value);
}
DWORD CRSXIntCmdObj::value() const { return getDword(m_bytes.data()); }

CRSXNetInfoCmdObj::CRSXNetInfoCmdObj(DWORD id, const std::array<std::uint8_t, 820>& block)
    : CRSXCmdObj(id, 820), m_bytes(block) {}

CommandList buildCommands(const SettingList& settings, std::size_t& totalSize) {
  CommandList commands;
  for (const auto& setting : settings) {
    const DWORD id = setting->id();
    const auto* text = dynamic_cast<const CRSXLibStrSetting*>(setting.get());
    std::optional<DWORD> number;
    // Flag and integer settings both end up in `number`, so either type can feed a flag or an
    // integer command; the id range alone decides which.
    if (auto* flag = dynamic_cast<const CRSXLibFlgSetting*>(setting.get())) number = flag->value();
    if (auto* integer = dynamic_cast<const CRSXLibIntSetting*>(setting.get())) {
      number = integer->value();
    }
    // A command's kind is its id's; a setting of another kind has no command.
    if (id < kFlagPropertyBase) {
      if (text) commands.push_back(std::make_unique<CRSXStrCmdObj>(id, text->value()));
    } else if (id < kIntPropertyBase) {
      // Reduced to 0 or 1 because the reader looks at the first byte only: 0x100 written as it is
      // would read back as 0.
      if (number) commands.push_back(std::make_unique<CRSXFlgCmdObj>(id, *number ? 1 : 0));
    } else if (id < kPropertyKindEnd) {
      if (number) commands.push_back(std::make_unique<CRSXIntCmdObj>(id, *number));
    }
  }
  // The end mark is counted in totalSize like the others. With no settings the total is 8 + 4 = 12
  // and the block takes 24 bytes.
  commands.push_back(std::make_unique<CRSXIntCmdObj>(0, 0));
  totalSize = 0;
  for (const auto& command : commands) totalSize += command->serialisedSize();
  return commands;
}

std::vector<std::uint8_t> serialiseBlock(const CommandList& commands, std::size_t totalSize) {
  std::vector<std::uint8_t> block(kBlockHeaderSize + totalSize);
  writeCommands(commands, block);
  return block;
}

Expected<CRSXSharedMem> CRSXSharedMem::create(const CommandList& commands, std::size_t totalSize) {
  auto mapping = platform::FileMapping::createAnonymous(kBlockHeaderSize + totalSize);
  if (!mapping) return fail(mapping.code());
  writeCommands(commands, mapping->bytes());
  CRSXSharedMem block;
  block.m_mapping = std::move(*mapping);
  return block;
}

Expected<CRSXSharedMem> CRSXSharedMem::open(DWORD owner, int handle) {
  auto mapping =
      platform::FileMapping::openFromProcess(owner, handle, platform::FileMapping::Access::ReadOnly);
  if (!mapping) return fail(mapping.code());
  CRSXSharedMem block;
  block.m_mapping = std::move(*mapping);
  return block;
}

std::optional<std::vector<ReadCommand>> readBlock(std::span<const std::uint8_t> block,
                                                  bool unicode) {
  if (block.size() < kBlockHeaderSize) return std::nullopt;
  const DWORD headerSize = getDword(block.data());
  const DWORD payloadSize = getDword(block.data() + 4);
  // The stated size must match exactly: a 24-byte block has to say 12. A longer or shorter span is
  // refused before the checksum is computed.
  if (headerSize != kBlockHeaderSize || payloadSize == 0 ||
      payloadSize != block.size() - kBlockHeaderSize) {
    return std::nullopt;
  }
  const auto payload = block.subspan(kBlockHeaderSize);
  if (crc32Update(0, payload) != getDword(block.data() + 8)) return std::nullopt;
  std::vector<ReadCommand> commands;
  std::size_t at = 0;
  while (true) {
    // `at` never passes the payload's end, so the subtraction cannot wrap. A list that runs out
    // without its end command also leaves here, with nothing returned.
    if (payload.size() - at < 8) return std::nullopt;
    ReadCommand command;
    command.id = getDword(payload.data() + at);
    const DWORD length = getDword(payload.data() + at + 4);
    // Compared by subtraction, as adding a length near 0xFFFFFFFF to `at` could overflow where
    // std::size_t has 32 bits.
    if (length > payload.size() - at - 8) return std::nullopt;
    const std::uint8_t* data = payload.data() + at + 8;
    if (command.id < kFlagPropertyBase) {
      std::u16string text;
      if (unicode) {
        // Reads whole units only; an odd last byte is ignored, and a text without a terminator
        // ends at its length.
        for (DWORD i = 0; i + 1 < length; i += 2) {
          const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
          if (unit == 0) break;
          text += unit;
        }
      } else {
        text = platform::toUtf16(std::string_view(reinterpret_cast<const char*>(data),
                                                  ::strnlen(reinterpret_cast<const char*>(data), length)));
      }
      command.value = std::move(text);
    } else if (command.id < kIntPropertyBase) {
      if (length < 1) return std::nullopt;
      command.value = DWORD{data[0]};
    } else {
      // Takes every id from kIntPropertyBase up, with no upper limit; payload bytes after the
      // fourth are skipped.
      if (length < 4) return std::nullopt;
      command.value = getDword(data);
    }
    // The end command: an integer of id 0 (id 0 lies in the text range; its payload says which).
    const bool end = command.id == 0 && length == 4 && getDword(data) == 0;
    // Leaves before the push, so callers never see the end command, and bytes after it count only
    // for the checksum.
    if (end) break;
    commands.push_back(std::move(command));
    at += 8 + length;
  }
  return commands;
}

}  // namespace vg::rsx::detail
