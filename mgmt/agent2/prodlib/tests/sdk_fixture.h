// ProdLib's parts in the test process with the built agent SDK: messages are the SDK's own.
// Sends are caught at the SDK's door (the agent is not running here) and their items kept.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/sdk/item_list.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::prodlib::testing {

inline std::mutex& sentLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<agent2::ItemList>& sentMessages() {
  static std::vector<agent2::ItemList> sent;
  return sent;
}
inline const agent2::SdkApi*& realSdk() {
  static const agent2::SdkApi* api = nullptr;
  return api;
}

// A message's items as the SDK hands them out (the message is read to its end).
inline agent2::ItemList itemsOf(agent2::EnHandle message) {
  agent2::ItemList list;
  std::uint32_t id = 0, type = 0, size = 0;
  const void* value = nullptr;
  while (realSdk()->msgPop(message, &id, &type, &value, &size) == 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    if (type == agent2::kItemGroupStart || type == agent2::kItemGroupEnd) {
      (void)list.pushGroup(id, type == agent2::kItemGroupStart);
    } else {
      (void)list.push(id, type, std::span<const std::uint8_t>(bytes, size));
    }
  }
  return list;
}

// An item of a kept message by its id (the `occurrence`-th one; groups' marks are not items).
inline const agent2::Item* itemOf(const agent2::ItemList& list, std::uint32_t id,
                                  int occurrence = 0) {
  for (const auto& item : list.items())
    if (item.id == id && item.type != agent2::kItemGroupStart &&
        item.type != agent2::kItemGroupEnd && occurrence-- == 0)
      return &item;
  return nullptr;
}
// Its text, or "<none>".
inline std::u16string textOf(const agent2::ItemList& list, std::uint32_t id) {
  const agent2::Item* item = itemOf(list, id);
  return item == nullptr ? u"<none>" : agent2::wideText(*item);
}
// Its number as its type reads, or -999999.
inline long long numberOf(const agent2::ItemList& list, std::uint32_t id) {
  const agent2::Item* item = itemOf(list, id);
  if (item == nullptr) return -999999;
  if (item->type == agent2::kItemInt16) {
    std::int16_t value;
    std::memcpy(&value, item->value.data(), 2);
    return value;
  }
  if (item->type == agent2::kItemUInt16) {
    std::uint16_t value;
    std::memcpy(&value, item->value.data(), 2);
    return value;
  }
  std::uint32_t value;
  std::memcpy(&value, item->value.data(), 4);
  return value;
}

inline int catchSend(agent2::EnHandle, agent2::EnHandle message, int, int) {
  agent2::ItemList items = itemsOf(message);
  std::lock_guard lock(sentLock());
  sentMessages().push_back(std::move(items));
  return 0;
}

class SdkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module);
    m_module = *module;
    auto api = agent2::bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
    realSdk() = &m_api;
    m_catching = m_api;
    m_catching.msgSend = &catchSend;
    useSdk(m_catching, 0);
    std::lock_guard lock(sentLock());
    sentMessages().clear();
  }
  void TearDown() override {
    for (auto message : m_messages) (void)m_api.msgFree(message);
    m_messages.clear();
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  agent2::EnHandle newMessage() {
    agent2::EnHandle message = 0;
    EXPECT_EQ(m_api.msgCreate(&message), 0);
    m_messages.push_back(message);
    return message;
  }
  // The root's folder as the product's home folder, and the store's key `storeKey` made.
  void makeHome(const std::string& storeKey) {
    auto home =
        platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
    ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, storeKey));
  }
  static std::vector<agent2::ItemList> sent() {
    std::lock_guard lock(sentLock());
    return sentMessages();
  }

  vg::testing::TempHostRoot m_root;
  platform::ModuleHandle m_module = nullptr;
  agent2::SdkApi m_api;
  agent2::SdkApi m_catching;
  std::vector<agent2::EnHandle> m_messages;
};

}  // namespace vg::prodlib::testing
