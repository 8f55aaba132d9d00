// Sets of pointers kept in a front-end arena.
#include "compiler/shader/essl/tree/ptrset.h"

namespace quor::essl {

// Implements a set of pointers on top of a pointer dictionary, with each pointer's address as the
// key. Initialization must come first, as it hands the dictionary the arena to allocate from;
// releasing does nothing.
void _essl_ptrset_init(essl_ptrset& set, essl_mempool& arena) {
  cutils_ptrdict_init(
      set.dictionary,
      {.context = &arena,
       .allocate = [](void* pool, size_t size) { return _essl_mempool_alloc(*static_cast<essl_mempool*>(pool), size); },
       .release = [](void*) {}});
}

bool _essl_ptrset_contains(const essl_ptrset& set, const void* pointer) {
  return cutils_ptrdict_contains(set.dictionary, reinterpret_cast<uintptr_t>(pointer));
}

bool _essl_ptrset_insert(essl_ptrset& set, const void* pointer) {
  const auto key = reinterpret_cast<uintptr_t>(pointer);
  // The pointer is stored as the value as well as the key, which is what lets a walk hand it back.
  return cutils_ptrdict_insert(set.dictionary, key, const_cast<void*>(pointer)) == Result::Ok;
}

bool _essl_ptrset_remove(essl_ptrset& set, const void* pointer) {
  return cutils_ptrdict_remove(set.dictionary, reinterpret_cast<uintptr_t>(pointer)) == Result::Ok;
}

size_t _essl_ptrset_count(const essl_ptrset& set) { return cutils_ptrdict_count(set.dictionary); }

void _essl_ptrset_iter_init(essl_ptrset_iter& iterator, const essl_ptrset& set) {
  iterator.position = cutils_ptrdict_iter_init(set.dictionary);
}

void* _essl_ptrset_iter_next(essl_ptrset_iter& iterator) {
  void* pointer = nullptr;
  // Null marks the end, so a walk relies on the set holding no null pointer.
  if (cutils_ptrdict_iter_next(iterator.position, nullptr, &pointer) != Result::Ok) return nullptr;
  return pointer;
}

}  // namespace quor::essl
