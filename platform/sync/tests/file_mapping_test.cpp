// Named and anonymous shared memory blocks, inside one process.
#include "platform/sync/file_mapping.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// GoogleTest builds a new fixture, and with it a new m_root, for each test, so a test can compare
// the number of backing files with an exact figure.
class FileMappingTest : public ::testing::Test {
 protected:
  // The backing files of the named blocks.
  static std::size_t backingFiles() {
    std::size_t count = 0;
    // The iterator throws when the directory is missing, so call this only once a named object has
    // been created under the current root.
    for (const auto& entry : std::filesystem::directory_iterator(runDir() / "objects")) {
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test. The directory holds other files too, such as the object table.
      if (entry.path().filename().string().rfind("map-", 0) == 0) ++count;
    }
    return count;
  }

  testing::TempHostRoot m_root;
};

TEST_F(FileMappingTest, NamedBlockIsSharedZeroFilledAndKeepsItsSize) {
  auto channel = FileMapping::create("NV_VGLR_LogMappingObject", 4096);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->alreadyExisted());
  ASSERT_EQ(channel->size(), 4096u);
  EXPECT_TRUE(
      std::all_of(channel->data(), channel->data() + 4096, [](std::uint8_t b) { return b == 0; }));

  // The larger request neither fails nor grows the block: 100000 is ignored and the size stays
  // 4096.
  auto again = FileMapping::create("NV_VGLR_LogMappingObject", 100000);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->alreadyExisted());
  EXPECT_EQ(lastError(), err::kAlreadyExists);
  EXPECT_EQ(again->size(), 4096u);  // the size it was made with

  auto reader = FileMapping::open("NV_VGLR_LogMappingObject", FileMapping::Access::ReadOnly);
  ASSERT_TRUE(reader);
  // Seven bytes are the six letters and the terminator that the string comparisons need. The write
  // goes through the second handle and must show up through the other two.
  std::memcpy(again->data() + 100, "record", 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(channel->data() + 100), "record");
  EXPECT_STREQ(reinterpret_cast<const char*>(reader->data() + 100), "record");

  struct stat st {};
  ASSERT_EQ(backingFiles(), 1u);
  for (const auto& entry : std::filesystem::directory_iterator(runDir() / "objects")) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << entry.path();
  }

  // The read-only handle outlives both creators and must still see the record. Its own close is
  // the last one, which takes away the file and the name.
  channel->close();
  again->close();
  EXPECT_STREQ(reinterpret_cast<const char*>(reader->data() + 100), "record");
  reader->close();
  EXPECT_EQ(backingFiles(), 0u);
  EXPECT_EQ(FileMapping::open("NV_VGLR_LogMappingObject").code(), err::kFileNotFound);
}

TEST_F(FileMappingTest, BadRequestsFail) {
  EXPECT_EQ(FileMapping::create("Zero", 0).code(), err::kInvalidParameter);
  EXPECT_EQ(FileMapping::createAnonymous(0).code(), err::kInvalidParameter);
  EXPECT_EQ(FileMapping::open("Global\\NV_VGLR_PatchWave_SHM").code(), err::kFileNotFound);
  EXPECT_EQ(FileMapping::openInherited(-1).code(), err::kInvalidHandle);
  // Kinds share one set of names, so a mapping can neither be created nor opened under a name that
  // an event holds.
  auto event = NamedEvent::create("Taken", ResetMode::Auto);
  ASSERT_TRUE(event);
  EXPECT_EQ(FileMapping::create("Taken", 16).code(), err::kInvalidHandle);
  EXPECT_EQ(FileMapping::open("Taken").code(), err::kInvalidHandle);
}

TEST_F(FileMappingTest, AnonymousBlockReachesAnotherMappingThroughItsDescriptor) {
  auto block = FileMapping::createAnonymous(1 << 20);
  ASSERT_TRUE(block);
  const int descriptor = block->inheritableDescriptor();
  // Descriptors 0 to 2 are the standard streams, which a child process expects to find in their
  // places.
  ASSERT_GE(descriptor, 3);
  auto other = FileMapping::openInherited(descriptor);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), std::size_t{1} << 20);
  // With 4096-byte pages this offset lies in the fourteenth page, so the check covers more than
  // the start of the block.
  block->data()[54804] = 'C';
  EXPECT_EQ(other->data()[54804], 'C');
}

}  // namespace
}  // namespace vg::platform
