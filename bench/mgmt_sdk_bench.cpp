// Management SDK speed: a typical message through a message buffer, a blob pushed and popped,
// and queue hand-over between two threads under a producer/consumer object.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "mgmt/sdk/blob/ent_blob.h"
#include "mgmt/sdk/msg_queue.h"
#include "mgmt/sdk/msgbuf.h"
#include "mgmt/sdk/sync.h"

namespace vg::mgmt {
namespace {

// A service-layer-sized message: type words, ids, two token texts and a 256-byte body.
void BM_MsgbufPutGetTypicalMessage(benchmark::State& state) {
  const std::string source = "01060900001200000000router-a>router-b:5168";
  const std::string destination = "010609-00002-0000002manager.example.com:1234";
  const std::vector<unsigned char> body(256, 0x5A);
  std::vector<unsigned char> received(256);
  for (auto _ : state) {
    // The buffer is allocated and freed inside the loop, so set-up and release count towards the
    // time of each message.
    KHV_MsgbufDesc* buffer = nullptr;
    KHV_allocMsgbuf(&buffer, 0);
    KHV_putBufUint2(1234, buffer);
    KHV_putBufUint2(1, buffer);
    KHV_putBufUint4(0xABCDEF01, buffer);
    KHV_putBufInt4(-1, buffer);
    KHV_putBufString(source.c_str(), buffer);
    KHV_putBufString(destination.c_str(), buffer);
    KHV_putBufUint4(static_cast<std::uint32_t>(body.size()), buffer);
    KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), buffer);
    // The reset stands between the last put and the first get. The gets must then follow the puts
    // in order and width: two 2-byte values, two 4-byte values, two strings, the length, then the
    // raw bytes.
    KHV_resetMsgbufDesc(buffer);
    std::uint16_t type = 0;
    std::uint16_t second = 0;
    std::uint32_t id = 0;
    std::int32_t flag = 0;
    std::uint32_t length = 0;
    char* from = nullptr;
    char* to = nullptr;
    KHV_getBufUint2(&type, buffer);
    KHV_getBufUint2(&second, buffer);
    KHV_getBufUint4(&id, buffer);
    KHV_getBufInt4(&flag, buffer);
    KHV_getBufString(&from, buffer);
    KHV_getBufString(&to, buffer);
    KHV_getBufUint4(&length, buffer);
    // The length just read back is 256, which is exactly the size of received, so a larger body
    // would need a larger vector too.
    KHV_copyBufStringL(received.data(), length, buffer);
    // The two strings come back through char pointers that the caller releases with nv_mp_free, so
    // this is repeated in every iteration.
    nv_mp_free(from);
    nv_mp_free(to);
    KHV_freeMsgbuf(buffer);
    benchmark::DoNotOptimize(received.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsgbufPutGetTypicalMessage);

// A status blob: a group of ten items of the common types, pushed, then read back.
void BM_BlobPushPop(benchmark::State& state) {
  // One handle serves the whole run and is reset at the top of each iteration, which keeps handle
  // creation out of the loop.
  CMessageBuffer* blob = nullptr;
  En_Msg_CreateHandle(&blob);
  const std::vector<unsigned char> bytes(64, 1);
  for (auto _ : state) {
    En_Msg_ResetBuffer(blob);
    En_Msg_PushGroup(blob, 1, 1);
    // The two rounds give ids 10, 20, 30, 40, 50 and then 11, 21, 31, 41, 51. The pops below ask
    // for the types in the same order.
    for (std::uint32_t id = 0; id < 2; ++id) {
      En_Msg_Push_String(blob, 10 + id, "ScanServer-01.example.com");
      En_Msg_Push_WString(blob, 20 + id, u"C:\\Program Files\\Vigilor\\pattern");
      En_Msg_Push_UInt32(blob, 30 + id, 0x01020304);
      En_Msg_Push_Int16(blob, 40 + id, -7);
      En_Msg_Push_Byte(blob, 50 + id, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    En_Msg_PushGroup(blob, 1, 0);
    En_Msg_Begin(blob);
    std::uint32_t id = 0;
    int start = 0;
    En_Msg_PopGroup(blob, &id, &start);
    for (int i = 0; i < 2; ++i) {
      const char* text = nullptr;
      const char16_t* wide = nullptr;
      std::uint32_t value = 0;
      std::int16_t shortValue = 0;
      const unsigned char* data = nullptr;
      std::uint32_t count = 0;
      En_Msg_Pop_String(blob, &id, &text);
      En_Msg_Pop_WString(blob, &id, &wide);
      En_Msg_Pop_UInt32(blob, &id, &value);
      En_Msg_Pop_Int16(blob, &id, &shortValue);
      En_Msg_Pop_Byte(blob, &id, &data, &count);
      benchmark::DoNotOptimize(data);
    }
    En_Msg_PopGroup(blob, &id, &start);
  }
  En_Msg_CloseHandle(blob);
  // Twelve items are the ten values plus the two group marks around them.
  state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_BlobPushPop);

// The router's queue pattern: a FIFO queue guarded by a bounded producer/consumer object, one
// producer thread and one consumer thread.
void BM_QueuePutGetAcrossTwoThreads(benchmark::State& state) {
  constexpr int kBatch = 10000;
  // The queue carries the addresses of these elements, so the vector must stay unchanged in size
  // while the threads run.
  std::vector<int> items(kBatch);
  for (auto _ : state) {
    BQX_TimedPv pv{};
    BQX_timed_pv_init(&pv, 256, 0);
    BQX_MsgQueue queue{};
    BQX_initMsgQueue(&queue);
    // The lambda uses pv, queue and items by reference, so both objects are initialised before the
    // thread starts.
    std::thread producer([&] {
      for (int& item : items) {
        BQX_timed_pv_p_lock(&pv, 10);
        BQX_putMsgQueue(&item, &queue);
        BQX_timed_pv_p_unlock(&pv);
      }
    });
    // The consumer takes exactly as many items as the producer puts, so both loops finish after
    // 10000 hand-overs.
    for (int i = 0; i < kBatch; ++i) {
      void* item = nullptr;
      BQX_timed_pv_v_lock(&pv, 10);
      BQX_getMsgQueue(&item, nullptr, nullptr, &queue);
      BQX_timed_pv_v_unlock(&pv);
      benchmark::DoNotOptimize(item);
    }
    // The producer may still be inside its last unlock, so it is joined before the object it uses
    // is destroyed.
    producer.join();
    BQX_timed_pv_destroy(&pv);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// Half of the work runs on the producer thread, so the rate is based on wall time and not on the
// main thread's CPU time.
BENCHMARK(BM_QueuePutGetAcrossTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vg::mgmt
