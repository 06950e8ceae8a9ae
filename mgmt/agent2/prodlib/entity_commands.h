// The entity commands of the management server (scan, real-time, outbreak, beacon and deployment)
// and the data and file commands: what they reach, the component duplication of a deployment,
// and the files the data commands write and read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mgmt/agent2/prodlib/info_server.h"

namespace vg::prodlib {

// The outcome texts of the entity commands' tracking-ID logs.
inline constexpr const char16_t* kTextRequested =
    u"The command from the OV server has been received by the Information Server, and the Normal "
    u"Servers have been requested to perform the command.";
inline constexpr const char16_t* kTextNotRequested =
    u"The command from the OV server has been received by the Information Server, but the Normal "
    u"Servers could not be requested to perform the command.";
inline constexpr const char16_t* kTextDuplicationFailed =
    u"The Information Server failed to duplicate conponent files.";
inline constexpr const char16_t* kTextEntityNotFound =
    u"Find entity by GUID failed, please view the Vigilor system log for detailed information.";
inline constexpr const char16_t* kTextFinish = u"Finish";

// The tracking categories (item 2063).
inline constexpr std::uint32_t kCategoryDeploy = 0x4000001;
inline constexpr std::uint32_t kCategoryScanNow = 0x4000003;
inline constexpr std::uint32_t kCategoryStopScanNow = 0x4000004;
inline constexpr std::uint32_t kCategoryOther = 0x400000B;
inline constexpr std::uint32_t kCategoryStartRealtime = 0x400000E;
inline constexpr std::uint32_t kCategoryStopRealtime = 0x400000F;

// The duplication kinds of the deployment commands.
inline constexpr int kDuplicateEngine = 1;
inline constexpr int kDuplicatePattern = 2;
inline constexpr int kDuplicateProgram = 3;

// What the entity commands reach: the library's entity tree and its request channel to the local
// information server (tests give their own).
struct EntityCommandPeers {
  std::function<entproduct::InfoServer*()> tree = [] { return libraryInfoServer(); };
  SenderMaker senders = defaultSenderMaker();
};
EntityCommandPeers& entityCommandPeers();

// Has the local information server duplicate the components of `kind` from `packageUrl` (its
// download URL put back afterwards when "ChangeDownloadURL" of the agent key is 0): true when it
// did or had nothing to duplicate (result 6). A null URL fails with nothing sent.
bool DownLoadNewUpdate(const char* packageUrl, int kind);

// The largest data blob the set-data command stores.
inline constexpr std::size_t kMaxDataBlobBytes = 1024 * 1024;
// The file of a set-data command's data ID ("outBlob.ini", "outConfig.ini",
// "outUIHandlerConfig.ini"); none for a negative ID.
std::optional<std::string> dataFileName(std::int64_t dataId);
// Replaces `file` with `size` bytes: written to a new file beside it, then renamed over it (a
// symbolic link standing there is replaced, never followed). False, with `file` as it was, when
// the blob is over the limit or a step fails.
bool replaceFileWith(const std::filesystem::path& file, const void* data, std::size_t size);

// The sample file of a sample-file request, and the folder it must be in: the product's
// quarantine folder ("Virus" in its home folder; empty when no home folder is known).
inline constexpr const char* kSampleFileName = "mySampleSuspiciousFile.zip";
std::filesystem::path quarantineFolder();
// The sample `name` when it is a plain file directly under `folder`: a relative name of one part
// (no "..", no separator), neither it nor the folder a symbolic link. None otherwise.
std::optional<std::filesystem::path> sampleFileIn(const std::filesystem::path& folder,
                                                  const std::string& name);

}  // namespace vg::prodlib
