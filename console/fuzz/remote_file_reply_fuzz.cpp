// The browser's reply decoding from any bytes: drive lists whose count disagrees with the records,
// find replies with unterminated names, scan-now folder lists, AutoVerdict lists, and a tree
// built from listed names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "console/files/browse_model.h"
#include "console/fuzz/record_of.h"
#include "console/files/remote_files.h"
#include "console/files/scan_folders.h"
#include "console/settings/scan_actions.h"

namespace {

using namespace vg;
using namespace vg::console;

using fuzz::recordOf;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DWORD count = recordOf<DWORD>(data, size);
  const auto* bytes = reinterpret_cast<const std::byte*>(data);

  std::vector<protocol::RemoteDriveRecord> drives(size / sizeof(protocol::RemoteDriveRecord));
  if (!drives.empty()) std::memcpy(drives.data(), data, drives.size() * sizeof(drives[0]));
  (void)remoteDrivesOf(drives, count);

  const auto block = recordOf<protocol::RPCPARAM_OS_FindFile>(data, size);
  RemoteEntry entry;
  (void)remoteEntryOf(block, (count & 1) != 0, entry);

  (void)scanFoldersOf(std::span<const std::byte>(bytes, size), count % 20000);
  (void)parseAutoVerdictList(std::span<const std::byte>(bytes, size), count);

  // Folders named by the bytes, two bytes a character, split at zeros.
  BrowseModel model(static_cast<int>(count % 2 ? kBrowseExclude : kBrowseExcludeFiles),
                    [&](const std::u16string&, bool, std::vector<RemoteEntry>& out) {
                      out.clear();
                      std::u16string name;
                      for (std::size_t i = 0; i + 1 < size && out.size() < 64; i += 2) {
                        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
                        if (c == 0) {
                          if (!name.empty()) out.push_back({name, (name.size() & 1) != 0});
                          name.clear();
                        } else {
                          name.push_back(c);
                        }
                      }
                      return DWORD{0};
                    });
  model.setDrives({{u"/", 3}});
  model.load(*model.roots()[0]);
  for (auto& child : model.roots()[0]->children) model.toggle(*child);
  model.mark({{u"/" + std::u16string(block.FindData.cFileName, 4), true}});
  (void)model.collectResult(u"//host/share");
  return 0;
}
