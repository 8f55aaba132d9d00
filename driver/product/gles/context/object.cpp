/*
 * Hands out, binds and deletes the names of a share group, and finds a context's record for a
 * name. A lookup first compares the namespace's deletion count with the one its cache last saw,
 * then tries the direct table, and only then locks the namespace. Deleting an object queues the
 * records of other contexts on their caches and raises that count, which makes those contexts
 * collect them. References are gathered under the lock and dropped after it, so a cache has to be
 * ended while its namespace still exists.
 */
#include "gles/context/object.h"

#include "gles/context/context.h"

namespace quor {
namespace {

// The region size of a namespace's heap: its maps' tables are small.
constexpr unsigned kNamespaceHeapRegionLog2 = 12;

// The maps' allocator, on the namespace's heap; they free through cmem_heap_free.
void* gles_ns_heap_alloc(void* heap, size_t size) { return cmem_heap_alloc(*static_cast<cmem_heap*>(heap), size); }

// Only peeks at the oldest reusable name: the caller takes it out of that map once it has been
// entered, so a failed insertion does not lose it. Otherwise the counter goes up by one, from 7 to
// 8.
GLuint next_free_name(gles_object_namespace& ns) {
  cutils_ptrdict_iter oldest = cutils_ptrdict_iter_init(ns.reusable);
  uintptr_t reused;
  void* unused;
  if (!failed(cutils_ptrdict_iter_next(oldest, &reused, &unused))) return reused;
  // Until the counter wraps it cannot meet a name in use, because binding a name raises it.
  do {
    // After 4294967295 the counter becomes 0, which is no name, so the loop steps on to 1 and from
    // then on probes for names in use. It ends because gles_ns_gen_names has checked that enough
    // names are free.
    if (++ns.last_name == 0) ns.wrapped = true;
  } while (ns.last_name == 0 || (ns.wrapped && gles_ns_lookup(ns, ns.last_name)));
  return ns.last_name;
}

// References taken from the owner lists, which `drop_unlisted` drops with the namespace unlocked, since a record's
// end locks it.
using Unlisted = IntrusiveList<gles_context_object, &gles_context_object::orphan_link>;

// Clearing the flag makes sure that the list's reference is dropped once only. The local list uses
// the same link as a cache's orphans, so a record must have left those first.
void take_listing(Unlisted& unlisted, gles_context_object& record) {
  if (!std::exchange(record.listed, false)) return;
  unlisted.push_back(record);
}

void drop_unlisted(gles_ns_cache& cache, Unlisted& unlisted) {
  for (gles_context_object& record : unlisted) {
    unlisted.remove(record);
    // The slot may already hold the record of a newer object that took over the name, which has to
    // stay.
    if (record.name() < cache.kDirectNames && cache.by_name[record.name()] == &record)
      cache.by_name[record.name()] = nullptr;
    ref_release(&record);
  }
}

gles_context_object* own_record(const gles_object& object, const gles_context& ctx) {
  for (gles_context_object& record : object.owners) {
    if (&record.owner == &ctx) return &record;
  }
  return nullptr;
}

// After deletions anywhere in the share group, drops the owner list's references that other contexts handed over.
void gles_ns_cache_flush(gles_ns_cache& cache) {
  // Read before locking: if another deletion slips in between, the count seen is merely behind,
  // and the next lookup flushes once more.
  uint32_t generation = cache.ns->generation.load(std::memory_order_acquire);
  if (generation == cache.generation_seen) [[likely]]
    return;
  cache.generation_seen = generation;
  Unlisted unlisted;
  std::unique_lock lock(cache.ns->mutex);
  for (gles_context_object& record : cache.orphans) {
    cache.orphans.remove(record);
    take_listing(unlisted, record);
  }
  lock.unlock();
  drop_unlisted(cache, unlisted);
}

// With the namespace locked.
RefPtr<gles_context_object> find_or_create(gles_ns_cache& cache, gles_object& object) {
  using Record = RefPtr<gles_context_object>;
  if (gles_context_object* known = own_record(object, *cache.ctx)) return Record(known);

  std::unique_lock lock(object.mutex);
  // The record starts with one reference, which goes to the caller. Attaching it adds the owner
  // list's, so a record of a named object leaves here with two, and one of a deleted object with
  // one.
  Record record = Record::adopt(cache.create_record(*cache.ctx, object));
  lock.unlock();
  if (!record) return gles_refuse<Record>(*cache.ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  gles_object_attach_owner(cache, *record);
  return record;
}

// With the namespace locked, so that the object keeps its name meanwhile.
gles_context_object* record_of_named(gles_ns_cache& cache, gles_object& object) {
  // The owner list keeps the record of a named object.
  gles_context_object* record = find_or_create(cache, object).get();
  // Name 1023 gets a slot; name 1024 and above take the lock and a search on every lookup.
  if (record && object.name < cache.kDirectNames) cache.by_name[object.name] = record;
  return record;
}

gles_context_object* find_direct(gles_ns_cache& cache, GLuint name) {
  gles_ns_cache_flush(cache);
  return name < cache.kDirectNames ? cache.by_name[name] : nullptr;
}

}  // namespace

Result gles_ns_init(gles_context& ctx, gles_object_namespace& ns) {
  TRY(cmem_heap_init(ns.heap, ctx.device, kNamespaceHeapRegionLog2, {MemChannel::GlesHost}));
  const cutils_allocator allocator = {&ns.heap, gles_ns_heap_alloc, cmem_heap_free};
  cutils_ptrdict_init(ns.names, allocator);
  cutils_ptrdict_init(ns.reusable, allocator);
  return Result::Ok;
}

void gles_ns_term(gles_object_namespace& ns) {
  gles_ns_for_each<gles_object>(ns, [](gles_object& object) { gles_object_release(&object); });
  cutils_ptrdict_clear(ns.names);
}

Result gles_ns_init_pooled(gles_context& ctx, gles_object_namespace& ns, cmem_pool& pool, size_t object_size) {
  TRY(gles_ns_init(ctx, ns));
  return cmem_pool_init(pool, ctx.device, object_size, {MemChannel::GlesHost});
}

void gles_ns_term_pooled(gles_object_namespace& ns, cmem_pool& pool) {
  gles_ns_term(ns);
  cmem_pool_term(pool);
}

bool gles_ns_gen_names(gles_object_namespace& ns, std::span<GLuint> names) {
  // There are 4294967295 names besides 0, so with 10 in use at most 4294967285 more can be
  // generated.
  if (names.size() > UINT32_MAX - cutils_ptrdict_count(ns.names)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    GLuint name = next_free_name(ns);
    if (failed(cutils_ptrdict_insert(ns.names, name, nullptr))) {
      for (GLuint entered : names.first(i)) cutils_ptrdict_remove(ns.names, entered);
      return false;
    }
    cutils_ptrdict_remove(ns.reusable, name);
    names[i] = name;
  }
  return true;
}

bool gles_ns_insert(gles_object_namespace& ns, GLuint name, void* object) {
  if (name == 0 || failed(cutils_ptrdict_insert(ns.names, name, object))) return false;
  cutils_ptrdict_remove(ns.reusable, name);
  // Keeps the counter at or above every bound name: binding 500 while it stands at 7 makes 501 the
  // next fresh name.
  ns.last_name = std::max(ns.last_name, name);
  return true;
}

bool gles_ns_delete_name(gles_object_namespace& ns, GLuint name) {
  if (failed(cutils_ptrdict_remove(ns.names, name))) return false;
  // A name that finds no room here merely is not generated again.
  cutils_ptrdict_insert(ns.reusable, name, nullptr);
  ns.generation.fetch_add(1, std::memory_order_release);
  return true;
}

void gles_gen_object_names(gles_context& ctx, gles_object_namespace& ns, GLsizei count, GLuint* names) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeN);
  // Comes before the null check, so a count of 0 with a null array raises no error.
  if (count == 0) return;
  if (!names) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  std::unique_lock lock(ns.mutex);
  bool generated = gles_ns_gen_names(ns, {names, static_cast<size_t>(count)});
  lock.unlock();
  if (!generated) gles_report_failure(ctx, Result::OutOfMemory);
}

