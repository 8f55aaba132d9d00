// The device's shader code cache: the GPU copies of compiled machine code, shared by every pipeline and internal
// program of the device whose code is the same. Code is found by a content key of its bytes, uploaded once, and
// counted; the last reference frees it and removes its key.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "cctx/context.h"
#include "cmem/gpu_heap.h"
#include "cutils/dictionary.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/content_key.h"

namespace quor::vulkan {

class shader_code_cache;

struct shader_code_entry {
  cmem_gpu_handle memory;  // Its address is the code's.
  content_key key;
  std::atomic<int32_t> references{1};
  shader_code_cache* owner = nullptr;

  uint64_t address() const { return memory.address; }
};

class shader_code_cache {
 public:
  static constexpr unsigned kCodeAlignmentLog2 = 7;

  shader_code_cache() = default;
  shader_code_cache(const shader_code_cache&) = delete;
  ~shader_code_cache() { term(); }

  // Code goes to the executable heap of `context`; entries and the dictionary come from `callbacks`.
  Result init(cctx_context& context, const allocation_callbacks& callbacks);
  // Entries that are still referenced are not freed.
  void term();

  // The entry of `key`, with a reference for the caller, or null.
  shader_code_entry* find(const content_key& key);
  // The entry of `key`, with a reference for the caller: the code's first upload, or the entry of another thread that
  // uploaded the same code meanwhile. Null with `result` set when memory ran out (Failure for GPU memory).
  shader_code_entry* upload(const content_key& key, std::span<const uint8_t> code, Result& result);
  size_t entry_count();

 private:
  friend void shader_code_entry_release(shader_code_entry* entry);
  void drop(shader_code_entry* entry);
  void free_entry(shader_code_entry* entry);

  cctx_context* context_ = nullptr;
  allocation_callbacks callbacks_;
  bool ready_ = false;
  std::mutex mutex_;  // Guards the dictionary and every removal.
  cutils_strdict entries_;
};

// Drops a reference under the cache's lock; the last one frees the code and removes the key. Null is ignored.
void shader_code_entry_release(shader_code_entry* entry);

struct device_backend;

// The device service: makes the device's cache, over its device callbacks and its context.
Result shader_code_cache_start(device_backend& device);
void shader_code_cache_stop(device_backend& device);

}  // namespace quor::vulkan
