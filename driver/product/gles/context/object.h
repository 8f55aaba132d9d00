// Names of GL objects, and how the contexts of a share group get at the objects they share.
//
// A shared object (gles_object) is guarded by its mutex. A context never uses it directly, but through a record of its
// own (gles_context_object) with a working copy, which is stale when the two versions differ:
//
//   name --gles_object_namespace--> object <--reference-- record <--gles_ns_cache-- name
//        (share group, locked)                                   (one context, no lock)
//
// An object keeps its records in its owner list, which holds a reference to each. Only the thread of its context
// drops a reference to a record: a context that deletes an object hands the other records' list references to their
// caches, which drop them at their next lookup. Objects and records come from cmem_new. Lock order: a namespace,
// then an object.
#pragma once

#include <array>
#include <functional>
#include <mutex>

#include "cmem/heap.h"
#include "cutils/list.h"
#include "cutils/mutex.h"
#include "cutils/ref_ptr.h"
#include "gles/context/error.h"

namespace quor {

// What glObjectLabel gave an object; null without one.
using gles_label = cmem_ptr<char>;
// Is given the label of an object while that cannot go away, or null when the name has no object.
using gles_label_visitor = std::function<void(gles_label*)>;

// ---- Names

// The callers lock `mutex` for a share group's namespace. One that belongs to a context needs no lock.
struct gles_object_namespace {
  std::mutex mutex;
  cmem_heap heap;        // The namespace's own, of the two maps' tables.
  cutils_ptrdict names;  // To the object, or to null for a name that has only been generated.
  cutils_ptrdict reusable;
  GLuint last_name = 0;
  bool wrapped = false;
  std::atomic<uint32_t> generation = 0;  // Counts the deletions.
};

// Fails when the namespace's heap cannot be made.
Result gles_ns_init(gles_context& ctx, gles_object_namespace& ns);
// Deleted names come back first, oldest first. False when memory ran out.
bool gles_ns_gen_names(gles_object_namespace& ns, std::span<GLuint> names);
// Binds an object to any name but 0. False when memory ran out.
bool gles_ns_insert(gles_object_namespace& ns, GLuint name, void* object);
// False when the name is not in use. The object is the caller's to release.
bool gles_ns_delete_name(gles_object_namespace& ns, GLuint name);
// Whether the name has been generated or bound.
inline bool gles_ns_lookup(const gles_object_namespace& ns, GLuint name) {
  return cutils_ptrdict_contains(ns.names, name);
}

template <typename Object>
Object* gles_ns_find(const gles_object_namespace& ns, GLuint name) {
  return cutils_ptrdict_find<Object>(ns.names, name);
}

// The same with a reference, locking the namespace: for a caller that may not use a context's records.
template <typename Object>
RefPtr<Object> gles_ns_find_locked(gles_object_namespace& ns, GLuint name) {
  std::scoped_lock lock(ns.mutex);
  return RefPtr(gles_ns_find<Object>(ns, name));
}

// The function may delete the name of the object that it is given.
template <typename Object, typename Function>
void gles_ns_for_each(const gles_object_namespace& ns, Function function) {
  cutils_ptrdict_iter iterator = cutils_ptrdict_iter_init(ns.names);
  uintptr_t name;
  for (void* object; !failed(cutils_ptrdict_iter_next(iterator, &name, &object));) {
    if (object) function(*static_cast<Object*>(object));
  }
}

// The whole of a glGen* body, with its errors. It locks the namespace.
void gles_gen_object_names(gles_context& ctx, gles_object_namespace& ns, GLsizei count, GLuint* names);
// The names that a glDelete* call was given; none after an error.
std::span<const GLuint> gles_names_to_delete(gles_context& ctx, GLsizei count, const GLuint* names);

// ---- Shared objects and their records

struct gles_object;
struct gles_ns_cache;
void ref_retain(gles_object* object);
void ref_release(gles_object* object);

// A context's record of a shared object. It is in its object's owner list from its making to its end; while the object
// has a name, the list holds a reference to it.
struct gles_context_object {
  gles_context_object(gles_context& owner, gles_object& object) : owner(owner), object(&object) {}
  virtual ~gles_context_object();
  // After the last reference has gone. A record that did not come from cmem_new says where its memory goes.
  virtual void destroy() { cmem_delete(this); }

  GLuint name() const;
  bool is_stale() const;
  // With the object's mutex held, for a change that this record already reflects.
  void publish_change();

  uint32_t references = 1;
  uint32_t version_seen = 0;
  gles_context& owner;
  const RefPtr<gles_object> object;
  // These are guarded by the mutex of the namespace that holds the object.
  gles_object_namespace* ns = nullptr;  // Whose owner list the record is in; null for an object without a name.
  gles_ns_cache* cache = nullptr;       // That the owner list's reference is handed to; null once that has gone.
  ListLink<gles_context_object> owner_link;
  ListLink<gles_context_object> orphan_link;
  bool listed = false;  // The owner list holds a reference: the object had not been deleted when the record joined.
};

using gles_owner_list = IntrusiveList<gles_context_object, &gles_context_object::owner_link>;

// Its name holds one reference, and each record another. A namespace holds it as a gles_object*.
struct gles_object {
  explicit gles_object(GLuint name) : name(name) {}
  virtual ~gles_object() = default;
  // After the last reference has gone. An object that did not come from cmem_new says where its memory goes.
  virtual void destroy() { cmem_delete(this); }

