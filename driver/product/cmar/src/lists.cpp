// Event lists and callback lists. Those that are put back keep their storage for the next user.

#include "cmar/src/runtime.h"

namespace quor {
namespace {

// Hands out event lists and callback lists from per-runtime free lists, falling back to the list
// pool when none is free. Both kinds share the same get, put and append templates, and list_mutex
// guards only the free lists, not the contents of a list in use. Adding an event takes a reference
// to it, which the list holds until it is cleared.
constexpr size_t kInitialEvents = 8;
constexpr size_t kInitialCallbacks = 1;
constexpr size_t kGrowthLimit = 1024;

template <typename List>
List* get_list(cctx_context& context, IntrusiveList<List, &List::link>& free_lists, size_t capacity) {
  cmar_state& runtime = *context.cmar;
  {
    std::lock_guard lock(runtime.list_mutex);
    // A reused list keeps the storage it has grown to, so capacity counts only for a new one.
    if (!free_lists.empty()) return free_lists.pop_front();
  }
  auto* list = cmem_pool_new<List>(runtime.list_pool);
  if (!list) return nullptr;
  list->context = &context;
  if (!failed(cmem_array_init(list->items, runtime.heap, capacity))) return list;
  // Without storage for its items the new list goes back to the pool, and the caller gets null.
  cmem_pool_delete(list);
  return nullptr;
}

template <typename List>
void put_list(List& list, IntrusiveList<List, &List::link>& free_lists) {
  // Drops the event references before the lock is taken, so no event is released under list_mutex.
  list.items.clear();
  std::lock_guard lock(list.context->cmar->list_mutex);
  free_lists.push_front(list);
}

template <typename List>
Result append(List& list, typename List::Item item) {
  TRY(cmem_array_reserve(list.items, list.items.size() + 1, kGrowthLimit));
  return list.items.push_back(std::move(item));
}

}  // namespace

cmar_eventlist_ptr cmar_eventlist_get(cctx_context& context) {
  return cmar_eventlist_ptr(get_list(context, context.cmar->free_eventlists, kInitialEvents));
}

void cmar_eventlist_put(cmar_eventlist* list) {
  if (list) put_list(*list, list->context->cmar->free_eventlists);
}

// Only the last entry is checked for a duplicate, and a kind is raised to Data but never lowered.
// Adding A Order, A Data, B Order, A Order leaves A Data, B Order, A Order.
Result cmar_eventlist_add(cmar_eventlist& list, cmar_event* event, WaitKind kind) {
  if (list.items.empty() || list.items.back().event != event) return append(list, {RefPtr(event), kind});
  if (kind == WaitKind::Data) list.items.back().kind = kind;
  return Result::Ok;
}

// Stops at the first failure, and what was added until then stays in the list.
Result cmar_eventlist_merge(cmar_eventlist& list, const cmar_eventlist& other) {
  for (const cmar_eventlist::Item& item : other.items) TRY(cmar_eventlist_add(list, item.event.get(), item.kind));
  return Result::Ok;
}

void cmar_eventlist_release_all(cmar_eventlist& list) { list.items.clear(); }

cmar_deplist_ptr cmar_deplist_get(cctx_context& context) {
  return cmar_deplist_ptr(get_list(context, context.cmar->free_deplists, kInitialCallbacks));
}

void cmar_deplist_put(cmar_deplist* list) {
  if (list) put_list(*list, list->context->cmar->free_deplists);
}

Result cmar_deplist_add(cmar_deplist& list, EventStatus level, cmar_event_callback function, void* data) {
  return append(list, {function, level, data});
}

}  // namespace quor
