// Loads the engine stand-in of the tests by path, the way the scan service loads its engine
// before the RPC server library, and reaches its state.
#pragma once

#include <gtest/gtest.h>

#include "platform/os/module.h"
#include "rpc/tests/engine_double.h"
#include "testing/host_root.h"

namespace vg::rpc::testing_support {

// The engine stand-in, loaded by path the way the scan service loads its engine first.
class EngineDouble {
 public:
  EngineDouble() {
    auto module = platform::loadModule(
        (vg::testing::buildBinDir() / "engine-double" / "libEngCore.so").string());
    EXPECT_TRUE(module) << "engine stand-in not loaded: " << module.code();
    if (!module) return;
    m_module = *module;
    m_state = reinterpret_cast<EngineDoubleState* (*)()>(
        platform::moduleSymbol(m_module, "EngineDouble_State").value())();
  }
  ~EngineDouble() {
    if (m_module) (void)platform::freeModule(m_module);
  }
  EngineDoubleState& operator*() { return *m_state; }
  EngineDoubleState* operator->() { return m_state; }

 private:
  platform::ModuleHandle m_module = nullptr;
  EngineDoubleState* m_state = nullptr;
};

}  // namespace vg::rpc::testing_support
