#include "gles/context/object.h"

#include "gles/context/context.h"

namespace quor {
namespace {

uintptr_t key_of(const gles_object& object) { return reinterpret_cast<uintptr_t>(&object); }

GLuint next_free_name(gles_object_namespace& ns) {
  cutils_ptrdict_iter oldest = cutils_ptrdict_iter_init(ns.reusable);
  uintptr_t reused;
  void* unused;
  if (!failed(cutils_ptrdict_iter_next(oldest, &reused, &unused))) return reused;
  // Until the counter wraps it cannot meet a name in use, because binding a name raises it.
  do {
    if (++ns.last_name == 0) ns.wrapped = true;
  } while (ns.last_name == 0 || (ns.wrapped && gles_ns_lookup(ns, ns.last_name)));
  return ns.last_name;
}

void uncache(gles_ns_cache& cache, gles_context_object& record) {
  if (record.name() < cache.kDirectNames && cache.by_name[record.name()] == &record)
    cache.by_name[record.name()] = nullptr;
  if (std::exchange(record.cached, false)) ref_release(&record);
}

template <typename Function>
void for_each_record(gles_ns_cache& cache, Function function) {
  cutils_ptrdict_iter iterator = cutils_ptrdict_iter_init(cache.by_object);
  uintptr_t key;
  for (void* record; !failed(cutils_ptrdict_iter_next(iterator, &key, &record));) {
    function(*static_cast<gles_context_object*>(record));
  }
}

// After deletions anywhere in the share group, drops the records of deleted objects.
void gles_ns_cache_flush(gles_ns_cache& cache) {
  uint32_t generation = cache.ns->generation.load(std::memory_order_acquire);
  if (generation == cache.generation_seen) [[likely]]
    return;
  cache.generation_seen = generation;
  for_each_record(cache, [&](gles_context_object& record) {
    if (record.object->deleted) uncache(cache, record);
  });
}

// With the namespace locked, so that the object keeps its name meanwhile.
gles_context_object* record_of_named(gles_ns_cache& cache, gles_object& object) {
  gles_context_object* record = gles_object_find_or_lock(cache, object).get();
  if (record && object.name < cache.kDirectNames) cache.by_name[object.name] = record;
  return record;
}

gles_context_object* find_direct(gles_ns_cache& cache, GLuint name) {
  gles_ns_cache_flush(cache);
  return name < cache.kDirectNames ? cache.by_name[name] : nullptr;
}

}  // namespace

void gles_ns_init(gles_context& ctx, gles_object_namespace& ns) {
  cutils_ptrdict_init(ns.names, cmem_heap_allocator(ctx.heap));
  cutils_ptrdict_init(ns.reusable, cmem_heap_allocator(ctx.heap));
}

void gles_ns_term(gles_object_namespace& ns) {
  gles_ns_for_each<gles_object>(ns, [](gles_object& object) { gles_object_release(&object); });
  cutils_ptrdict_clear(ns.names);
}

bool gles_ns_gen_names(gles_object_namespace& ns, std::span<GLuint> names) {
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
  return gles_ns_find<gles_object>(ns, name);
}

void gles_ns_with_object_label(gles_object_namespace& ns, GLuint name, const gles_label_visitor& visit) {
  std::scoped_lock lock(ns.mutex);
  gles_object* object = gles_ns_find<gles_object>(ns, name);
  visit(object ? &object->label : nullptr);
}

void gles_object_release(gles_object* object) {
  if (object && object->references.release()) cmem_delete(object);
}

gles_context_object::~gles_context_object() {
  if (cache) cutils_ptrdict_remove(cache->by_object, key_of(*object));
}

void gles_ns_cache_reset(gles_ns_cache& cache, gles_context& ctx, gles_object_namespace& ns,
                         gles_ns_cache::RecordCreator create_record) {
  cache.ctx = &ctx;
  cache.ns = &ns;
  cache.create_record = create_record;
  cutils_ptrdict_init(cache.by_object, cmem_heap_allocator(ctx.heap));
}

void gles_ns_cache_term(gles_ns_cache& cache) {
  for_each_record(cache, [&](gles_context_object& record) {
    record.cache = nullptr;
    uncache(cache, record);
  });
  cutils_ptrdict_clear(cache.by_object);
}

RefPtr<gles_context_object> gles_object_find_or_lock(gles_ns_cache& cache, gles_object& object) {
  using Record = RefPtr<gles_context_object>;
  if (auto* known = cutils_ptrdict_find<gles_context_object>(cache.by_object, key_of(object))) return Record(known);

  std::unique_lock lock(object.mutex);
  Record record = Record::adopt(cache.create_record(*cache.ctx, object));
  lock.unlock();
  if (!record || failed(cutils_ptrdict_insert(cache.by_object, key_of(object), record.get()))) {
    return gles_refuse<Record>(*cache.ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  }
  record->cache = &cache;
  record->cached = !object.deleted;
  if (record->cached) ref_retain(record.get());
  return record;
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
  auto object = RefPtr<gles_object>::adopt(gles_ns_find<gles_object>(*cache.ns, name));
  if (object) object->deleted = true;
  bool was_current = cache.generation_seen == cache.ns->generation;
  // The context's own deletions do not make it search its cache.
  if (gles_ns_delete_name(*cache.ns, name) && was_current) ++cache.generation_seen;
  lock.unlock();
  if (!object) return;

  RefPtr record(cutils_ptrdict_find<gles_context_object>(cache.by_object, key_of(*object)));
  if (!record) return;
  if (unbind) unbind(*record);
  uncache(cache, *record);
}

}  // namespace quor
