// The communication driver's file channel: opens for the caller (the descriptor is handed over),
// reads, writes, sizes, pointer moves, information queries and deletes on the caller's
// descriptor, and folder searches held per session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filterdriver/device_handler.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {
class FolderListing;
}

namespace vg::filterdriver::comm {

// One file request as read from its block and sections: what the driver acts on.
struct FileRequest {
  DWORD code = 0;
  DWORD handleWord = 0;
  std::u16string path;     // opens, delete by name: the path; searches: the folder
  std::u16string pattern;  // searches: the name pattern
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;  // opens
  DWORD options = 0;      // opens
  DWORD attributes = 0;   // opens
  DWORD count = 0;        // read, write, information: bytes
  DWORD infoClass = 0;    // information
  DWORD method = 0;       // seek
  std::int64_t distance = 0;
  DWORD resultSize = 0;                          // searches: the result area's size
  const std::vector<std::byte>* data = nullptr;  // write: the bytes
  bool wantsPosition = false;                    // seek: the new position is asked for
};

// Reads a file request from its block: kInvalidParameter (the status word then says
// STATUS_INVALID_PARAMETER) for a block whose words and sections do not agree.
Expected<FileRequest> readFileRequest(const WireRequest& request);

// A POSIX path of a path text of the requests: the NT form "\??\<path>" of the second and third
// open forms and searches (`ntForm`), or the path unchanged (after an optional "\\?\"). Empty when
// it names no absolute path.
std::string nativeRequestPath(std::u16string_view text, bool ntForm);

// Thread-safe. Searches are the session's: at most kMaxOpenSearches, closed with the session.
class FileRequests {
 public:
  FileRequests();
  ~FileRequests();
  // Serves one request of the file channel: its NT status (the reply gets the descriptors and
  // areas).
  DWORD serve(const SessionKey& session, const WireRequest& request, WireReply& reply);
  void endSession(const SessionKey& session);

 private:
  DWORD open(const FileRequest& request, WireReply& reply);
  DWORD findFirst(const SessionKey& session, const FileRequest& request, WireReply& reply);
  DWORD findNext(const SessionKey& session, const FileRequest& request, WireReply& reply);

  std::mutex m_mutex;
  std::map<SessionKey, std::map<DWORD, std::unique_ptr<platform::FolderListing>>> m_searches;
  DWORD m_nextSearch = 1;
};

}  // namespace vg::filterdriver::comm
