// Blocking work started from the user-interface thread without freezing it.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vg::console {

// True on the thread of the running Qt application object.
bool onApplicationThread();

// Runs `work` and returns when it has ended. On the application thread, `work` runs on a helper
// thread while a local event loop turns (painting, timers and bus messages go on; user input
// waits), so a network exchange never freezes the window. Elsewhere `work` runs directly.
void runKeepingUiAlive(const std::function<void()>& work);

// The same for work with a result.
template <typename Work>
auto callKeepingUiAlive(Work&& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  std::optional<Result> result;
  runKeepingUiAlive([&] { result.emplace(work()); });
  return std::move(*result);
}

}  // namespace vg::console
