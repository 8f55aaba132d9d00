/*
 * Builds the driver's internal programs once and hands out their records by key. compile_glsl and
 * add_binary both end in add, which builds under the lock, looks for the key again and links a new
 * node into the dictionary. Linked nodes stay until the destructor, so a record that find returned
 * remains valid after the lock is dropped.
 */
#include "vulkan/src/resources/internal_program_cache.h"

#include "vulkan/src/resources/callback_dictionary.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {

internal_program_cache::~internal_program_cache() {
  // Without init the dictionary was never set up and must not be walked.
  if (!dictionary_ready_) return;
  cutils_ptrdict_iter iterator = cutils_ptrdict_iter_init(programs_);
  uintptr_t key;
  void* value;
  while (cutils_ptrdict_iter_next(iterator, &key, &value) == Result::Ok) {
    // The exchange steps to the next node before the current one, which holds the link, is freed.
    for (auto* node = static_cast<internal_program_node*>(value); node;) release(std::exchange(node, node->next));
  }
  cutils_ptrdict_term(programs_);
}

Result internal_program_cache::init(device_backend& device) {
  device_ = &device;
  callbacks_ = device.device_callbacks;
  scratch_.init_host(callbacks_, callbacks_);
  cutils_ptrdict_init(programs_, callback_dictionary_allocator(callbacks_));
  dictionary_ready_ = true;
  return Result::Ok;
}

// The program goes first, since its records live in memory that the node owns. Nodes whose build
// failed come through here too.
void internal_program_cache::release(internal_program_node* node) {
  pipeline_program_release(node->program);
  destroy(callbacks_, node);
}

const program_record* internal_program_cache::find(uint64_t key) {
  std::scoped_lock lock(lock_);
  // The dictionary hands out pointer-sized keys. Where those have 32 bits, 0x100000005 and 0x5
  // share a slot, so the full key is compared along the chain.
  for (auto* node = cutils_ptrdict_find<internal_program_node>(programs_, key); node; node = node->next) {
    if (node->key == key) return node->program.first;
  }
  return nullptr;
}

Result internal_program_cache::add(uint64_t key, const compiled_stage& stage, const program_record*& out) {
  out = nullptr;
  auto* node = create<internal_program_node>(callbacks_);
  if (!node) return Result::OutOfMemory;
  node->key = key;
  if (Result result = node->keep.init(*device_->context, callbacks_, callbacks_, false); failed(result)) {
    // No program exists yet, so the node is destroyed without a program release.
    destroy(callbacks_, node);
    return result;
  }
  compiled_stages stages{};
  stages[to_underlying(stage.stage)] = stage;
  program_build request{.device = device_, .stages = &stages};

  // Held through the build because scratch_ is shared by all builds; what must last goes to the
  // node's own `keep`.
  std::scoped_lock lock(lock_);
  Result result = program_build::run_internal(request, scratch_, node->keep, callbacks_, node->program);
  // Reset before the result is checked, so that a failed build leaves nothing behind for the next
  // one.
  scratch_.reset();
  if (failed(result)) {
    release(node);
    return result;
  }
  auto* first = cutils_ptrdict_find<internal_program_node>(programs_, key);
  for (internal_program_node* other = first; other; other = other->next) {
    if (other->key != key) continue;
    // Another thread built the key meanwhile: its program serves.
    release(node);
    out = other->program.first;
    return Result::Ok;
  }
  if (first) {
    internal_program_node* last = first;
    while (last->next) last = last->next;
    // Appending keeps the dictionary's entry, the first node, unchanged, so no insertion is needed
    // that could fail.
    last->next = node;
  } else if (result = cutils_ptrdict_insert(programs_, key, node); failed(result)) {
    release(node);
    return result;
  }
  out = node->program.first;
  return Result::Ok;
}

Result internal_program_cache::compile_glsl(uint64_t key, std::string_view source, shader_stage stage,
                                            const program_record*& out) {
  out = nullptr;
  // A scratch allocator of this call's own, so that compiling needs no lock.
  scratch_allocator temporary;
  temporary.init_host(callbacks_, callbacks_);
  compiled_stage compiled;
  TRY(pipeline_compile_stage(source, stage, compiled, temporary));
  return add(key, compiled, out);
}

Result internal_program_cache::add_binary(uint64_t key, const cmpbe_chunk_QBS2& container, shader_stage stage,
                                          const program_record*& out) {
  const compiled_stage compiled{stage, compiled_form::container, nullptr, 0, &container};
  return add(key, compiled, out);
}

size_t internal_program_cache::program_count() {
  std::scoped_lock lock(lock_);
  size_t count = 0;
  cutils_ptrdict_iter iterator = cutils_ptrdict_iter_init(programs_);
  uintptr_t key;
  void* value;
  while (cutils_ptrdict_iter_next(iterator, &key, &value) == Result::Ok) {
    // Counts nodes, not slots, as one slot may chain several keys.
    for (auto* node = static_cast<internal_program_node*>(value); node; node = node->next) ++count;
  }
  return count;
}

Result internal_program_cache_start(device_backend& device) {
  auto* cache = create<internal_program_cache>(device.device_callbacks);
  if (!cache) return Result::OutOfMemory;
  // Set before init, so that internal_program_cache_stop finds the cache whatever init returns.
  device.program_cache = cache;
  return cache->init(device);
}

void internal_program_cache_stop(device_backend& device) {
  destroy(device.device_callbacks, device.program_cache);
  device.program_cache = nullptr;
}

}  // namespace quor::vulkan
