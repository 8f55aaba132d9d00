/*
 * Shares one GPU copy of each piece of machine code among all users with the same content key. A
 * caller tries find first and calls upload when that returns null; both return a counted
 * reference, given back through shader_code_entry_release. Lookups, insertions and the dropping of
 * references take the mutex, while allocating and copying code happen outside it.
 */
#include "vulkan/src/resources/shader_code_cache.h"

#include <cstring>

#include "cutils/scope_guard.h"
#include "vulkan/src/resources/callback_dictionary.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {

Result shader_code_cache::init(cctx_context& context, const allocation_callbacks& callbacks) {
  context_ = &context;
  callbacks_ = callbacks;
  cutils_strdict_init(entries_, callback_dictionary_allocator(callbacks_));
  ready_ = true;
  return Result::Ok;
}

void shader_code_cache::term() {
  if (!ready_) return;
  cutils_strdict_term(entries_);
  ready_ = false;
}

// The count is raised under the lock that drop also takes, so an entry found here cannot be freed
// before the caller owns its reference.
shader_code_entry* shader_code_cache::find(const content_key& key) {
  std::scoped_lock lock(mutex_);
  auto* entry = cutils_strdict_find<shader_code_entry>(entries_, key.view());
  if (entry) entry->references.fetch_add(1, std::memory_order_relaxed);
  return entry;
}

void shader_code_cache::free_entry(shader_code_entry* entry) {
  cmem_gpu_free(entry->memory);
  destroy(callbacks_, entry);
}

shader_code_entry* shader_code_cache::upload(const content_key& key, std::span<const uint8_t> code, Result& result) {
  auto* entry = create<shader_code_entry>(callbacks_);
  if (!entry) {
    result = Result::OutOfMemory;
    return nullptr;
  }
  entry->owner = this;
  entry->key = key;
  // From here every early return frees the new entry and its memory, until the dictionary has
  // taken it.
  ScopeGuard unwind([&] { free_entry(entry); });
  result = cmem_gpu_alloc(cmem_gpu_program_heap(*context_), entry->memory, code.size(), kCodeAlignmentLog2);
  if (failed(result)) return nullptr;
  {
    cmem_mapping mapping;
    if (failed(cmem_gpu_map(entry->memory, mapping))) {
      result = Result::OutOfMemory;
      return nullptr;
    }
    // Code is copied and synced before the entry is inserted, so no other thread can find it half
    // written.
    std::memcpy(mapping.data, code.data(), code.size());
    cmem_mapping_sync_to_gpu(mapping);
  }

  // Taken only now, so that a slow upload does not block other threads. The price is that two
  // threads may upload the same code, hence the second lookup. The lock is declared after the
  // guard and so is released before the guard frees a surplus copy.
  std::scoped_lock lock(mutex_);
  if (auto* existing = cutils_strdict_find<shader_code_entry>(entries_, key.view())) {
    // Another thread uploaded the same code meanwhile: this copy goes.
    existing->references.fetch_add(1, std::memory_order_relaxed);
    result = Result::Ok;
    return existing;
  }
  // The key passed is a view of the entry's own copy, which lives as long as the entry, and not of
  // the caller's.
  result = cutils_strdict_insert(entries_, entry->key.view(), entry, false);
  if (failed(result)) return nullptr;
  unwind.dismiss();
  return entry;
}

void shader_code_cache::drop(shader_code_entry* entry) {
  // The decrement needs the lock too: otherwise find could hand out an entry whose count had just
  // reached zero and which is about to be freed.
  std::scoped_lock lock(mutex_);
  if (entry->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Has to precede free_entry, which destroys the key that this view refers to.
  cutils_strdict_remove(entries_, entry->key.view());
  free_entry(entry);
}

void shader_code_entry_release(shader_code_entry* entry) {
  if (entry) entry->owner->drop(entry);
}

size_t shader_code_cache::entry_count() {
  std::scoped_lock lock(mutex_);
  return cutils_strdict_count(entries_);
}

Result shader_code_cache_start(device_backend& device) {
  device.binary_cache = create<shader_code_cache>(device.device_callbacks);
  if (!device.binary_cache) return Result::OutOfMemory;
  return device.binary_cache->init(*device.context, device.device_callbacks);
}

// Destroying the cache runs term through its destructor. The pointer is cleared so that the device
// does not keep a dangling one.
void shader_code_cache_stop(device_backend& device) {
  destroy(device.device_callbacks, device.binary_cache);
  device.binary_cache = nullptr;
}

}  // namespace quor::vulkan