std::span<const GLuint> gles_names_to_delete(gles_context& ctx, GLsizei count, const GLuint* names) {
  using Names = std::span<const GLuint>;
  if (count < 0) return gles_refuse<Names>(ctx, GL_INVALID_VALUE, Message::NegativeN);
  if (count > 0 && !names) return gles_refuse<Names>(ctx, GL_INVALID_VALUE, Message::NullInput);
  return {names, static_cast<size_t>(count)};
}

bool gles_ns_has_name(gles_object_namespace& ns, GLuint name) {
  std::scoped_lock lock(ns.mutex);
  return gles_ns_lookup(ns, name);
}

bool gles_ns_has_object(gles_object_namespace& ns, GLuint name) {
  std::scoped_lock lock(ns.mutex);
  // Unlike gles_ns_has_name, this is false for a name that was generated but never bound, since
  // its entry is null.
  return gles_ns_find<gles_object>(ns, name);
}

void gles_ns_with_object_label(gles_object_namespace& ns, GLuint name, const gles_label_visitor& visit) {
  std::scoped_lock lock(ns.mutex);
  gles_object* object = gles_ns_find<gles_object>(ns, name);
  // Runs with the namespace locked, so the visitor must not call anything that locks it again.
  visit(object ? &object->label : nullptr);
}

void gles_object_release(gles_object* object) {
  if (object && object->references.release()) object->destroy();
}

// This locks the namespace, so nobody may drop what could be a record's last reference while
// holding that lock.
gles_context_object::~gles_context_object() { gles_object_detach_owner(*this); }

