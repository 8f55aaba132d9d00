// Singly linked lists of records with a member `next`. A list is a pointer to its first element.
#pragma once

#include <cstddef>

#include "compiler/shader/support/mempool.h"

namespace quor {

// A zero-filled element, or null.
template <typename T>
T* _essl_list_new(essl_mempool& arena) {
  void* memory = _essl_mempool_alloc(arena, sizeof(T));
  return memory ? new (memory) T{} : nullptr;
}

template <typename T>
void _essl_list_push_front(T*& head, T* element) {
  element->next = std::exchange(head, element);
}

// What follows `element` comes with it.
template <typename T>
void _essl_list_append(T*& head, T* element) {
  T** link = &head;
  while (*link) link = &(*link)->next;
  *link = element;
}

// Returns the new head.
template <typename T>
T* _essl_list_remove_head(T*& head) {
  if (head) head = head->next;
  return head;
}

template <typename T>
size_t _essl_list_length(const T* list) {
  size_t length = 0;
  for (; list; list = list->next) ++length;
  return length;
}

template <typename T>
[[nodiscard]] T* _essl_list_reverse(T* list) {
  T* reversed = nullptr;
  while (list) _essl_list_push_front(reversed, std::exchange(list, list->next));
  return reversed;
}

// A stable merge sort. `compare(a, b)` is positive when b goes before a.
template <typename T, typename Compare>
[[nodiscard]] T* _essl_list_sort(T* list, Compare compare) {
  if (!list || !list->next) return list;
  T* middle = list;
  for (size_t steps = (_essl_list_length(list) - 1) / 2; steps; --steps) middle = middle->next;
  T* second = _essl_list_sort(std::exchange(middle->next, nullptr), compare);
  T* first = _essl_list_sort(list, compare);

  T* sorted = nullptr;
  T** tail = &sorted;
  while (first && second) {
    T*& taken = compare(first, second) > 0 ? second : first;
    *tail = std::exchange(taken, taken->next);
    tail = &(*tail)->next;
  }
  *tail = first ? first : second;
  return sorted;
}

}  // namespace quor
