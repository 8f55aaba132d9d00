#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace quor {

// The member through which a `T` stands in one IntrusiveList. All-zero bytes are a valid, unlinked state.
template <typename T>
struct ListLink {
  T* next = nullptr;
  T* previous = nullptr;
};

// A doubly linked list that neither allocates nor owns its items. All-zero bytes are a valid, empty list.
//
//   struct Job { ListLink<Job> link; };
//   IntrusiveList<Job, &Job::link> pending;
template <typename T, ListLink<T> T::*kLink>
class IntrusiveList {
 public:
  // Reads ahead, so a loop may remove or destroy the item that it is looking at.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    explicit Iterator(T* item = nullptr) : item_(item), next_(item ? next(*item) : nullptr) {}
    T& operator*() const { return *item_; }
    T* operator->() const { return item_; }
    Iterator& operator++() { return *this = Iterator(next_); }
    Iterator operator++(int) { return std::exchange(*this, Iterator(next_)); }
    bool operator==(const Iterator& other) const { return item_ == other.item_; }

   private:
    T* item_;
    T* next_;
  };

  IntrusiveList() = default;
  IntrusiveList(IntrusiveList&& other) noexcept { splice_back(other); }
  IntrusiveList& operator=(IntrusiveList&& other) noexcept {
    front_ = std::exchange(other.front_, nullptr);
    back_ = std::exchange(other.back_, nullptr);
    return *this;
  }

  Iterator begin() const { return Iterator(front_); }
  Iterator end() const { return Iterator(); }
  bool empty() const { return !front_; }
  // Null when the list is empty.
  T* front() const { return front_; }
  T* back() const { return back_; }
  static T* next(const T& item) { return (item.*kLink).next; }
  static T* previous(const T& item) { return (item.*kLink).previous; }

  // Both walk the list.
  size_t size() const { return std::distance(begin(), end()); }
  bool contains(const T& wanted) const {
    for (const T& item : *this) {
      if (&item == &wanted) return true;
    }
    return false;
  }

  void push_front(T& item) { link_between(nullptr, front_, item); }
  void push_back(T& item) { link_between(back_, nullptr, item); }
  void insert_before(T& position, T& item) { link_between(previous(position), &position, item); }
  void insert_after(T& position, T& item) { link_between(&position, next(position), item); }

  void remove(T& item) {
    ListLink<T> link = std::exchange(item.*kLink, {});
    forward_slot(link.previous) = link.next;
    backward_slot(link.next) = link.previous;
  }
  T* pop_front() { return take(front_); }
  T* pop_back() { return take(back_); }

  // Moves all items of `other` to the end of this list.
  void splice_back(IntrusiveList& other) {
    if (other.empty()) return;
    (other.front_->*kLink).previous = back_;
    forward_slot(back_) = std::exchange(other.front_, nullptr);
    back_ = std::exchange(other.back_, nullptr);
  }

 private:
  T*& forward_slot(T* item) { return item ? (item->*kLink).next : front_; }
  T*& backward_slot(T* item) { return item ? (item->*kLink).previous : back_; }

  void link_between(T* before, T* after, T& item) {
    item.*kLink = {after, before};
    forward_slot(before) = &item;
    backward_slot(after) = &item;
  }
  T* take(T* item) {
    if (item) remove(*item);
    return item;
  }

  T* front_ = nullptr;
  T* back_ = nullptr;
};

}  // namespace quor
