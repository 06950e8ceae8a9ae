// Process-local critical sections of the agent: recursive locks with the agent's result codes.
#pragma once

namespace vg::agent {

struct EN_CriticalSection;

// Results of the operations below.
inline constexpr int kCsOk = 0;
inline constexpr int kCsNone = 1;          // no critical section was created in the holder
inline constexpr int kCsRaised = 2;        // the operation failed (leave by a thread not inside)
inline constexpr int kCsNullHolder = 3;
inline constexpr int kCsNoMemory = 4;

// Creates one into *holder.
int EN_csCreate(EN_CriticalSection** holder);
// Destroys it and clears the holder; kCsRaised while a thread is inside (nothing destroyed).
int EN_csDestroy(EN_CriticalSection** holder);
// Enters (the owner may enter again) and leaves.
int EN_csEnter(EN_CriticalSection** holder);
int EN_csLeave(EN_CriticalSection** holder);

// Enters on construction and leaves on destruction when the critical section exists.
class CsGuard {
 public:
  explicit CsGuard(EN_CriticalSection** holder);
  ~CsGuard();
  CsGuard(const CsGuard&) = delete;
  CsGuard& operator=(const CsGuard&) = delete;

 private:
  EN_CriticalSection** m_holder;
  bool m_entered;
};

}  // namespace vg::agent
