// Dictionaries whose storage comes from a back-end object's allocation callbacks. The dictionary frees without its
// context, so each block carries, in front of it, the callbacks that allocated it; they must outlive the dictionary.
#pragma once

#include "cutils/dictionary.h"
#include "vulkan/src/allocation.h"

namespace quor::vulkan {

// `callbacks` is the allocation_callbacks of the dictionary's owner. Null when memory ran out.
inline void* dict_alloc(void* callbacks, size_t size) {
  auto* owner = static_cast<allocation_callbacks*>(callbacks);
  auto* block = static_cast<allocation_callbacks**>(allocate(*owner, size + sizeof(void*), kObjectAlignment));
  if (!block) return nullptr;
  *block = owner;
  return block + 1;
}

// Null is ignored.
inline void dict_free(void* memory) {
  if (!memory) return;
  auto* block = static_cast<allocation_callbacks**>(memory) - 1;
  release(**block, block);
}

inline cutils_allocator callback_dictionary_allocator(allocation_callbacks& callbacks) {
  cutils_allocator allocator;
  allocator.context = &callbacks;
  allocator.allocate = dict_alloc;
  allocator.release = dict_free;
  return allocator;
}

}  // namespace quor::vulkan
