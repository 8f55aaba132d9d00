// The deferred form of a command buffer: every command kept as a record, with copies of the caller's arrays, in
// chunks of the command buffer's memory, and replayed onto another command buffer state later.
//
// A record is a call of the command's twin with the stored values. Records are never destroyed one by one: freeing the
// list frees its chunks, and what the records hold must need no destructor.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "vulkan/src/allocation.h"

namespace quor::vulkan {

struct command_buffer_state;

struct command_record {
  virtual void execute(command_buffer_state& target) const = 0;
  command_record* next = nullptr;

 protected:
  ~command_record() = default;
};

inline constexpr size_t kCommandChunkSize = 4096;

struct command_list {
  allocation_callbacks callbacks;
  void* chunk = nullptr;  // The newest; it begins with a link to the one before.
  size_t used = 0;        // Bytes of the newest chunk's payload in use.
  size_t chunk_size = kCommandChunkSize;
  command_record* first = nullptr;
  command_record* last = nullptr;
};

void command_list_init(command_list& list, const allocation_callbacks& callbacks);
// Frees every chunk; the list is empty afterwards.
void command_list_free_chunks(command_list& list);
// `size` bytes aligned to 8 from the chunks; null when a chunk cannot be had, with the list unchanged.
void* command_list_alloc(command_list& list, size_t size);
// A copy of `count` elements; null for none, and `failed` set when memory ran out.
template <typename T>
const T* command_list_copy(command_list& list, const T* source, size_t count, bool& failed) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count == 0 || !source) return nullptr;
  void* copy = command_list_alloc(list, count * sizeof(T));
  if (!copy) {
    failed = true;
    return nullptr;
  }
  std::memcpy(copy, source, count * sizeof(T));
  return static_cast<const T*>(copy);
}
// Deep-copies a chain of render-pass begin structures; a structure of a type that the driver does not know is passed
// over, and the copy goes on behind it. Null for an empty chain; `failed` set when memory ran out.
const void* command_list_copy_chain(command_list& list, const void* chain, bool& failed);

void command_list_append(command_list& list, command_record& record);
// Executes every record, first to last, on the target. Failures land in the target's error.
void command_list_replay(const command_list& list, command_buffer_state& target);

// A record that calls `replay(target)`: `replay` holds the command's values by value.
template <typename Replay>
struct call_record final : command_record {
  static_assert(std::is_trivially_destructible_v<Replay>, "records are never destroyed");
  explicit call_record(Replay replay) : replay(std::move(replay)) {}
  void execute(command_buffer_state& target) const override { replay(target); }
  Replay replay;
};

// Carves and appends a record. False when memory ran out.
template <typename Replay>
bool command_list_record(command_list& list, Replay replay) {
  void* memory = command_list_alloc(list, sizeof(call_record<Replay>));
  if (!memory) return false;
  command_list_append(list, *new (memory) call_record<Replay>(std::move(replay)));
  return true;
}

}  // namespace quor::vulkan