void gles_object_attach_owner(gles_ns_cache& cache, gles_context_object& record) {
  gles_object& object = *record.object;
  record.ns = cache.ns;
  record.cache = &cache;
  object.owners.push_front(record);
  record.listed = !object.deleted;
  if (record.listed) ref_retain(&record);
}

void gles_object_detach_owner(gles_context_object& record) {
  // A record that was never attached has no list to leave.
  if (!record.ns) return;
  std::scoped_lock lock(record.ns->mutex);
  record.object->owners.remove(record);
  record.ns = nullptr;
}

RefPtr<gles_context_object> gles_object_for_each_owned(gles_object& object, const gles_context& ctx) {
  object.deleted = true;
  RefPtr<gles_context_object> own;
  for (gles_context_object& owner : object.owners) {
    // The reference taken here keeps the record alive for unbinding. With records in contexts A, B
    // and C and a deletion in A, A's comes back while B's and C's are queued on their caches,
    // still flagged as listed.
    if (&owner.owner == &ctx)
      own = RefPtr(&owner);
    else if (owner.listed && owner.cache)
      owner.cache->orphans.push_back(owner);
  }
  return own;
}

gles_context_object* gles_object_release_owned(gles_object& object, const gles_context& ctx) {
  gles_context_object* record = own_record(object, ctx);
  if (!record) return nullptr;
  // A record that is still bound outlives its cache, so a later deletion elsewhere must not queue
  // it there.
  record->cache = nullptr;
  return std::exchange(record->listed, false) ? record : nullptr;
}

void gles_ns_cache_reset(gles_ns_cache& cache, gles_context& ctx, gles_object_namespace& ns,
                         gles_ns_cache::RecordCreator create_record) {
  cache.ctx = &ctx;
  cache.ns = &ns;
  cache.create_record = create_record;
}

void gles_ns_cache_term(gles_ns_cache& cache, gles_owned_release release) {
  Unlisted unlisted;
  std::unique_lock lock(cache.ns->mutex);
  gles_ns_for_each<gles_object>(*cache.ns, [&](gles_object& object) {
    if (gles_context_object* record = release(object, *cache.ctx)) unlisted.push_back(*record);
  });
  // Records of objects deleted elsewhere, which no walk of the names finds.
  for (gles_context_object& record : cache.orphans) {
    cache.orphans.remove(record);
    record.cache = nullptr;
    take_listing(unlisted, record);
  }
  lock.unlock();
  drop_unlisted(cache, unlisted);
}

RefPtr<gles_context_object> gles_object_find_or_lock(gles_ns_cache& cache, gles_object& object) {
  std::scoped_lock lock(cache.ns->mutex);
  // The result is a counted reference because no owner list keeps the record of a deleted object
  // alive.
  return find_or_create(cache, object);
}

gles_context_object* gles_ns_cache_lookup(gles_ns_cache& cache, GLuint name) {
  if (gles_context_object* record = find_direct(cache, name)) return record;
  std::scoped_lock lock(cache.ns->mutex);
  gles_object* object = gles_ns_find<gles_object>(*cache.ns, name);
  return object ? record_of_named(cache, *object) : nullptr;
}

gles_context_object* gles_ns_cache_lookup_or_create(gles_ns_cache& cache, GLuint name,
                                                    const gles_ns_cache::ObjectCreator& create_object) {
  if (gles_context_object* record = find_direct(cache, name)) return record;
  std::scoped_lock lock(cache.ns->mutex);
  // Searched again under the lock, as another context may have bound the name since.
  // `create_object` also runs under it and must not lock the namespace.
  gles_object* object = gles_ns_find<gles_object>(*cache.ns, name);
  if (!object) {
    object = create_object();
    if (!object || !gles_ns_insert(*cache.ns, name, object)) {
      gles_object_release(object);
      return gles_refuse<gles_context_object*>(*cache.ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
    }
  }
  return record_of_named(cache, *object);
}

void gles_ns_cache_delete(gles_ns_cache& cache, GLuint name, const std::function<void(gles_context_object&)>& unbind) {
  std::unique_lock lock(cache.ns->mutex);
  // Takes over the reference that the name held, so the object lives at least until this function
  // returns.
  auto object = RefPtr<gles_object>::adopt(gles_ns_find<gles_object>(*cache.ns, name));
  RefPtr<gles_context_object> record = object ? gles_object_for_each_owned(*object, *cache.ctx) : nullptr;
  // Must be read before the deletion raises the count. If both stand at 5, both become 6 and the
  // next lookup skips the flush; a cache at 4 stays behind and still collects its orphans.
  bool was_current = cache.generation_seen == cache.ns->generation;
  // The context's own deletions do not make it search its cache.
  if (gles_ns_delete_name(*cache.ns, name) && was_current) ++cache.generation_seen;
  Unlisted unlisted;
  if (record) take_listing(unlisted, *record);
  lock.unlock();
  // Called after unlocking, since unbinding may drop references, and before the list's reference
  // goes.
  if (record && unbind) unbind(*record);
  drop_unlisted(cache, unlisted);
}

}  // namespace quor
