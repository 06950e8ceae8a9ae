// The FIFO message queue.
#include "mgmt/sdk/msg_queue.h"

#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt {

// Keeps caller-owned pointers in a singly linked list, adding at the tail and taking from the head
// or from the first match. Head and tail are both null when the queue is empty, and each put or
// removal must keep them in step. BQX_initMsgQueue has to run before the first put, which reads
// the tail. The optional callbacks then decide how BQX_getMsgQueue searches.
struct BQX_MsgQueueNode {
  void* item;
  BQX_MsgQueueNode* next;
};

extern "C" {

VG_EXPORT int BQX_initMsgQueue(BQX_MsgQueue* queue) {
  if (!queue) return KHV_ERR_ILLEGAL_PARAM;
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->compare = nullptr;
  queue->dropTest = nullptr;
  return KHV_OK;
}

VG_EXPORT int BQX_setMsgQueueCmpFunc(BQX_MsgQueueCmpFunc compare, BQX_MsgQueue* queue) {
  if (!compare || !queue) return KHV_ERR_ILLEGAL_PARAM;
  queue->compare = compare;
  return KHV_OK;
}

VG_EXPORT int BQX_setMsgQueueDropFunc(BQX_MsgQueueDropFunc dropTest, BQX_MsgQueue* queue) {
  if (!dropTest || !queue) return KHV_ERR_ILLEGAL_PARAM;
  queue->dropTest = dropTest;
  return KHV_OK;
}

VG_EXPORT int BQX_setMsgQueueDropObj(BQX_MsgQueueDropObj dropObject, BQX_MsgQueue* queue) {
  if (!dropObject || !queue) return KHV_ERR_ILLEGAL_PARAM;
  queue->dropObject = dropObject;
  return KHV_OK;
}

VG_EXPORT int BQX_putMsgQueue(void* item, BQX_MsgQueue* queue) {
  if (!item || !queue) return KHV_ERR_ILLEGAL_PARAM;
  auto* node = static_cast<BQX_MsgQueueNode*>(nv_mp_malloc(sizeof(BQX_MsgQueueNode)));
  if (!node) return KHV_ERR_RES_UNAVAILABLE;
  // Only the pointer is stored, so the item must outlive its stay in the queue.
  node->item = item;
  node->next = nullptr;
  (queue->tail ? queue->tail->next : queue->head) = node;
  queue->tail = node;
  return KHV_OK;
}

VG_EXPORT int BQX_getMsgQueue(void** item, void* key, void* dropKey, BQX_MsgQueue* queue) {
  // A drop test without a disposal function is refused up front, since dropped items would have
  // nowhere to go.
  if (!item || !queue || (queue->dropTest && !queue->dropObject)) return KHV_ERR_ILLEGAL_PARAM;
  if (!queue->compare) {
    BQX_MsgQueueNode* head = queue->head;
    if (!head) return KHV_ERR_QUEUEEMPTY;
    queue->head = head->next;
    if (!queue->head) queue->tail = nullptr;
    *item = head->item;
    nv_mp_free(head);
    return KHV_OK;
  }
  BQX_MsgQueueNode* previous = nullptr;
  BQX_MsgQueueNode* node = queue->head;
  while (node) {
    // Read before the node can be freed below. The callbacks must not change this queue, because
    // the walk relies on these saved pointers.
    BQX_MsgQueueNode* next = node->next;
    const bool match = queue->compare(node->item, key) == 1;
    // A match wins over a drop. With A, B, C queued, a key matching C and a drop test matching A,
    // A is disposed of, B stays and C is handed out.
    const bool drop = !match && queue->dropTest && queue->dropTest(node->item, dropKey) == 1;
    if (match || drop) {
      (previous ? previous->next : queue->head) = next;
      // Removing the last node moves the tail back, or to null when nothing is left.
      if (queue->tail == node) queue->tail = previous;
      void* found = node->item;
      nv_mp_free(node);
      if (match) {
        *item = found;
        return KHV_OK;
      }
      queue->dropObject(found);
    } else {
      previous = node;
    }
    node = next;
  }
  // Also the result for an empty queue in this mode. Items dropped during the search stay dropped.
  return KHV_ERR_QUEUENOTFOUND;
}

}  // extern "C"

}  // namespace vg::mgmt
