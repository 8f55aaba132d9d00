#include "cl/object.h"

namespace quor {

void qcl_object_init(qcl_object_header& object, const qcl_object_operations& operations, qcl_object_tag tag,
                     qcl_context* context) {
  object.operations = &operations;
  object.references.store(1, std::memory_order_relaxed);
  object.dispatch = &qcl_dispatch_table;
  object.tag = tag;
  object.context = context;
}

void qcl_release(qcl_object_header* object) {
  if (!object || object->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Whatever other threads wrote to the object before they let it go is seen by its destruction.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  object->operations->destroy(*object);
}

}  // namespace quor
