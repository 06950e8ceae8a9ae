// A temporary host root for the alert library, settings helpers, and recording doubles for the
// worker's channels and the network-message sender.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logstore/tests/home_setting.h"
#include "notify/alert_channel.h"
#include "notify/alert_service.h"
#include "notify/connected_computers.h"
#include "notify/net_message.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::notify::testing {

// How long a test waits for a background thread to do something (real time).
inline constexpr auto kPatience = std::chrono::seconds(10);

// One call a recording double saw.
struct Delivery {
  DWORD channel = 0;  // the NotifyChannel bit, or 0 for a network message
  std::u16string target;
  std::u16string text;
  DWORD eventId = 0;
};

// What the doubles saw, in order, with a wait for the next ones.
class DeliveryLog {
 public:
  void add(Delivery delivery) {
    {
      std::lock_guard lock(m_lock);
      m_deliveries.push_back(std::move(delivery));
    }
    m_changed.notify_all();
  }
  std::vector<Delivery> all() const {
    std::lock_guard lock(m_lock);
    return m_deliveries;
  }
  // Waits until at least count deliveries were seen; false after kPatience.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kPatience, [&] { return m_deliveries.size() >= count; });
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Delivery> m_deliveries;
};

// A channel that records what the worker hands it.
class RecordingChannel final : public AlertChannel {
 public:
  RecordingChannel(NotifyChannel bit, std::shared_ptr<DeliveryLog> log)
      : m_bit(bit), m_log(std::move(log)) {}
  BOOL send(std::u16string_view text, DWORD eventId) override {
    m_log->add({m_bit, {}, std::u16string(text), eventId});
    return kTrue;
  }

 private:
  NotifyChannel m_bit;
  std::shared_ptr<DeliveryLog> m_log;
};

// A network-message sender that records each message; names in `failing` answer 2273.
class RecordingSender final : public NetMessageSender {
 public:
  explicit RecordingSender(std::shared_ptr<DeliveryLog> log,
                           std::vector<std::u16string> failing = {})
      : m_log(std::move(log)), m_failing(std::move(failing)) {}
  DWORD send(std::u16string_view recipient, std::u16string_view text) override {
    m_log->add({0, std::u16string(recipient), std::u16string(text), 0});
    for (const auto& name : m_failing) {
      if (name == recipient) return kNetMessageNameNotFound;
    }
    return err::kSuccess;
  }

 private:
  std::shared_ptr<DeliveryLog> m_log;
  std::vector<std::u16string> m_failing;
};

// The client computers a test gives the infected file's user.
class FixedSessions final : public SessionSource {
 public:
  explicit FixedSessions(std::vector<std::u16string> computers)
      : m_computers(std::move(computers)) {}
  Expected<std::vector<std::u16string>> clientComputers(std::u16string_view) override {
    return m_computers;
  }

 private:
  std::vector<std::u16string> m_computers;
};

// A host root of its own with the home folder stored; the worker's channels and the
// network-message sender replaced by recorders; the library's channels back at the end.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    std::filesystem::create_directories(m_root.path() / "home");
    for (NotifyChannel bit : kChannelOrder) {
      alertService().channels().install(bit, std::make_shared<RecordingChannel>(bit, m_log));
    }
    setNetMessageSender(std::make_shared<RecordingSender>(m_log));
  }
  void TearDown() override {
    EndNotifyCriticalSection();
    for (NotifyChannel bit : kChannelOrder) alertService().channels().install(bit, nullptr);
    installLibraryChannels(alertService().channels());
    setNetMessageSender(nullptr);
    setSessionSource(nullptr);
  }

  platform::RegistryKey notificationKey() {
    auto key = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Notification"));
    EXPECT_TRUE(key.ok());
    return key->key;
  }
  void writeOptions(const std::string& text) {
    std::ofstream(m_root.path() / "home" / "VGNSOPT.DAT") << text;
  }

  vg::testing::TempHostRoot m_root;
  std::shared_ptr<DeliveryLog> m_log = std::make_shared<DeliveryLog>();
};

}  // namespace vg::notify::testing
