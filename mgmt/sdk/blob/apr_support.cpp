// APR start and stop, pools and the thread mutex.
#include "mgmt/sdk/blob/apr_support.h"

#include <mutex>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_mutex.h>

namespace vg::mgmt {
namespace {

// Counts the users of APR and ties the library's life to them: the first CApr starts it and makes
// the global pool, the last one destroys both. Pool objects hold a CApr and take subpools of that
// pool, and the thread mutex lives in such a subpool. g_aprLock guards the count, the global pool
// and the making and destroying of subpools.
std::mutex g_aprLock;
int g_aprUsers = 0;
apr_pool_t* g_globalPool = nullptr;

}  // namespace

CExceptionBase::CExceptionBase(const std::string& message, int code)
    : m_message(message.substr(0, 1023)), m_code(code) {}

CApr::CApr() {
  std::lock_guard guard(g_aprLock);
  if (g_aprUsers == 0) {
    if (apr_initialize() != APR_SUCCESS) throw CInitError("APR cannot start", -1);
    if (apr_pool_create(&g_globalPool, nullptr) != APR_SUCCESS) {
      apr_terminate();
      throw CInitError("APR global pool cannot be made", -1);
    }
  }
  // Counted only after both steps succeed: a constructor that throws gets no destructor call, and
  // the next CApr tries the start again.
  ++g_aprUsers;
}

CApr::~CApr() {
  std::lock_guard guard(g_aprLock);
  if (--g_aprUsers > 0) return;
  apr_pool_destroy(g_globalPool);
  g_globalPool = nullptr;
  apr_terminate();
}

// Takes no lock, because the CAprPoolObject constructor calls it while holding g_aprLock, which is
// not recursive. The result is valid only while some CApr exists.
apr_pool_t* CApr::globalPool() {
  return g_globalPool;
}

// The m_apr member is built before this body, so APR is running and the global pool exists.
CAprPoolObject::CAprPoolObject() {
  std::lock_guard guard(g_aprLock);  // subpools of one parent are made one at a time
  if (apr_pool_create(&m_pool, CApr::globalPool()) != APR_SUCCESS)
    throw CApr::CInitError("APR pool", -1);
}

// The body runs before m_apr is destroyed, so the subpool goes while its parent still exists, and
// the guard is released before ~CApr takes the same lock.
CAprPoolObject::~CAprPoolObject() {
  std::lock_guard guard(g_aprLock);
  apr_pool_destroy(m_pool);
}

// The CAprPoolObject base is built first and supplies the pool. APR destroys the mutex with that
// pool, hence no destructor here.
CAprThreadMutex::CAprThreadMutex() {
  if (apr_thread_mutex_create(&m_mutex, APR_THREAD_MUTEX_DEFAULT, pool()) != APR_SUCCESS) {
    throw CInitError("APR thread mutex cannot be made", -1);
  }
}

void CAprThreadMutex::lock() {
  if (apr_thread_mutex_lock(m_mutex) != APR_SUCCESS) throw CInitError("APR thread mutex lock", -1);
}

// False means the lock was not taken, whether it was busy or the call failed.
bool CAprThreadMutex::tryLock() {
  return apr_thread_mutex_trylock(m_mutex) == APR_SUCCESS;
}

void CAprThreadMutex::unlock() {
  if (apr_thread_mutex_unlock(m_mutex) != APR_SUCCESS)
    throw CInitError("APR thread mutex unlock", -1);
}

}  // namespace vg::mgmt
