// The lists of a dependency record, and the walks over its chain.
#include "cframe/frame.h"
#include "cframe/tracker/tracker_module.h"

namespace quor {
namespace {

using List = cdeps_list cdeps_tracker::*;
// Pointers to members, so that each function below serves both lists.
constexpr List kReaders = &cdeps_tracker::readers;
constexpr List kWriters = &cdeps_tracker::writers;
constexpr uint16_t kFullChunk = low_mask(cdeps_chunk::kEntryCount);

// A record's own entries are not in its own `subtree_count`. With two readers on an image, the
// image has count 2 and its texture has subtree_count 2. Every change of a count must come through
// here, or the walks skip descendants that have entries.
void count_in_ancestors(cdeps_tracker& record, List list, int32_t change) {
  for (cdeps_tracker* ancestor = record.parent; ancestor; ancestor = ancestor->parent) {
    (ancestor->*list).subtree_count += change;
  }
}

void count_entries(cdeps_tracker& record, List list, int32_t change) {
  (record.*list).count += change;
  count_in_ancestors(record, list, change);
}

Result add_entry(cdeps_tracker& record, List list, cdeps_entry entry) {
  cdeps_chunk& first = (record.*list).first;
  cdeps_chunk* chunk = &first;
  while (chunk && chunk->used == kFullChunk) chunk = chunk->next;
  // Allocation comes before any change to the entries or counts, so running out of memory leaves
  // the list as it was.
  if (!chunk) {
    chunk = cmem_pool_new<cdeps_chunk>(record.context->cdeps->chunks);
    if (!chunk) return Result::OutOfMemory;
    // The first chunk is part of the record and stays at the head; a new one goes right behind it.
    chunk->next = std::exchange(first.next, chunk);
  }
  // The lowest free slot: with `used` at 0b1011 there are two trailing ones, so slot 2 is taken.
  unsigned slot = std::countr_one(chunk->used);
  // The counter is shared by all records of the context, so a writer added anywhere ends the
  // shortcut of cdeps_tracker_repeats_ordered_read for all of them.
  if (list == kWriters) record.context->cdeps->writer_generation.fetch_add(1, std::memory_order_relaxed);
  chunk->entries[slot] = std::move(entry);
  chunk->used |= 1 << slot;
  count_entries(record, list, 1);
  return Result::Ok;
}

template <typename Predicate>
void remove_entries(cdeps_tracker& record, List list, Predicate should_go) {
  if ((record.*list).count == 0) return;
  cdeps_chunk* previous = nullptr;
  // `previous` is set after the first round, because the embedded chunk is never deleted. When a
  // later chunk is deleted, `previous` stays put and its `next` already names the one to look at.
  for (cdeps_chunk* chunk = &(record.*list).first; chunk; chunk = previous->next) {
    for (unsigned slot : set_bits(chunk->used)) {
      cdeps_entry& entry = chunk->entries[slot];
      if (!should_go(entry)) continue;
      // `last_reader` holds no reference. Once the entry is gone the event may be freed and
      // another created at the same address, which would then pass for a repeated read.
      if (entry.event == record.last_reader) record.last_reader = nullptr;
      entry = {};
      chunk->used &= ~(1 << slot);
      count_entries(record, list, -1);
    }
    if (previous && chunk->used == 0)
      cmem_pool_delete(std::exchange(previous->next, chunk->next));
    else
      previous = chunk;
  }
  // The limit is set above what is left: if 40 unfinished readers stay, the next sweep comes at
  // 140. A fixed limit would cause a sweep on each add while many readers are pending.
  if (list == kReaders) record.reader_limit = record.readers.count + cdeps_tracker::kReaderLimitStep;
}

// Complete alone counts here; an entry whose event has any other status stays listed.
bool is_finished(const cdeps_entry& entry) { return cmar_event_get_status(*entry.event) == EventStatus::Complete; }
bool is_over(const cdeps_entry& entry) { return is_final(cmar_event_get_status(*entry.event)); }
bool always(const cdeps_entry&) { return true; }

// Entries that are over are removed first, so a walk also tidies the lists and corrects the
// counts. An event may still finish between the sweep and its visit. `visit` must not change this
// list, whose chunks are being followed.
Result visit_list(cdeps_tracker& record, List list, cdeps_visit_fn visit) {
  remove_entries(record, list, is_over);
  for (cdeps_chunk* chunk = &(record.*list).first; chunk; chunk = chunk->next) {
    for (unsigned slot : set_bits(chunk->used)) TRY(visit(chunk->entries[slot]));
  }
  return Result::Ok;
}

Result visit_subtree(cdeps_tracker& record, List list, cdeps_visit_fn visit) {
  TRY(visit_list(record, list, visit));
  // The count is read again for each child, as the sweeps lower it; the loop ends once no
  // descendant has entries left.
  for (cdeps_tracker* child = record.first_child; child && (record.*list).subtree_count; child = child->sibling) {
    TRY(visit_subtree(*child, list, visit));
  }
  return Result::Ok;
}

// Only the ancestors' own lists are visited, not their other children. So a walk from one image of
// a texture sees the texture's entries but not those of a sibling image.
Result visit_chain(cdeps_tracker& record, List list, cdeps_visit_fn visit) {
  for (cdeps_tracker* ancestor = record.parent; ancestor; ancestor = ancestor->parent) {
    TRY(visit_list(*ancestor, list, visit));
  }
  return visit_subtree(record, list, visit);
}

// Any entry that survives the sweep gives Busy, so the walk succeeds only if nothing is pending in
// the chain.
bool is_idle(cdeps_tracker& record, List list) {
  return !failed(visit_chain(record, list, [](const cdeps_entry&) { return Result::Busy; }));
}

// Matches by event alone, and within the one chunk given.
bool has_entry(const cdeps_chunk& chunk, const cmar_event& event) {
  for (unsigned slot : set_bits(chunk.used)) {
    if (chunk.entries[slot].event == &event) return true;
  }
  return false;
}

// Only the newest chunk is searched: an older reader of the same access is found no more, and is listed again.
bool has_reader(const cdeps_chunk& chunk, const cmar_event& event, const cframe_handle* handle, AccessValue value) {
  for (unsigned slot : set_bits(chunk.used)) {
    const cdeps_entry& entry = chunk.entries[slot];
    if (entry.event == &event && entry.handle.get() == handle && entry.value == value) return true;
  }
  return false;
}

void set_subtree_state(cdeps_tracker& record, TrackerState state) {
  record.state = state;
  for (cdeps_tracker* child = record.first_child; child; child = child->sibling) set_subtree_state(*child, state);
}

// Leaves the ancestors' counts alone, so the entries of the record and its descendants must be
// dropped before, as cdeps_tracker_reset does.
void unlink_from_parent(cdeps_tracker& record) {
  if (!record.parent) return;
  cdeps_tracker** link = &record.parent->first_child;
  while (*link != &record) link = &(*link)->sibling;
  *link = std::exchange(record.sibling, nullptr);
  record.parent = nullptr;
}

// From the root down, every reader of a record becomes a reader of each of its children.
Result cdeps_tracker_push_readers_down(cdeps_tracker& record) {
  // The parent goes first, so that readers from further up arrive here in time to be handed on.
  // With A over B over C, a call on B makes A's readers those of B, and then of C.
  if (record.parent) TRY(cdeps_tracker_push_readers_down(*record.parent));
  for (cdeps_tracker* child = record.first_child; child && record.readers.count; child = child->sibling) {
    TRY(visit_list(record, kReaders, [&](const cdeps_entry& entry) {
      return cdeps_tracker_add_reader(*child, *entry.event, entry.frame(), entry.value);
    }));
  }
  // Reached only when every child has taken every reader. After a failure the readers are still
  // listed here, and some children may list them too, but no access is forgotten.
  cdeps_tracker_clear_readers(record);
  return Result::Ok;
}

// Moves the entries of `from` into the empty `to`. The callers count them in the ancestors of the record.
void move_entries(cdeps_list& from, cdeps_list& to) {
  // `to` must be empty because its slots and its `next` are overwritten.
  std::ranges::move(from.first.entries, to.first.entries.begin());
  to.first.used = std::exchange(from.first.used, 0);
  to.first.next = std::exchange(from.first.next, nullptr);
  to.count = std::exchange(from.count, 0);
}

void take_entries(cdeps_tracker& record, List list, cdeps_list& saved) {
  // Must come before the move, which sets the count to zero.
  count_in_ancestors(record, list, -static_cast<int32_t>((record.*list).count));
  cdeps_list& own = record.*list;
  const uint32_t subtree_count = own.subtree_count;
  move_entries(own, saved);
  own.subtree_count = subtree_count;
}

void give_back_entries(cdeps_tracker& record, List list, cdeps_list& saved) {
  // Removes what was added since, and takes it off the ancestors' counts, before the saved entries
  // are counted again. With one new entry and three saved, an ancestor's count changes by -1 and
  // then by +3.
  remove_entries(record, list, always);
  cdeps_list& own = record.*list;
  const uint32_t subtree_count = own.subtree_count;
  move_entries(saved, own);
  own.subtree_count = subtree_count;
  count_in_ancestors(record, list, own.count);
}

// For lists that are set aside. The ancestors stopped counting these entries when they were taken,
// so unlike remove_entries this corrects no counts.
void free_entries(cdeps_list& list) {
  while (cdeps_chunk* chunk = list.first.next) {
    list.first.next = chunk->next;
    cmem_pool_delete(chunk);
  }
  list.first = {};
  list.count = 0;
}

}  // namespace

cdeps_set_aside::~cdeps_set_aside() { cdeps_tracker_drop_set_aside(*this); }

void cdeps_tracker_drop_set_aside(cdeps_set_aside& saved) {
  // Clearing `record` makes a second call do nothing, so the destructor may follow an explicit
  // drop or a restore.
  if (!std::exchange(saved.record, nullptr)) return;
  free_entries(saved.readers);
  free_entries(saved.writers);
  saved.surface = nullptr;
  saved.previous = nullptr;
}

Result cdeps_tracker_push_down_and_set_aside(cdeps_tracker& record, cdeps_set_aside& saved) {
  // The only step that can fail, and it comes before anything is taken from the record.
  if (record.parent) TRY(cdeps_tracker_push_readers_down(*record.parent));
  take_entries(record, kReaders, saved.readers);
  take_entries(record, kWriters, saved.writers);
  // The last reader's entry is now set aside. If it were still remembered, the same access to the
  // new instance would pass for a repeat and never be listed.
  record.last_reader = nullptr;
  record.reader_limit = cdeps_tracker::kReaderLimitStep;
  for (cdeps_tracker* child = record.first_child; child; child = child->sibling) cdeps_tracker_drop_all(*child);
  // Set last, as a non-null `record` is what tells restore and drop that there is something to
  // settle.
  saved.record = &record;
  return Result::Ok;
}

void cdeps_tracker_restore_set_aside(cdeps_set_aside& saved) {
  cdeps_tracker* record = std::exchange(saved.record, nullptr);
  if (!record) return;
  give_back_entries(*record, kReaders, saved.readers);
  give_back_entries(*record, kWriters, saved.writers);
  record->reader_limit = record->readers.count + cdeps_tracker::kReaderLimitStep;
  // They differ when the replacement turned ReadUntracked into Tracked. The old instance still has
  // those untracked reads, so the whole chain goes back.
  if (record->state != saved.state) cdeps_tracker_set_state(*record, saved.state);
  cobj_surface_restore_storage(*saved.surface, std::move(saved.previous));
  saved.surface = nullptr;
}

cdeps_tracker::~cdeps_tracker() { cdeps_tracker_reset(*this); }

void cdeps_tracker_init(cdeps_tracker& record, cctx_context& context) {
  // This also works on a new record whose `context` is still null: with empty lists, the reset
  // does not touch the context.
  cdeps_tracker_reset(record);
  record.context = &context;
  record.state = TrackerState::Untouched;
}

// The child must not have a parent, since its links are overwritten. Entries that it and its
// descendants already hold are added to the counts of the new ancestors; its state is left as it
// is.
void cdeps_tracker_add_child(cdeps_tracker& parent, cdeps_tracker& child) {
  child.parent = &parent;
  child.sibling = std::exchange(parent.first_child, &child);
  for (List list : {kReaders, kWriters})
    count_in_ancestors(child, list, (child.*list).count + (child.*list).subtree_count);
}

void cdeps_tracker_reset(cdeps_tracker& record) {
  // Comes before the unlinking, while the parent links can still carry the change to the
  // ancestors' counts. The children are then cut loose without entries, each as the root of its
  // own tree.
  cdeps_tracker_drop_all(record);
  unlink_from_parent(record);
  while (record.first_child) unlink_from_parent(*record.first_child);
  record.stage0_access = {};
}

void cdeps_tracker_set_state(cdeps_tracker& record, TrackerState state) {
  for (cdeps_tracker* ancestor = record.parent; ancestor; ancestor = ancestor->parent) ancestor->state = state;
  set_subtree_state(record, state);
}

Result cdeps_tracker_add_reader(cdeps_tracker& record, cmar_event& event, cframe_frame* frame, AccessValue value) {
  Result result = Result::Ok;
  const cframe_handle* handle = cframe_frame_peek_handle(frame);
  // The cheap test for a run of equal reads, which spares the search of the chunk.
  bool repeats =
      record.last_reader == &event && record.last_reader_handle == handle && record.last_reader_value == value;
  if (!repeats && !has_reader(record.readers.first, event, handle, value)) {
    result = add_entry(record, kReaders, {RefPtr(&event), cframe_frame_get_handle(frame), value});
  }
  // A reader that comes by another road, such as one handed down from an ancestor, has not been ordered here.
  if (!failed(result)) {
    if (std::exchange(record.last_reader, &event) != &event) record.ordered_read_generation = 0;
    record.last_reader_handle = handle;
    record.last_reader_value = value;
  }
  // Keeps a record that is read over and over, but never written, from growing with finished
  // readers. It may also forget `last_reader`, which only costs the next read a search.
  if (record.readers.count >= record.reader_limit) remove_entries(record, kReaders, is_finished);
  return result;
}

uint64_t cdeps_tracker_writer_generation(const cdeps_tracker& record) {
  return record.context->cdeps->writer_generation.load(std::memory_order_relaxed);
}

// A writer on an unrelated record makes this false too; the caller then merely orders the read
// again.
bool cdeps_tracker_repeats_ordered_read(const cdeps_tracker& record, const cmar_event& event) {
  return record.last_reader == &event && record.ordered_read_generation == cdeps_tracker_writer_generation(record);
}

Result cdeps_tracker_add_writer(cdeps_tracker& record, cmar_event& event, cframe_frame* frame, AccessValue value) {
  // Finished writers are retired on each add, so writers need no limit like that of the readers.
  remove_entries(record, kWriters, is_finished);
  if (has_entry(record.writers.first, event)) return Result::Ok;
  return add_entry(record, kWriters, {RefPtr(&event), cframe_frame_get_handle(frame), value});
}

Result cdeps_tracker_visit_writers(cdeps_tracker& record, cdeps_visit_fn visit) {
  return visit_chain(record, kWriters, visit);
}

Result cdeps_tracker_visit_readers(cdeps_tracker& record, cdeps_visit_fn visit) {
  return visit_chain(record, kReaders, visit);
}

// An event that is on both lists is visited twice.
Result cdeps_tracker_visit_all(cdeps_tracker& record, cdeps_visit_fn visit) {
  TRY(visit_chain(record, kReaders, visit));
  return visit_chain(record, kWriters, visit);
}

bool cdeps_tracker_readers_idle(cdeps_tracker& record) { return is_idle(record, kReaders); }
bool cdeps_tracker_writers_idle(cdeps_tracker& record) { return is_idle(record, kWriters); }

void cdeps_tracker_clear_readers(cdeps_tracker& record) { remove_entries(record, kReaders, always); }

void cdeps_tracker_clear_writers(cdeps_tracker& record) { remove_entries(record, kWriters, always); }

void cdeps_tracker_drop_all(cdeps_tracker& record) {
  cdeps_tracker_clear_readers(record);
  cdeps_tracker_clear_writers(record);
  // Each call lowers the counts of this record, so the loop stops as soon as no descendant has
  // entries left.
  for (cdeps_tracker* child = record.first_child; child; child = child->sibling) {
    if (record.readers.subtree_count == 0 && record.writers.subtree_count == 0) return;
    cdeps_tracker_drop_all(*child);
  }
}

Result cdeps_tracker_push_down_and_drop(cdeps_tracker& record) {
  // Pushing from the parent gives its readers to the siblings as well, which keep them; only this
  // record's share is dropped below. If it fails, the record keeps its entries.
  if (record.parent) TRY(cdeps_tracker_push_readers_down(*record.parent));
  cdeps_tracker_drop_all(record);
  return Result::Ok;
}

}  // namespace quor
