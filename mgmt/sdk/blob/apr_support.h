// Small owners of APR: library start and stop, pools, a thread mutex and a scoped lock.
#pragma once

#include <string>

struct apr_pool_t;
struct apr_thread_mutex_t;

namespace vg::mgmt {

// Keeps a message (at most 1023 characters) and a code.
class CExceptionBase {
 public:
  CExceptionBase(const std::string& message, int code);
  virtual ~CExceptionBase() = default;
  const std::string& message() const { return m_message; }
  int code() const { return m_code; }

 private:
  std::string m_message;
  int m_code;
};

class CUnexpectedUsageException : public CExceptionBase {
 public:
  using CExceptionBase::CExceptionBase;
};

// APR is started by the first CApr and stopped with the last; holds the global pool.
class CApr {
 public:
  class CInitError : public CExceptionBase {
   public:
    using CExceptionBase::CExceptionBase;
  };
  CApr();
  ~CApr();
  CApr(const CApr&) = delete;
  CApr& operator=(const CApr&) = delete;
  static apr_pool_t* globalPool();
};

// Owns a subpool of the global pool.
class CAprPoolObject {
 public:
  CAprPoolObject();
  virtual ~CAprPoolObject();
  apr_pool_t* pool() const { return m_pool; }

 private:
  CApr m_apr;
  apr_pool_t* m_pool = nullptr;
};

class CAprLock {
 public:
  class CInitError : public CExceptionBase {
   public:
    using CExceptionBase::CExceptionBase;
  };
  class CLockTypeUnsupport : public CExceptionBase {
   public:
    using CExceptionBase::CExceptionBase;
  };
  virtual ~CAprLock() = default;
  virtual bool isCreated() const = 0;
  virtual void lock() = 0;
  virtual bool tryLock() = 0;
  virtual void readLock() { throw CLockTypeUnsupport("reader/writer lock not supported", -1); }
  virtual void writeLock() { throw CLockTypeUnsupport("reader/writer lock not supported", -1); }
  virtual bool tryReadLock() { throw CLockTypeUnsupport("reader/writer lock not supported", -1); }
  virtual bool tryWriteLock() { throw CLockTypeUnsupport("reader/writer lock not supported", -1); }
  virtual void unlock() = 0;
};

// An APR thread mutex; failures throw CAprLock::CInitError.
class CAprThreadMutex final : public CAprLock, public CAprPoolObject {
 public:
  CAprThreadMutex();
  bool isCreated() const override { return m_mutex != nullptr; }
  void lock() override;
  bool tryLock() override;
  void unlock() override;

 private:
  apr_thread_mutex_t* m_mutex = nullptr;
};

// Holds a lock for the life of a scope.
class CAprMutexLock : public CAprPoolObject {
 public:
  explicit CAprMutexLock(CAprLock& lock) : m_lock(lock) { m_lock.lock(); }
  ~CAprMutexLock() override { m_lock.unlock(); }
  CAprMutexLock(const CAprMutexLock&) = delete;
  CAprMutexLock& operator=(const CAprMutexLock&) = delete;

 private:
  CAprLock& m_lock;
};

}  // namespace vg::mgmt
