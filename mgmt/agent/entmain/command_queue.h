// Product commands carried out one after the other by the command observer instead of on the
// handler thread of their message.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "mgmt/agent/entmain/command_records.h"

namespace vg::agent {

// A heap copy of a text for a record (null stays null).
char* copyCommandText(const char* text);

// Releases what the record owns (texts, then lists) and zeroes it; the stored command document
// stays.
void releaseCommandValues(cmdParms& record);

// Erases the record's command document from the store, releases what it owns and zeroes it. 0.
int cleanCmdParms(cmdParms& record);

// First in, first out. With capacity C a record is refused when more than C are held, so the
// queue holds at most C + 1.
class CommandQueue {
 public:
  // The record moves into the queue (0) or is cleaned when the queue is full (-2304); either way
  // the caller's record is zeroed.
  int push(cmdParms& record);
  // The oldest record moves into `record` (0); -2303 when the queue is empty.
  int pop(cmdParms& record);
  void setCapacity(int capacity);
  int size();

 private:
  std::mutex m_lock;
  std::deque<cmdParms> m_records;
  int m_capacity = 0;
};

inline constexpr int kQueueFull = -2304;
inline constexpr int kQueueEmpty = -2303;

// The process's queue, whose capacity is the queue setting.
CommandQueue& commandQueue();
int pushToQueue(cmdParms& record);
int popFromQueue(cmdParms& record);

}  // namespace vg::agent
