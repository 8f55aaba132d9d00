// The work list of the LIR passes: a growable stack of node or block pointers in the compile's arena.
//
// Its arrays come from the arena and are never freed one by one: a stack that grows simply stops using its old array.
// Every operation that may grow the stack reports a failed allocation, and leaves the stack as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "compiler/shader/support/mempool.h"

namespace quor {

template <typename T>
struct cmpbep_ptr_stack {
  uint32_t capacity = 0;  // Item slots in `items`.
  uint32_t count = 0;     // Items 0 to count - 1 are held.
  T** items = nullptr;
  essl_mempool* allocator = nullptr;
};

namespace ptr_stack {

template <typename T>
T** allocate(essl_mempool& allocator, uint32_t capacity) {
  return static_cast<T**>(_essl_mempool_alloc(allocator, sizeof(T*) * capacity));
}

// Moves the items to an array of twice the capacity, leaving a gap of one slot at `gap`.
template <typename T>
bool grow(cmpbep_ptr_stack<T>& stack, uint32_t gap) {
  const uint32_t capacity = 2 * stack.capacity;
  T** items = allocate<T>(*stack.allocator, capacity);
  if (!items) return false;
  std::memcpy(items, stack.items, sizeof(T*) * gap);
  std::memcpy(items + gap + 1, stack.items + gap, sizeof(T*) * (stack.count - gap));
  stack.items = items;
  stack.capacity = capacity;
  return true;
}

}  // namespace ptr_stack

// `capacity` is at least 1. False when the array cannot be allocated.
template <typename T>
[[nodiscard]] bool cmpbep_ptr_stack_init(cmpbep_ptr_stack<T>& stack, essl_mempool& allocator, uint32_t capacity) {
  T** items = ptr_stack::allocate<T>(allocator, capacity);
  if (!items) return false;
  stack = {capacity, 0, items, &allocator};
  return true;
}

template <typename T>
[[nodiscard]] bool cmpbep_ptr_stack_push(cmpbep_ptr_stack<T>& stack, T* item) {
  if (stack.count == stack.capacity) {
    if (!ptr_stack::grow(stack, stack.count)) return false;
  }
  stack.items[stack.count++] = item;
  return true;
}

// Puts the item at `index` (0 to count), moving those from there up by one.
template <typename T>
[[nodiscard]] bool cmpbep_ptr_stack_insert(cmpbep_ptr_stack<T>& stack, T* item, uint32_t index) {
  if (stack.count == stack.capacity) {
    if (!ptr_stack::grow(stack, index)) return false;
  } else {
    std::memmove(stack.items + index + 1, stack.items + index, sizeof(T*) * (stack.count - index));
  }
  stack.items[index] = item;
  ++stack.count;
  return true;
}

// The top item, removed; null when there is none.
template <typename T>
T* cmpbep_ptr_stack_pop(cmpbep_ptr_stack<T>& stack) {
  return stack.count ? stack.items[--stack.count] : nullptr;
}

// As pop, but null once the stack is back at `level`: unwinds it to a count saved earlier.
template <typename T>
T* cmpbep_ptr_stack_pop_above(cmpbep_ptr_stack<T>& stack, uint32_t level) {
  return stack.count == level ? nullptr : cmpbep_ptr_stack_pop(stack);
}

template <typename T>
void cmpbep_ptr_stack_clear(cmpbep_ptr_stack<T>& stack) {
  stack.count = 0;
}

}  // namespace quor
