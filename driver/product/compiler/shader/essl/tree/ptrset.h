// Sets of pointers, such as the functions that a walk has seen, kept in a front-end arena.
#pragma once

#include "compiler/shader/support/mempool.h"
#include "cutils/dictionary.h"

namespace quor::essl {

// Its memory is the arena's and goes with it; the set frees nothing itself.
struct essl_ptrset {
  cutils_ptrdict dictionary;
};

void _essl_ptrset_init(essl_ptrset& set, essl_mempool& arena);
bool _essl_ptrset_contains(const essl_ptrset& set, const void* pointer);
// True also when the pointer is there already; false when the table cannot grow, which leaves the set as it was.
bool _essl_ptrset_insert(essl_ptrset& set, const void* pointer);
// Whether the pointer was there.
bool _essl_ptrset_remove(essl_ptrset& set, const void* pointer);
size_t _essl_ptrset_count(const essl_ptrset& set);

// Walks a set in the order of insertion. The set may not change meanwhile.
struct essl_ptrset_iter {
  cutils_ptrdict_iter position;
};
void _essl_ptrset_iter_init(essl_ptrset_iter& iterator, const essl_ptrset& set);
// Null at the end.
void* _essl_ptrset_iter_next(essl_ptrset_iter& iterator);

}  // namespace quor::essl
