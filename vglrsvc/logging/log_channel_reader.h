// The service's side of the logging channel: one thread that takes each record out of the shared
// block and hands it on.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/expected.h"
#include "platform/os/module.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {

// Hands a record to the log keeper already loaded in the process (the record is dropped when it
// is not there): LM_AddEventRecord with no user and each empty text absent. Its result.
DWORD addEventRecord(const LogChannelRecord& record);
// The same call through the given log keeper: its result, 127 when it lacks the export.
DWORD addEventRecordWith(platform::ModuleHandle keeper, const LogChannelRecord& record);

class LogChannelReader {
 public:
  using Sink = std::function<void(const LogChannelRecord&)>;

  explicit LogChannelReader(Sink sink = [](const LogChannelRecord& r) { (void)addEventRecord(r); });
  // Stops the thread when it still runs.
  ~LogChannelReader();
  LogChannelReader(const LogChannelReader&) = delete;
  LogChannelReader& operator=(const LogChannelReader&) = delete;

  // Makes the channel's objects (the shared block, the record-ready event, the slot semaphore),
  // then starts the thread, which first replays the parked records. The channel exists once this
  // returns. Fails when the objects cannot be made (the channel then does not exist).
  Status start();
  // Sets the stop event and waits for the thread; the channel's objects go with it.
  void stop();

 private:
  struct State;
  Sink m_sink;
  std::shared_ptr<State> m_state;
};

}  // namespace vg::vglrsvc
