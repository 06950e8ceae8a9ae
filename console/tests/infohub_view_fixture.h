// The scan views' fixture over the information server program and a scan service of its domain
// on this process's temporary host: the console registered with the information server, and a
// tree holding this host's scan server, selected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"

namespace vg::console::testing {

class InfoHubViewFixture : public ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    m_computer = m_host->computer();
    connectTo(InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({m_computer});
    select({m_computer.c_str()});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  static std::string TraceTail() { return InfoHubScanHost::traceTail(); }

  std::string m_computer;
  std::unique_ptr<InfoHubScanHost> m_host;
};

}  // namespace vg::console::testing
