// The lock and list classes: order, capacity, counting, and the list of lock-holding opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "engine/nvtapi/lock_list.h"

namespace vg::engine::nvtapi {
namespace {

DWORD first(void* payload) {
  return *static_cast<DWORD*>(payload);
}

std::vector<DWORD> values(CList& list) {
  std::vector<DWORD> out;
  for (void* at = list.GetHead(); at; at = list.GetNext(at)) out.push_back(first(at));
  return out;
}

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Two descriptors of a pipe, owned by the test until a list takes them.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  int fds[2] = {-1, -1};
};

TEST(CList, LinksAtBothEndsAndAroundAPosition) {
  CList list(8);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHead(), nullptr);
  auto node = [&](DWORD value) {
    void* payload = list.AllocNode();
    *static_cast<DWORD*>(payload) = value;
    return payload;
  };
  void* two = node(2);
  list.InsertNode(two, false);
  list.InsertNode(node(1), true);
  list.InsertAfter(two, node(3));
  list.InsertBefore(two, node(15));
  list.InsertAfter(nullptr, node(4));    // last
  list.InsertBefore(nullptr, node(0));   // first
  list.InsertNode(nullptr, true);        // nothing
  EXPECT_EQ(values(list), (std::vector<DWORD>{0, 1, 15, 2, 3, 4}));
  EXPECT_TRUE(list.RemoveNode(two));
  list.FreeNode(two);
  EXPECT_FALSE(list.RemoveNode(nullptr));
  void* tail = list.RemoveTail();
  EXPECT_EQ(first(tail), 4u);
  list.FreeNode(tail);
  EXPECT_EQ(values(list), (std::vector<DWORD>{0, 1, 15, 3}));
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), nullptr);
  list.InsertNode(node(9), false);  // freed by the destructor
}

TEST(CLockList, CapacityRefusesAndFreesWhatItCannotTake) {
  CLockList list(4, 2);
  EXPECT_TRUE(list.AddData(1, false));
  EXPECT_TRUE(list.AddData(2, true));
  EXPECT_TRUE(list.IsFull());
  EXPECT_FALSE(list.AddData(3, false));
  // The node given to a full list is freed there (a leak would fail the sanitizer build).
  list.InsertNode(list.AllocNode(), false);
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(values(list), (std::vector<DWORD>{2, 1}));
  EXPECT_TRUE(list.Contains(list.GetHead()));
  int elsewhere = 0;
  EXPECT_FALSE(list.Contains(&elsewhere));

  void* head = list.RemoveHead();
  EXPECT_EQ(list.count(), 1u);
  list.FreeNode(head);
  list.RemoveAll();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.RemoveTail(), nullptr);
  EXPECT_EQ(list.count(), 0u);
}

TEST(CLockList, TooSmallAPayloadTakesNoData) {
  CLockList list(2, 10);
  EXPECT_FALSE(list.AddData(7, false));
  EXPECT_EQ(list.count(), 0u);
}

TEST(CFilterOplockList, ReplaceKeepsOneEntryAndClosesTheReplacedOpen) {
  CFilterOplockList list;
  Pipe pipe;
  const int file = pipe.fds[0];
  const int oldOplock = pipe.fds[1];
  const int newOplock = ::dup(oldOplock);
  OplockRequest* oldRequest = OplockRequest::create();
  OplockRequest* newRequest = OplockRequest::create();
  ASSERT_TRUE(list.AddOrReplace(file, oldOplock, oldRequest));
  ASSERT_TRUE(list.AddOrReplace(file, newOplock, newRequest));
  EXPECT_EQ(list.count(), 1u);
  EXPECT_FALSE(isOpen(oldOplock));
  ASSERT_NE(list.FindByFile(file), nullptr);
  EXPECT_EQ(list.FindByFile(file)->oplockHandle, newOplock);
  EXPECT_EQ(list.FindByFile(file)->overlapped, newRequest);

  // A file the list does not hold: false, outputs untouched.
  std::intptr_t handle = 1234;
  OplockRequest* request = reinterpret_cast<OplockRequest*>(0x10);
  EXPECT_FALSE(list.TakeByFile(file + 1000, &handle, &request));
  EXPECT_EQ(handle, 1234);
  EXPECT_EQ(request, reinterpret_cast<OplockRequest*>(0x10));

  EXPECT_TRUE(list.TakeByFile(file, &handle, &request));
  EXPECT_EQ(handle, newOplock);
  EXPECT_EQ(request, newRequest);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_TRUE(isOpen(file));
  request->release();
  ::close(newOplock);
  ::close(file);
}

TEST(CFilterOplockList, ReplacingWakesTheWaiterBeforeTheRequestGoes) {
  CFilterOplockList list;
  // A descriptor of the test's own: CloseAll closes it (a made-up number would close another
  // part's descriptor under it).
  Pipe pipe;
  const int file = pipe.fds[0];
  OplockRequest* first = OplockRequest::create();
  ASSERT_TRUE(list.AddOrReplace(file, -1, first));
  OplockRequest* waited = list.RetainRequest(file);
  ASSERT_EQ(waited, first);
  bool signalled = true;
  std::thread waiter([&] {
    signalled = waited->wait(60000);
    // The waiter still reads its request after the list let it go.
    EXPECT_TRUE(waited->closed());
    waited->release();
  });
  ASSERT_TRUE(list.AddOrReplace(file, -1, OplockRequest::create()));
  waiter.join();
  EXPECT_FALSE(signalled);
  EXPECT_EQ(list.count(), 1u);
  list.CloseAll();
  ::close(pipe.fds[1]);
}

TEST(CFilterOplockList, CloseAllClosesEveryHandleOfEveryEntry) {
  CFilterOplockList list;
  Pipe a;
  Pipe b;
  ASSERT_TRUE(list.AddOrReplace(a.fds[0], a.fds[1], OplockRequest::create()));
  ASSERT_TRUE(list.AddOrReplace(b.fds[0], -1, nullptr));
  list.CloseAll();
  EXPECT_TRUE(list.IsEmpty());
  for (int fd : {a.fds[0], a.fds[1], b.fds[0]}) EXPECT_FALSE(isOpen(fd)) << fd;
  ::close(b.fds[1]);
}

}  // namespace
}  // namespace vg::engine::nvtapi
