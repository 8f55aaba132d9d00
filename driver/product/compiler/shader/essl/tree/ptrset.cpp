#include "compiler/shader/essl/tree/ptrset.h"

namespace quor::essl {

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
  return cutils_ptrdict_insert(set.dictionary, key, const_cast<void*>(pointer)) == Result::Ok;
}

}  // namespace quor::essl
