// Open-addressing dictionaries from strings or pointer-sized keys to pointers. They remember the order of insertion,
// take their memory from their owner, and do not lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cutils/result.h"

namespace quor {

// The C heap, unless the owner says otherwise.
struct cutils_allocator {
  void* context = nullptr;
  void* (*allocate)(void* context, size_t size) = [](void*, size_t size) { return std::malloc(size); };
  void (*release)(void* memory) = std::free;
};

enum class cutils_dict_slot_state : uint8_t { Empty, Live, Deleted };

template <typename Key>
struct cutils_dict_slot {
  static constexpr int32_t kNone = -1;

  Key key{};
  void* value = nullptr;
  uint64_t hash = 0;
  int32_t next = kNone;  // In the order of insertion.
  int32_t previous = kNone;
  cutils_dict_slot_state state = cutils_dict_slot_state::Empty;
  bool owns_key = false;
};

template <typename Key>
struct cutils_dict_table {
  using Slot = cutils_dict_slot<Key>;

  Slot* slots = nullptr;
  uint32_t size = 0;  // A power of two.
  uint32_t used = 0;  // Live and deleted slots.
  uint32_t live = 0;
  int32_t first = Slot::kNone;
  int32_t last = Slot::kNone;
};

// Keys have 1 to kMaxKeyLength characters; others give BadInput, as does a key that is missing.
struct cutils_strdict {
  static constexpr size_t kMaxKeyLength = 1024;
  static constexpr uint32_t kInlineSlots = 32;

  cutils_strdict() = default;
  cutils_strdict(const cutils_strdict&) = delete;
  ~cutils_strdict();

  cutils_allocator allocator;
  cutils_dict_slot<std::string_view> inline_slots[kInlineSlots];
  cutils_dict_table<std::string_view> table{inline_slots, kInlineSlots};
};

// A dictionary works without its init, on the C heap. Its destructor calls its term. Values are the owner's.
void cutils_strdict_init(cutils_strdict& dictionary, const cutils_allocator& allocator);
void cutils_strdict_term(cutils_strdict& dictionary);
void cutils_strdict_clear(cutils_strdict& dictionary);
// Replaces the value of a key that is present. A key that is not copied must outlive its entry.
Result cutils_strdict_insert(cutils_strdict& dictionary, std::string_view key, void* value, bool copy_key);
Result cutils_strdict_lookup(const cutils_strdict& dictionary, std::string_view key, void*& value);
bool cutils_strdict_contains(const cutils_strdict& dictionary, std::string_view key);
Result cutils_strdict_remove(cutils_strdict& dictionary, std::string_view key, void** value = nullptr);
size_t cutils_strdict_count(const cutils_strdict& dictionary);

// Only the entry just returned may be removed during an iteration.
struct cutils_strdict_iter {
  const cutils_strdict* dictionary;
  int32_t next;
};
cutils_strdict_iter cutils_strdict_iter_init(const cutils_strdict& dictionary);
// The next key; empty at the end.
std::string_view cutils_strdict_iter_next(cutils_strdict_iter& iterator, void** value = nullptr);

// Keeps its first entry without a table. Any key is valid, 0 too.
struct cutils_ptrdict {
  cutils_ptrdict() = default;
  cutils_ptrdict(const cutils_ptrdict&) = delete;
  ~cutils_ptrdict();

  cutils_allocator allocator;
  cutils_dict_slot<uintptr_t> single;
  cutils_dict_table<uintptr_t> table{&single, 1};
};

void cutils_ptrdict_init(cutils_ptrdict& dictionary, const cutils_allocator& allocator);
void cutils_ptrdict_term(cutils_ptrdict& dictionary);
void cutils_ptrdict_clear(cutils_ptrdict& dictionary);
Result cutils_ptrdict_insert(cutils_ptrdict& dictionary, uintptr_t key, void* value);
Result cutils_ptrdict_lookup(const cutils_ptrdict& dictionary, uintptr_t key, void*& value);
bool cutils_ptrdict_contains(const cutils_ptrdict& dictionary, uintptr_t key);
Result cutils_ptrdict_remove(cutils_ptrdict& dictionary, uintptr_t key, void** value = nullptr);
size_t cutils_ptrdict_count(const cutils_ptrdict& dictionary);

struct cutils_ptrdict_iter {
  const cutils_ptrdict* dictionary;
  int32_t next;
};
cutils_ptrdict_iter cutils_ptrdict_iter_init(const cutils_ptrdict& dictionary);
// BadInput at the end.
Result cutils_ptrdict_iter_next(cutils_ptrdict_iter& iterator, uintptr_t* key, void** value);

// The value of a key as a `T*`; null when the key is missing.
template <typename T>
T* cutils_strdict_find(const cutils_strdict& dictionary, std::string_view key) {
  void* value;
  cutils_strdict_lookup(dictionary, key, value);
  return static_cast<T*>(value);
}

template <typename T>
T* cutils_ptrdict_find(const cutils_ptrdict& dictionary, uintptr_t key) {
  void* value;
  cutils_ptrdict_lookup(dictionary, key, value);
  return static_cast<T*>(value);
}

}  // namespace quor
