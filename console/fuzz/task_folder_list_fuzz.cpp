// A scan-now folder list reply from any bytes, as the server selection copies it to a new target
// and the task sheet lists it: the folders kept never pass the head's count, the room asked for
// or the whole records that came, the list sent on agrees with its head, and each folder's text
// stays within its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "console/fuzz/record_of.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  using namespace vg::console;
  // The reply's declared bytes and the room the console asked for, then the list as read.
  const auto declared = fuzz::recordOf<DWORD>(data, size);
  const auto room = fuzz::recordOf<WORD>(size > 4 ? data + 4 : data, size > 4 ? size - 4 : 0);
  const std::size_t head = 6;
  const auto list = std::as_bytes(std::span(data, size)).subspan(std::min(size, head));
  const std::size_t most = room % 64;

  const auto folders = receivedFolders(list, declared, most);
  TaskFolderListHead listHead{};
  if (list.size() >= sizeof(listHead)) std::memcpy(&listHead, list.data(), sizeof(listHead));
  const std::size_t came = std::min<std::size_t>(declared, list.size());
  if (folders.size() > most || folders.size() > listHead.dwCount ||
      sizeof(TaskFolderListHead) + folders.size() * sizeof(TaskFolderRecord) > std::max(came, sizeof(listHead)))
    __builtin_trap();

  const auto sent = folderListBytes(folders);
  TaskFolderListHead sentHead{};
  std::memcpy(&sentHead, sent.data(), sizeof(sentHead));
  if (sentHead.dwTotalLength != sent.size() || sentHead.dwCount != folders.size() ||
      receivedFolders(sent, sent.size(), folders.size()).size() != folders.size())
    __builtin_trap();

  for (const TaskFolderRecord& folder : folders)
    if (targetFolderText(folder).size() > 262) __builtin_trap();
  return 0;
}
