// The compact detection list: order, repeated names, lookups past many growths, kept in memory or
// in its file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filterdriver/detection_list.h"
#include "testing/host_root.h"

namespace vg::filterdriver {
namespace {

TEST(DetectionList, KeepsLoadOrderAndOneEntryPerName) {
  testing::TempHostRoot root;
  for (const bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "in its file" : "in memory");
    const auto file = root.path() / "detections";
    auto list = std::make_unique<DetectionList>();
    list->add("Spy.Only", true);
    list->add("Both", true);
    for (int i = 0; i < 5000; ++i) list->add("Virus." + std::to_string(i), false);
    list->add("Both", false);  // a virus database defines it too
    list->add("Spy.Only", true);
    list->add("Virus.7", true);  // a spyware database repeating a virus name changes nothing
    list->freeze(inFile ? file : std::filesystem::path{});
    EXPECT_EQ(std::filesystem::exists(file), inFile);

    ASSERT_EQ(list->size(), 5002u);
    EXPECT_EQ((*list)[0].name, "Spy.Only");
    EXPECT_EQ((*list)[1].name, "Both");
    EXPECT_EQ((*list)[5001].name, "Virus.4999");
    EXPECT_TRUE(list->isSpyware("Spy.Only"));
    EXPECT_FALSE(list->isSpyware("Both"));
    EXPECT_FALSE(list->isSpyware("Virus.7"));
    EXPECT_FALSE(list->isSpyware("Unknown"));
    for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ(list->find((*list)[i].name), i);
    EXPECT_FALSE(list->find("Virus.5000"));
    EXPECT_FALSE(list->find("Virus"));
    list.reset();
    EXPECT_FALSE(std::filesystem::exists(file)) << "the file goes with the list";
  }
  DetectionList empty;
  empty.freeze();
  EXPECT_FALSE(empty.find("Both"));
}

}  // namespace
}  // namespace vg::filterdriver
