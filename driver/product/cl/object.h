// The head of every OpenCL object, and the handles that the application and the loader hold.
//
// A handle is the address of the header's dispatch field: the loader finds its dispatch table at byte 0 of a handle,
// and the entry points find the object 16 bytes before it. The header's layout is therefore fixed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor {

struct qcl_context;
struct qcl_object_header;

// What a handle is a handle of. A destroyed object carries `Destroyed`, so that a stale handle fails every check.
enum class qcl_object_tag : uint32_t {
  Platform = 11,
  Device = 22,
  Context = 33,
  CommandQueue = 44,
  MemObject = 55,
  Program = 66,
  Kernel = 77,
  Event = 88,
  Sampler = 99,
  Destroyed = 0x0DEAD0B7,
};

struct qcl_object_operations {
  // Runs when the last reference goes: releases what the object owns and frees its memory.
  void (*destroy)(qcl_object_header& object);
};

inline constexpr size_t kIcdSlotCount = 144;

// The loader's table of entry points, one for every object.
struct qcl_icd_dispatch_table {
  std::array<void*, kIcdSlotCount> slots;
};
extern const qcl_icd_dispatch_table qcl_dispatch_table;

struct qcl_object_header {
  const qcl_object_operations* operations;
  std::atomic<int32_t> references;
  const qcl_icd_dispatch_table* dispatch;
  qcl_object_tag tag;
  qcl_context* context;  // The owner of a queue, memory object, program, kernel, event or sampler; else null.
};
static_assert(offsetof(qcl_object_header, operations) == 0);
static_assert(offsetof(qcl_object_header, references) == 8);
static_assert(offsetof(qcl_object_header, dispatch) == 16);
static_assert(offsetof(qcl_object_header, tag) == 24);
static_assert(offsetof(qcl_object_header, context) == 32);

inline constexpr uintptr_t kHandleOffset = offsetof(qcl_object_header, dispatch);

// Sets up a new object's header, with one reference.
void qcl_object_init(qcl_object_header& object, const qcl_object_operations& operations, qcl_object_tag tag,
                     qcl_context* context = nullptr);

// The handle of an object, null for none.
inline void* qcl_handle_of(qcl_object_header* object) {
  return object ? reinterpret_cast<char*>(object) + kHandleOffset : nullptr;
}
template <typename Handle>
Handle qcl_handle(qcl_object_header* object) {
  return static_cast<Handle>(qcl_handle_of(object));
}

// The object of a handle, or null when the handle is null or is the handle of a null object.
inline qcl_object_header* qcl_object_of(const void* handle) {
  const auto address = reinterpret_cast<uintptr_t>(handle);
  if (address == 0 || address == kHandleOffset) return nullptr;
  return reinterpret_cast<qcl_object_header*>(address - kHandleOffset);
}

// The object of a handle when it is one of kind T (which names its tag as `kTag`), else null.
template <typename T>
T* qcl_cast(const void* handle) {
  qcl_object_header* object = qcl_object_of(handle);
  return object && object->tag == T::kTag ? static_cast<T*>(object) : nullptr;
}

inline void qcl_retain(qcl_object_header& object) { object.references.fetch_add(1, std::memory_order_acq_rel); }
// Drops a reference; the last one destroys the object, on this thread.
void qcl_release(qcl_object_header* object);

}  // namespace quor
