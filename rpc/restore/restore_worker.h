// The restore worker's loop: the owner of the two hand-off events, serving one request at a time.
#pragma once

#include <filesystem>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::rpc {

class RestoreWorker {
 public:
  // Creates (or opens) the request and end events; `folder` holds the hand-off file.
  static Expected<RestoreWorker> create(std::filesystem::path folder);

  // Serves requests until `stop` is set.
  void run(const platform::StopEvent& stop);

  // Serves the request in the hand-off file: checks both paths, copies, writes Return and sets
  // the end event. The result written (0, 5 for a refused path, or the copy's code).
  DWORD serveRequest();

 private:
  RestoreWorker(std::filesystem::path folder, platform::NamedEvent request,
                platform::NamedEvent end)
      : m_folder(std::move(folder)), m_request(std::move(request)), m_end(std::move(end)) {}

  std::filesystem::path m_folder;
  platform::NamedEvent m_request;
  platform::NamedEvent m_end;
};

}  // namespace vg::rpc