  RefCount references;
  const GLuint name;
  cutils_mutex mutex;
  std::atomic<uint32_t> version = 1;  // Advanced under the mutex.
  std::atomic<bool> deleted = false;
  gles_label label;        // Guarded by the namespace's mutex.
  gles_owner_list owners;  // The records of the contexts, guarded by the namespace's mutex.
};

inline void ref_retain(gles_object* object) { object->references.retain(); }
void gles_object_release(gles_object* object);
inline void ref_release(gles_object* object) { gles_object_release(object); }

inline GLuint gles_context_object::name() const { return object->name; }
inline bool gles_context_object::is_stale() const {
  return version_seen != object->version.load(std::memory_order_relaxed);
}
inline void gles_context_object::publish_change() { version_seen = ++object->version; }

inline void ref_retain(gles_context_object* record) { ++record->references; }
inline void ref_release(gles_context_object* record) {
  if (--record->references == 0) record->destroy();
}

// With the namespace locked: puts a new record at the front of its object's owner list, which takes a reference to it
// unless the object has been deleted. The cache is the record's context's.
void gles_object_attach_owner(gles_ns_cache& cache, gles_context_object& record);
// Takes a record out of its object's owner list, locking the namespace; for the record's end.
void gles_object_detach_owner(gles_context_object& record);
// With the namespace locked, at the end of a context: takes the reference of the owner list from the context's record
// of the object, and gives it to the caller to drop once the namespace is unlocked. Null without such a reference.
gles_context_object* gles_object_release_owned(gles_object& object, const gles_context& ctx);
// With the namespace locked, as the object's name is deleted: flags it deleted and walks its owner list. The record
// of `ctx` comes back to be unbound; those of the other contexts go to their caches' orphans, which each context
// drops at its next lookup, so that only a record's own thread changes its references.
RefPtr<gles_context_object> gles_object_for_each_owned(gles_object& object, const gles_context& ctx);

// The name of what a binding point holds.
template <typename Pointer>
GLuint gles_binding_name(const Pointer& record) {
  return record ? record->name() : 0;
}

// A context's records of one kind of object. Small names are found without a lock or a search.
struct gles_ns_cache {
  static constexpr GLuint kDirectNames = 1024;
  // Makes the record, with the object's mutex held. Null when memory ran out.
  using RecordCreator = gles_context_object* (*)(gles_context& ctx, gles_object& object);
  // Makes the object for a name. Null when memory ran out.
  using ObjectCreator = std::function<gles_object*()>;

  gles_context* ctx = nullptr;
  gles_object_namespace* ns = nullptr;
  RecordCreator create_record = nullptr;
  uint32_t generation_seen = 0;
  std::array<gles_context_object*, kDirectNames> by_name = {};  // Each one listed.
  // Records whose objects another context deleted, for the cache to drop their owner list's reference. Guarded by the
  // namespace's mutex.
  IntrusiveList<gles_context_object, &gles_context_object::orphan_link> orphans;
};

void gles_ns_cache_reset(gles_ns_cache& cache, gles_context& ctx, gles_object_namespace& ns,
                         gles_ns_cache::RecordCreator create_record);
// Drops the references of the owner lists to the context's records. Records that are still bound somewhere outlive it.
// `release` takes each named object's listing from the context's record, as gles_object_release_owned does, and may
// end the kind's bindings of the record first: the listing's reference, dropped only once the namespace is unlocked,
// keeps the record alive until then.
using gles_owned_release = gles_context_object* (*)(gles_object& object, const gles_context& ctx);
void gles_ns_cache_term(gles_ns_cache& cache, gles_owned_release release = gles_object_release_owned);

// These take the locks they need, and raise GL_OUT_OF_MEMORY when they give null for that reason. A record stays valid
// until the next call on the cache; take a reference to keep it longer.

// Null when the name has no object.
gles_context_object* gles_ns_cache_lookup(gles_ns_cache& cache, GLuint name);
// Gives a name other than 0 its object on first use.
gles_context_object* gles_ns_cache_lookup_or_create(gles_ns_cache& cache, GLuint name,
                                                    const gles_ns_cache::ObjectCreator& create_object);
// The record of an object, even of one that has been deleted. It locks the namespace.
RefPtr<gles_context_object> gles_object_find_or_lock(gles_ns_cache& cache, gles_object& object);
// Frees the name and drops its reference. `unbind` is given this context's record, if any, with no lock held. Other
// contexts keep what they have bound.
void gles_ns_cache_delete(gles_ns_cache& cache, GLuint name, const std::function<void(gles_context_object&)>& unbind);

// For a share group's namespace. The first three lock it.
bool gles_ns_has_name(gles_object_namespace& ns, GLuint name);
bool gles_ns_has_object(gles_object_namespace& ns, GLuint name);
void gles_ns_with_object_label(gles_object_namespace& ns, GLuint name, const gles_label_visitor& visit);
// Releases the objects that still have a name.
void gles_ns_term(gles_object_namespace& ns);
// The same for a kind whose objects come from a pool of the share group: the objects without a name have gone with the
// records of the group's contexts before the pool goes.
Result gles_ns_init_pooled(gles_context& ctx, gles_object_namespace& ns, cmem_pool& pool, size_t object_size);
void gles_ns_term_pooled(gles_object_namespace& ns, cmem_pool& pool);

}  // namespace quor
