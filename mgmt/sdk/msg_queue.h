// An unlocked first-in first-out queue of pointers with optional matching and dropping.
// Its users guard each queue with a lock of their own.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

struct BQX_MsgQueueNode;

// Returns 1 when `item` is the one looked for with `key`.
using BQX_MsgQueueCmpFunc = int (*)(void* item, void* key);
// Returns 1 when `item` is to be discarded under `dropKey`.
using BQX_MsgQueueDropFunc = int (*)(void* item, void* dropKey);
// Disposes of a discarded item.
using BQX_MsgQueueDropObj = void (*)(void* item);

struct BQX_MsgQueue {
  BQX_MsgQueueNode* head;
  BQX_MsgQueueNode* tail;
  BQX_MsgQueueCmpFunc compare;
  BQX_MsgQueueDropFunc dropTest;
  BQX_MsgQueueDropObj dropObject;
};

// Results: 0; KHV_ERR_ILLEGAL_PARAM for a missing argument; KHV_ERR_RES_UNAVAILABLE when a node
// cannot be allocated; KHV_ERR_QUEUEEMPTY; KHV_ERR_QUEUENOTFOUND. Nothing is recorded in the
// error stack.
extern "C" {
// Empties the descriptor (without freeing nodes) and clears the compare function and drop test.
VG_EXPORT int BQX_initMsgQueue(BQX_MsgQueue* queue);
VG_EXPORT int BQX_setMsgQueueCmpFunc(BQX_MsgQueueCmpFunc compare, BQX_MsgQueue* queue);
VG_EXPORT int BQX_setMsgQueueDropFunc(BQX_MsgQueueDropFunc dropTest, BQX_MsgQueue* queue);
VG_EXPORT int BQX_setMsgQueueDropObj(BQX_MsgQueueDropObj dropObject, BQX_MsgQueue* queue);
VG_EXPORT int BQX_putMsgQueue(void* item, BQX_MsgQueue* queue);
// Without a compare function hands out the head. With one, hands out the first item that
// matches `key`, discarding on the way every non-matching item that the drop test matches.
VG_EXPORT int BQX_getMsgQueue(void** item, void* key, void* dropKey, BQX_MsgQueue* queue);
}

}  // namespace vg::mgmt
