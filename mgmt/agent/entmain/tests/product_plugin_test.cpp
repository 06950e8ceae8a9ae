// Binding the product plug-in and the router client library by name.
#include "mgmt/agent/entmain/product_plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mgmt/agent/entmain/agent_links.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// Checks that bindProductPlugin and bindRouterClient fill their call tables from real shared
// libraries in the build's binary directory, and that they report the first obstacle as text. Each
// library also serves as the wrong one for the other binder, which gives a file that exists but
// lacks the exports.
std::string library(const char* name) {
  return (testing::buildBinDir() / name).string();
}

TEST(ProductPlugin, EveryExportOfTheTableIsBound) {
  // A set drops duplicates, so 32 distinct ordinals between 1 and 33 leave exactly one gap, which
  // is 25.
  std::set<int> ordinals;
  for (const auto& entry : kEntProductOrdinals) ordinals.insert(entry.ordinal);
  EXPECT_EQ(ordinals.size(), 32u);
  EXPECT_EQ(ordinals.count(25), 0u);
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), 33);

  ProductPlugin plugin;
  std::string problem;
  ASSERT_TRUE(bindProductPlugin(library("libEntProductStub.so"), plugin, problem)) << problem;
  EXPECT_NE(plugin.processAttach, nullptr);
  EXPECT_NE(plugin.processDetachBeforeLogoff, nullptr);
  // Each pointer bound is the library's export of the table's name.
  void* handle = ::dlopen(library("libEntProductStub.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only for a library that is already in the process, so a non-null
  // handle also shows that binding left the plug-in loaded.
  ASSERT_NE(handle, nullptr);
  for (const auto& entry : kEntProductOrdinals)
    EXPECT_NE(::dlsym(handle, entry.name), nullptr) << entry.name;
  EXPECT_EQ(::dlsym(handle, "EN_processAttach"), reinterpret_cast<void*>(plugin.processAttach));
  ::dlclose(handle);
}

TEST(ProductPlugin, AMissingExportOrFileStopsTheBinding) {
  ProductPlugin plugin;
  std::string problem;
  EXPECT_FALSE(bindProductPlugin(library("libFakeBqxCommon.so"), plugin, problem));
  EXPECT_EQ(problem, "the plug-in has no export EN_initialProduct");
  // A failed binding must not leave this pointer set, or a caller could take the plug-in for
  // usable.
  EXPECT_EQ(plugin.processAttach, nullptr);
  EXPECT_FALSE(bindProductPlugin(library("libNoSuchPlugin.so"), plugin, problem));
  EXPECT_NE(problem.find("cannot load"), std::string::npos);

  RouterClient router;
  EXPECT_FALSE(bindRouterClient(library("libEntProductStub.so"), router, problem));
  EXPECT_EQ(problem, "the router client library has no export MR_connect");
  // The same RouterClient is bound again after its failure, so a failed attempt must not spoil a
  // later one.
  ASSERT_TRUE(bindRouterClient(library("libFakeBqxCommon.so"), router, problem)) << problem;
  EXPECT_EQ(router.setMaxSecurity(5), 0);
  // The router client library of the build has every call the agent binds.
  RouterClient real;
  EXPECT_TRUE(bindRouterClient(library("libBQX_Common.so"), real, problem)) << problem;
}

}  // namespace
}  // namespace vg::agent
