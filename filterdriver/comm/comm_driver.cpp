// The communication driver's request handling.
#include "filterdriver/comm/comm_driver.h"

#include <cstring>
#include <fstream>

#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::filterdriver::comm {
namespace {

// The longest volume list the driver takes: 256 volumes.
constexpr std::size_t kMaxVolumeListBytes = 256 * sizeof(VolumeDeviceEntry);

DWORD wordAt(const std::vector<std::byte>& block, DWORD offset) {
  DWORD value = 0;
  std::memcpy(&value, block.data() + offset, sizeof(value));
  return value;
}

void setWord(std::vector<std::byte>& block, DWORD offset, DWORD value) {
  std::memcpy(block.data() + offset, &value, sizeof(value));
}

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

}  // namespace

CommDriver::CommDriver(CommDriverOptions options) : m_options(std::move(options)) {}

void CommDriver::log(const std::string& line) {
  if (m_options.requestLog.empty()) return;
  std::ofstream out(m_options.requestLog, std::ios::app);
  out << line << '\n';
}

std::uint32_t CommDriver::bootDataBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_bootDataBlocks;
}

void CommDriver::endSession(const SessionKey& session) {
  std::lock_guard lock(m_mutex);
  if (m_sessions.erase(session)) log("close " + std::to_string(session.processId));
}

DWORD CommDriver::control(DWORD code, const WireRequest& request, WireReply& reply) {
  const DWORD size = wordAt(request.input, 8);
  const WireSection* area = nullptr;
  for (const auto& section : request.sections) {
    if (section.slot == kControlResultAreaOffset) area = &section;
  }
  switch (code) {
    case kRequestHandshake:
      if (size != kControlBlockSize) return kStatusInvalidParameter;
      return m_options.refuseRevision ? kStatusUnknownRevision : kStatusSuccess;
    case kRequestDriverMode: {
      if (size != 4 || !area || area->kind != PointerKind::BufferOut || area->length != 4)
        return kStatusInvalidParameter;
      WireSection out;
      out.slot = kControlResultAreaOffset;
      out.kind = PointerKind::BufferOut;
      out.length = 4;
      out.data.resize(4);
      std::memcpy(out.data.data(), &m_options.mode, 4);
      reply.sections.push_back(std::move(out));
      return kStatusSuccess;
    }
    case kRequestVolumeList:
      // The list is taken whole or not at all: its size word, its area and its bytes agree.
      if (!area || area->kind != PointerKind::BufferIn || size == 0 ||
          size > kMaxVolumeListBytes || size % sizeof(VolumeDeviceEntry) != 0 ||
          area->length != size || area->data.size() != size)
        return kStatusInvalidParameter;
      return kStatusSuccess;
    case kRequestCommand20:
    case kRequestCommand24:
      return kStatusSuccess;
    case kRequestCommand22:
    case kRequestCommand23:
    case kRequestCommand33:
      return wordAt(request.input, kControlResultAreaOffset) ? kStatusSuccess
                                                              : kStatusInvalidParameter;
    default:
      // The process and system lists are not served by this driver yet.
      return kStatusNotImplemented;
  }
}

WireReply CommDriver::handle(const SessionKey& session, const WireRequest& request) {
  WireReply reply;
  {
    std::lock_guard lock(m_mutex);
    if (m_sessions.insert(session).second) log("open " + std::to_string(session.processId));
  }
  const DWORD blockSize = channelBlockSize(request.code);
  if (blockSize == 0) {
    reply.error = err::kInvalidFunction;
    return reply;
  }
  const std::size_t size = request.input.size();
  const bool bootBlock = request.code == kDiskChannel && size == kBootDataBlockSize;
  if ((size != blockSize && !bootBlock) || request.outputLength != size) {
    reply.error = err::kInvalidParameter;
    return reply;
  }
  const BlockWords words = blockWords(request.code);
  const DWORD code = wordAt(request.input, words.codeOffset);
  {
    std::lock_guard lock(m_mutex);
    log("request " + hex(request.code) + " " + std::to_string(code));
  }
  DWORD status = kStatusNotImplemented;
  if (request.code == kControlChannel) {
    status = control(code, request, reply);
  } else if (request.code == kDiskChannel && code == kRequestBootData) {
    if (bootBlock && wordAt(request.input, 0) == kBootDataBlockSize) {
      std::lock_guard lock(m_mutex);
      ++m_bootDataBlocks;
      status = kStatusSuccess;
    } else {
      status = kStatusInvalidParameter;
    }
  }
  reply.output = request.input;
  setWord(reply.output, words.statusOffset, status);
  reply.bytesReturned = static_cast<std::uint32_t>(size);
  return reply;
}

WireReply BootDataDevice::handle(const SessionKey&, const WireRequest& request) {
  WireReply reply;
  if (request.code != kBootDataControl) {
    reply.error = err::kInvalidFunction;
    return reply;
  }
  if (request.input.size() != 4 || request.outputLength != kBootDataRecordSize) {
    reply.error = err::kInvalidParameter;
    return reply;
  }
  reply.output.assign(kBootDataRecordSize, std::byte{0});
  reply.bytesReturned = kBootDataRecordSize;
  return reply;
}

Status storeDriverVersion(std::u16string_view serviceName, std::u16string_view version) {
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\";
  path += serviceName;
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return fail(key.code() == err::kFileNotFound ? err::kServiceDoesNotExist : key.code());
  return key->setString(u"Version", version);
}

std::filesystem::path parameterRequestLog(std::u16string_view serviceName) {
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\";
  path += serviceName;
  path += u"\\Parameters";
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return {};
  auto file = key->stringValue(std::u16string_view(u"RequestLog"));
  return file ? std::filesystem::path(platform::toUtf8(*file)) : std::filesystem::path();
}

}  // namespace vg::filterdriver::comm
