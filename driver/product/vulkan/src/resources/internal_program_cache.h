// The device's cache of its own programs: the programs of clears, blits, resolves, copies, fills and indirect work,
// each under a 64-bit key that the operation packs from what it does and its formats. A program is compiled from GLSL
// ES source on its first request, or adopted from a container that is compiled already, built into a program once and
// kept until the device goes.
//
//   find(key)                      -> null
//   compile_glsl(key, source, ...) -> compiles, builds, keeps: the program's record
//   find(key)                      -> the same record
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "cutils/dictionary.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/pipeline_program.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {

struct device_backend;

// The program of one key, and the memory that its records and descriptors live in.
struct internal_program_node {
  uint64_t key = 0;
  internal_program_node* next = nullptr;  // Of the same dictionary slot.
  pipeline_program program;
  scratch_allocator keep;
};

class internal_program_cache {
 public:
  internal_program_cache() = default;
  internal_program_cache(const internal_program_cache&) = delete;
  virtual ~internal_program_cache();

  // Cannot fail: the dictionary takes its memory as keys arrive.
  Result init(device_backend& device);

  // The first record of the key's program, or null. Any thread.
  virtual const program_record* find(uint64_t key);
  // Compiles `source` for `stage` and keeps its program under `key`: OutOfMemory, the compiler's failure (BadInput),
  // or a build's failure, each of which leaves the key absent. A key that another thread added meanwhile gives that
  // thread's program. Any thread; compiles of different keys run at once, builds one at a time.
  virtual Result compile_glsl(uint64_t key, std::string_view source, shader_stage stage, const program_record*& out);
  // Keeps the program of a container that is compiled already (it must outlive the call only).
  virtual Result add_binary(uint64_t key, const cmpbe_chunk_QBS2& container, shader_stage stage,
                            const program_record*& out);

  size_t program_count();

 private:
  Result add(uint64_t key, const compiled_stage& stage, const program_record*& out);
  void release(internal_program_node* node);

  device_backend* device_ = nullptr;
  allocation_callbacks callbacks_;
  cutils_ptrdict programs_;
  bool dictionary_ready_ = false;
  std::mutex lock_;            // Guards the dictionary and every build.
  scratch_allocator scratch_;  // Of a build: what it parses and links; reset after each.
};

// The device service.
Result internal_program_cache_start(device_backend& device);
void internal_program_cache_stop(device_backend& device);

}  // namespace quor::vulkan
