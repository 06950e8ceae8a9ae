// The common request frame and the in-place unpacking of packed requests.
#include "rpc/server/request_frame.h"

#include <algorithm>
#include <new>

#include "platform/core/error.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/local_key.h"

namespace vg::rpc {

// Carries one packed request through checking, unpacking, dispatch and reply. runRequestFrame
// tests the caller's buffers and sizes, has GdRpcSrvCryptProcess replace the packed bytes with the
// plain ones, hands a RequestFrame to the group's handler and then copies the record back. The
// frame keeps a view of the caller's input buffer beside a scratch copy of its own. Reads and
// writes by offset share that copy, so a value put at an offset is what later reads there return.
DWORD GdRpcSrvCryptProcess(BYTE* pBuf, DWORD* pdwSize) {
  const auto key = localKey().bytes();
  if (!key) {
    // Without a key of its own the server cannot tell a caller that holds the key from anyone
    // else, so it takes nothing.
    srvTrace(kTraceError, "GdRpcSrvCryptProcess failed to get local NS GUID! dwRet[%d]",
             err::kInvalidParameter);
    return err::kInvalidParameter;
  }
  if (*pdwSize > kMaxRequestBytes) return err::kProductOutOfMemory;
  std::vector<BYTE> scratch;
  try {
    scratch.assign(*pdwSize, 0);
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  DWORD plainSize = *pdwSize;
  const DWORD result = UnPackRpcData(key->data(), pBuf, *pdwSize, scratch.data(), &plainSize);
  if (result != err::kSuccess) {
    srvTrace(kTraceError, "GdRpcSrvCryptProcess failed to UnPackRpcData! deRet[%d]", result);
    return result;
  }
  if (plainSize > *pdwSize) {
    srvTrace(kTraceError,
             "GdRpcSrvCryptProcess failed, dwDecryptedBufSize[%d] > dwSizeIn[%d]! dwRet[%d]",
             plainSize, *pdwSize, err::kInvalidParameter);
    return err::kInvalidParameter;
  }
  // Clears the full packed length first, so no packed bytes remain behind the plain ones: 100
  // packed bytes holding 80 plain ones leave the last 20 zero. *pdwSize must still be the packed
  // size here, so it is updated last.
  std::fill_n(pBuf, *pdwSize, 0);
  std::copy_n(scratch.data(), plainSize, pBuf);
  *pdwSize = plainSize;
  return err::kSuccess;
}

RequestFrame::RequestFrame(DWORD code, std::span<const BYTE> plainRequest, DWORD replySize)
    : m_code(code),
      m_request(plainRequest),
      m_replySize(replySize),
      m_scratch(std::max<std::size_t>(plainRequest.size(), replySize), 0) {
  std::copy(plainRequest.begin(), plainRequest.end(), m_scratch.begin());
}

BYTE* RequestFrame::reply(std::size_t size) {
  // Growing may move the storage, so a pointer from an earlier call must not be used after a call
  // that asks for more.
  if (m_scratch.size() < size) m_scratch.resize(size, 0);
  return m_scratch.data();
}

std::u16string RequestFrame::wideText(std::size_t offset, std::size_t maxChars) const {
  std::u16string text;
  for (std::size_t i = 0; i < maxChars; ++i) {
    // Past the end of the record read gives zero, so a text without a terminator stops there even
    // when maxChars is larger.
    const auto unit = read<char16_t>(offset + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

void RequestFrame::putWideText(std::size_t offset, std::u16string_view text,
                               std::size_t fieldChars) {
  // For an empty field, fieldChars - 1 below would wrap round to a huge count.
  if (fieldChars == 0) return;
  BYTE* field = reply(offset + 2 * fieldChars) + offset;
  std::fill_n(field, 2 * fieldChars, 0);
  // With fieldChars 4, the text abcdef is stored as abc, and the zeroed fourth unit terminates it.
  const std::size_t count = std::min(text.size(), fieldChars - 1);
  std::memcpy(field, text.data(), 2 * count);
}

void RequestFrame::copyOut(BYTE* pBufOut) const {
  if (m_replySize != 0)
    std::copy_n(m_scratch.data(), std::min<std::size_t>(m_replySize, m_scratch.size()), pBufOut);
}

DWORD runRequestFrame(std::string_view dispatcherName, GroupHandler handler, DWORD code,
                      BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut) {
  srvTrace(kTraceInfo, "RpcSrv5(%.8X,%u,%u)", code, dwSizeIn, dwSizeOut);
  if (pBufIn == nullptr && dwSizeIn != 0) {
    srvTrace(kTraceError, std::string(dispatcherName) + " invalid pBufIn(0x%x,0x%x,%d).", code,
             reinterpret_cast<std::uintptr_t>(pBufIn), dwSizeIn);
    return err::kInvalidParameter;
  }
  if (pBufOut == nullptr && dwSizeOut != 0) {
    srvTrace(kTraceError, std::string(dispatcherName) + " invalid pBufOut(0x%x,0x%x,%d).", code,
             reinterpret_cast<std::uintptr_t>(pBufOut), dwSizeOut);
    return err::kInvalidParameter;
  }
  // Both sizes are bounded before the frame allocates the larger of the two.
  if (dwSizeIn > kMaxRequestBytes || dwSizeOut > kMaxRequestBytes) {
    srvTrace(kTraceError, "RpcSrv5(%.8X,%u,%u) = %u", code, dwSizeIn, dwSizeOut,
             err::kProductOutOfMemory);
    return err::kProductOutOfMemory;
  }
  DWORD plainSize = dwSizeIn;
  if (GdRpcSrvCryptProcess(pBufIn, &plainSize) != err::kSuccess) {
    if (dwSizeOut != 0) std::copy_n(pBufIn, std::min(dwSizeIn, dwSizeOut), pBufOut);
    srvTrace(kTraceError,
             "GdRpcEngineDispatch::GdRpcSrvCryptProcess failed, invalid pBufIn(0x%x,0x%x,%d).",
             code, reinterpret_cast<std::uintptr_t>(pBufIn), dwSizeIn);
    return err::kInvalidParameter;
  }
  RequestFrame frame(code, {pBufIn, plainSize}, dwSizeOut);
  const DWORD status = handler(frame);
  // Runs whatever the status is, so the client's buffer is filled after a failed operation too.
  frame.copyOut(pBufOut);
  srvTrace(status == err::kSuccess ? kTraceInfo : kTraceError, "RpcSrv5(%.8X,%u,%u) = %u", code,
           plainSize, dwSizeOut, status);
  return status;
}

}  // namespace vg::rpc
