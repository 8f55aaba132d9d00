// The data stores of buffers: making, writing, copying and mapping them. A write does not wait for the GPU's reads,
// since the storage moves on to a new instance instead, unless it is mapped persistently.
#include <cstring>
#include <span>

#include "gles/context/buffer/buffer.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// The GPU fetches whole lines of 64 bytes, also the last.
constexpr unsigned kStorageAlignmentLog2 = 6;
// With 64-byte lines the mask is 63. That many spare bytes keep the fetch of the last line inside
// the allocation, wherever the buffer's size ends.
constexpr uint64_t kStoragePadding = low_mask(kStorageAlignmentLog2);
// The largest size whose padded form still fits in 32 bits: 4294967232 + 63 = UINT32_MAX. It also
// serves as a range length that covers a buffer of any permitted size.
constexpr uint64_t kMaxBufferSize = UINT32_MAX - kStoragePadding;
// In bytes, and inclusive: a GL_DYNAMIC_DRAW store of 10000 bytes gets CPU-cached memory for its
// size, one of 9999 does not.
constexpr uint64_t kSmallestCachedDynamicBuffer = 10000;

// A mutable buffer may be mapped with these rights and no others from kStorageMapBits, and a
// persistent store must ask for at least one of them.
constexpr GLbitfield kMapRights = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
// The map bits that need a grant from the storage flags when the buffer is immutable.
constexpr GLbitfield kStorageMapBits = kMapRights | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
// Each of these allows the mapped bytes to be undefined or in flux, so none may be combined with
// GL_MAP_READ_BIT.
constexpr GLbitfield kWriteOnlyMapBits =
    GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
constexpr GLbitfield kAllMapBits = kStorageMapBits | kWriteOnlyMapBits | GL_MAP_FLUSH_EXPLICIT_BIT;
constexpr GLbitfield kAllStorageBits = kStorageMapBits | GL_DYNAMIC_STORAGE_BIT_EXT | GL_CLIENT_STORAGE_BIT_EXT;

constexpr GLenum kUsages[] = {GL_STREAM_DRAW, GL_STREAM_READ,  GL_STREAM_COPY,  GL_STATIC_DRAW, GL_STATIC_READ,
                              GL_STATIC_COPY, GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
// OpenGL ES 1.1 draws from its buffers alone.
constexpr GLenum kGles1Usages[] = {GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW};

// Holds the object's mutex, with the record up to date. Errors are raised after it has gone.
std::unique_lock<cutils_mutex> lock_buffer(gles_buffer_record& buffer) {
  // Unlike gles_buffer_sync, which lets the mutex go again, this hands it to the caller, so that
  // the record still matches the object while the caller changes it. Staleness is tested under the
  // lock, because another context may publish a change just before it is taken.
  std::unique_lock lock(buffer.object->mutex);
  if (buffer.is_stale()) gles_buffer_record_refresh(buffer);
  return lock;
}

// Chooses the memory from the target that the store is specified through and from the new traits,
// not from the record's present ones. A later bind to another target does not come back here.
Flags<MemFlag> memory_flags_for(GLenum target, const gles_buffer_traits& traits) {
  bool persistent = traits.storage_flags & GL_MAP_PERSISTENT_BIT_EXT;
  // Immutable stores are given GL_DYNAMIC_DRAW as a nominal usage, so they have to be excluded by
  // name or each large one would count as dynamic.
  bool large_and_dynamic =
      !traits.immutable && traits.usage == GL_DYNAMIC_DRAW && traits.size >= kSmallestCachedDynamicBuffer;
  Flags<MemFlag> flags = MemFlag::ReadWrite;
  // Coherence between the GPU's cores is what later marks the buffer as shader_writable.
  // Persistent stores get it whatever their target.
  flags.set(MemFlag::CoherentLocal, target == GL_SHADER_STORAGE_BUFFER || persistent);
  flags.set(MemFlag::CoherentSystem, traits.storage_flags & GL_MAP_COHERENT_BIT_EXT);
  return flags.set(MemFlag::CpuCached, large_and_dynamic || (target == GL_PIXEL_UNPACK_BUFFER && !persistent));
}

// The range must hold at least one byte, as the second sync addresses its last one. Callers deal
// with empty writes earlier. The mapping starts at range.offset, so mapping.data is the first byte
// to write.
Result write_instance(cobj_buffer_instance& instance, cobj_byte_range range, const void* data) {
  cobj_mapping mapping;
  TRY(cobj_mapping_map(mapping, instance.memory, range.offset, range.size));
  // The cache lines at the two ends also hold bytes that stay.
  cmem_mapping_sync_range_to_cpu(mapping, mapping.data, 1);
  // Both syncs come before the copy, since they fetch what memory holds now. With 64-byte lines, a
  // write of bytes 32 to 131 shares its first line with bytes 0 to 31 and its last with bytes 132
  // to 191.
  cmem_mapping_sync_range_to_cpu(mapping, mapping.data + range.size - 1, 1);
  mapping.written = true;
  std::memcpy(mapping.data, data, range.size);
  return Result::Ok;
}

// With the object's mutex held.
void gles_buffer_unmap(gles_buffer_record& buffer) {
  // Works on the shared object, because the mapping belongs to it and may have been made through
  // another context's record.
  gles_buffer_object& object = buffer.shared();
  // Clearing the flag and testing it in one step makes a second call harmless, which
  // gles_buffer_set_storage relies on when it unmaps without asking first.
  if (!std::exchange(object.traits.mapped, false)) return;
  // Must be read before the mapping is reset below. A mapping for reading yields an empty range,
  // yet the change is still published, because other records hold a copy of `mapped` that has to
  // be renewed.
  cobj_byte_range changed = object.mapping.memory.written ? object.mapping.range : cobj_byte_range{0, 0};
  cobj_mapping_unmap(object.mapping.memory);
  object.mapping = {};
  gles_buffer_publish_change(buffer, changed);
}

// The references on a store's instance that its surface, one context's record and a look-up of it hold.
constexpr uint32_t kSoleHolderReferences = 3;

// A store that nothing uses any more is kept for data of the same size. Only this record's tracker knows of this
// context's work, so the instance must also be held by no other: another context's record, whose draws may still read
// it, or a job that copies from it.
bool can_reuse_storage(gles_buffer_record& buffer, const gles_buffer_traits& traits, Flags<MemFlag> flags) {
  // The present storage may have more memory flags than are asked for, but not fewer. Sizes must
  // match exactly, and a new immutable store does not take over an old one.
  cobj_surface* storage = buffer.shared().storage.get();
  if (!storage || buffer.size != traits.size || !storage->memory_flags.has(flags) || traits.immutable) return false;
  const RefPtr<cobj_buffer_instance> current = cobj_surface_get_buffer(*storage);
  // `current` is itself the third reference, after those of the surface and of this record. One
  // more holder makes four and rules out reuse.
  if (buffer.instance != current || current->references.count() > kSoleHolderReferences) return false;
  // Both readers and writers must be idle, as the new data is written straight into the same
  // instance without a wait.
  return !gles_transfer_dependency(buffer.owner) && cdeps_tracker_readers_idle(buffer.deps) &&
         cdeps_tracker_writers_idle(buffer.deps);
}

// `client_buffer` is given in place of `data` for external storage.
Result gles_buffer_set_storage(gles_buffer_record& buffer, GLenum target, gles_buffer_traits traits, const void* data,
                               void* client_buffer = nullptr) {
  // The new store is completed before the object is touched. A failed import, allocation or write
  // returns with the object's storage and traits as they were, except that a mapping has already
  // ended.
  gles_context& ctx = buffer.owner;
  auto lock = lock_buffer(buffer);
  gles_buffer_unmap(buffer);
  Flags<MemFlag> flags = memory_flags_for(target, traits);
  RefPtr<cobj_surface> storage;
  if (client_buffer)
    TRY(ctx.options.egl->import_external_buffer(client_buffer, traits.size, flags, storage));
  else if (can_reuse_storage(buffer, traits, flags))
    storage = buffer.shared().storage;
  else if (traits.size > 0)
    storage = gles_buffer_create_storage(ctx, traits.size, flags);
  // A size of 0 is valid and leaves `storage` null. A missing surface is an error for any other
  // size, including one above kMaxBufferSize.
  if (traits.size > 0 && !storage) return Result::OutOfMemory;

  if (storage) {
    RefPtr<cobj_buffer_instance> instance = cobj_surface_get_buffer(*storage);
    cobj_instance_fence_begin(*instance, nullptr, nullptr);
    if (data) TRY(write_instance(*instance, {0, traits.size}, data));
    // The GPU must go on using the memory that the application has a pointer to.
    if (traits.storage_flags & GL_MAP_PERSISTENT_BIT_EXT) storage->make_storage = nullptr;
    // External memory counts as writable by shaders whatever its flags say, so a shader write has
    // no reason to move it.
    traits.shader_writable = client_buffer || storage->memory_flags.has(MemFlag::CoherentLocal);
  }
  // The dependencies recorded so far concern the previous store. Even a reused one has been found
  // idle, so nothing in them applies to the new contents.
  cdeps_tracker_drop_all(buffer.deps);
  // Storage and traits are set before the publishing, which refreshes this record from the object.
  // The other way round, the record would copy the old ones.
  buffer.shared().storage = storage;
  buffer.shared().traits = traits;
  // The range reaches past the new size on purpose, so that what was known of any byte of the old
  // or the new store is dropped.
  gles_buffer_publish_change(buffer, {0, kMaxBufferSize});
  return Result::Ok;
}

// Null means that an error has been raised, either by the look-up or here, so callers return
// without raising another.
gles_buffer_record* get_mutable_buffer(gles_context& ctx, GLenum target) {
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  return buffer && buffer->immutable ? gles_refuse<gles_buffer_record*>(ctx, GL_INVALID_OPERATION, Message::Immutable)
                                     : buffer;
}

void gles_buffer_storage_common(gles_context& ctx, GLenum target, GLsizeiptr size, GLbitfield flags, const void* data,
                                void* client_buffer) {
  if (size <= 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveSize);
  // Persistent needs a right to read or write, and coherent needs persistent. GL_MAP_WRITE_BIT_EXT
  // with persistent passes, while GL_MAP_COHERENT_BIT_EXT with just GL_MAP_WRITE_BIT_EXT is
  // refused.
  bool persistent = flags & GL_MAP_PERSISTENT_BIT_EXT;
  if ((flags & ~kAllStorageBits) || (persistent && !(flags & kMapRights)) ||
      (!persistent && (flags & GL_MAP_COHERENT_BIT_EXT))) {
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadStorageFlags);
  }
  gles_buffer_record* buffer = get_mutable_buffer(ctx, target);
  if (!buffer) return;
  gles_buffer_traits traits{
      .size = static_cast<uint64_t>(size), .usage = GL_DYNAMIC_DRAW, .storage_flags = flags, .immutable = true};
  Result result = gles_buffer_set_storage(*buffer, target, traits, data, client_buffer);
  if (client_buffer && result == Result::BadInput)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadComponentCount);
  gles_check(ctx, result);
}

// Both values must have been found not negative: an offset of -4 with a size of 8 would wrap to 4
// and pass. Two non-negative signed values cannot overflow the unsigned sum.
bool lies_within(GLintptr offset, GLsizeiptr size, uint64_t limit) {
  return static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) <= limit;
}

cobj_byte_range range_of(GLintptr offset, GLsizeiptr size) {
  return {static_cast<uint64_t>(offset), static_cast<uint64_t>(size)};
}

// For the commands that read or write a range.
bool check_range(gles_buffer_record& buffer, GLintptr offset, GLsizeiptr size) {
  // Raises the error itself and gives false. A size of 0 passes when its offset is valid, so
  // callers test for it afterwards and an empty command still reports a bad offset or a mapped
  // buffer.
  gles_context& ctx = buffer.owner;
  if (size < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  if (offset < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeOffset);
  if (buffer.is_mapped_exclusively()) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::BufferMapped);
  return lies_within(offset, size, buffer.size) || gles_refuse(ctx, GL_INVALID_VALUE, Message::RangeBeyondBuffer);
}

// Returns once the CPU may write the range of the record's instance.
Result acquire_for_writing(gles_buffer_record& buffer, cobj_byte_range range, bool keep_range) {
  // Replacing every byte needs nothing from earlier writers, so that case skips the first wait. A
  // partial write waits, since the bytes around the range must be final before they are kept or
  // copied.
  bool overwrites_all = !keep_range && range.size == buffer.size;
  if (!overwrites_all) TRY(gles_deps_wait_writers(buffer.owner, buffer.deps));
  // Remembered because the preparation refreshes the record, which may then point to a new
  // instance.
  cobj_buffer_instance* before = buffer.instance.get();
  TRY(gles_buffer_prepare_cpu_write(buffer, range, keep_range));
  // The copy that fills a new instance leaves the range alone.
  if (buffer.instance != before && !keep_range) return Result::Ok;
  // Reached when the instance stayed the same, whose readers and writers must finish first, or
  // when the range is kept, since the copy into a new instance then writes the range too.
  return gles_deps_wait_idle(buffer.owner, buffer.deps);
}

Result gles_buffer_write(gles_buffer_record& buffer, cobj_byte_range range, const void* data) {
  auto lock = lock_buffer(buffer);
  TRY(acquire_for_writing(buffer, range, false));
  // The instance is read after the acquisition, which may have replaced it, and the mutex is held
  // until the bytes are written.
  return write_instance(*buffer.instance, range, data);
}

Result synchronise_mapping(gles_buffer_record& buffer, GLbitfield access, cobj_byte_range range) {
  if (access & GL_MAP_UNSYNCHRONIZED_BIT) {
    // The application answers for the GPU's accesses, but knows nothing of the driver's own copies.
    auto wait_for_copy = [](const cdeps_entry& entry) {
      if (entry.value == AccessValue::NoFrame) cmar_event_wait(*entry.event);
      return Result::Ok;
    };
    cobj_instance_fence_begin(*buffer.instance, nullptr, nullptr);
    return cdeps_tracker_visit_writers(buffer.deps, wait_for_copy);
  }
  // Reading needs the writers' results but no new instance, and the GPU may go on reading
  // meanwhile.
  if (!(access & GL_MAP_WRITE_BIT)) return gles_deps_wait_writers(buffer.owner, buffer.deps);
  // Invalidating the whole buffer widens the range to all of it. Mapping 16 bytes of a 4096-byte
  // buffer this way discards all 4096 and so can take the path that copies nothing.
  if (access & GL_MAP_INVALIDATE_BUFFER_BIT) return acquire_for_writing(buffer, {0, buffer.size}, false);
  return acquire_for_writing(buffer, range, !(access & GL_MAP_INVALIDATE_RANGE_BIT));
}

Result map_range(gles_buffer_record& buffer, GLbitfield access, GLbitfield reported_access, cobj_byte_range range,
                 void*& pointer) {
  // The mapping is stored in the object as the last step before publishing, so a failure to
  // synchronise or map leaves the buffer unmapped and `pointer` untouched.
  auto lock = lock_buffer(buffer);
  TRY(synchronise_mapping(buffer, access, range));
  // Built after the synchronisation, which may move the record to a new instance. The reference
  // held here keeps that instance for as long as the mapping lasts.
  gles_buffer_mapping mapping{.instance = buffer.instance, .access = reported_access, .range = range};
  TRY(cobj_mapping_map(mapping.memory, buffer.instance->memory, range.offset, range.size));
  cmem_mapping_sync_to_cpu(mapping.memory);
  mapping.memory.written = access & GL_MAP_WRITE_BIT;
  pointer = mapping.memory.data;
  buffer.shared().mapping = std::move(mapping);
  buffer.shared().traits.mapped = true;
  // A mapping for writing counts its whole range as changed from the start. One for reading
  // publishes an empty range, which still tells other contexts' records that the buffer is mapped.
  gles_buffer_publish_change(buffer, access & GL_MAP_WRITE_BIT ? range : cobj_byte_range{0, 0});
  return Result::Ok;
}

void* gles_buffer_map(gles_buffer_record& buffer, GLbitfield access, GLbitfield reported_access,
                      cobj_byte_range range) {
  // A buffer of size 0 has no instance, and map_range dereferences it. gles_map_buffer_oes, which
  // takes no length, depends on this check for empty buffers.
  if (!buffer.instance) return gles_refuse<void*>(buffer.owner, GL_INVALID_OPERATION, Message::MappingEmptyBuffer);
  void* pointer = nullptr;
  gles_check(buffer.owner, map_range(buffer, access, reported_access, range, pointer));
  return pointer;
}

// On a utility worker, once the instances are no longer written.
Result gles_copy_buffer_command_run(cobj_buffer_instance& from, uint64_t source_offset, cobj_buffer_instance& to,
                                    cobj_byte_range range) {
  cobj_mapping read;
  TRY(cobj_mapping_map(read, from.memory, source_offset, range.size));
  cmem_mapping_sync_to_cpu(read);
  return write_instance(to, range, read.data);
}

Result copy_range(gles_buffer_record& source, uint64_t source_offset, gles_buffer_record& destination,
                  cobj_byte_range range) {
  auto lock = lock_buffer(destination);
  // Comes before the capture below, as it may move the destination. When a buffer is copied within
  // itself, the source is then the new instance too, and its source bytes are kept because the two
  // ranges do not overlap.
  TRY(gles_buffer_prepare_cpu_write(destination, range, false));
  // The captured references keep both instances alive until the job has run, even if either buffer
  // is given a new store meanwhile.
  auto copy = [from = source.instance, source_offset, to = destination.instance, range] {
    return gles_copy_buffer_command_run(*from, source_offset, *to, range);
  };
  return gles_run_on_host(destination.owner, &source.deps, &destination.deps, copy);
}

}  // namespace

gles_buffer_object* gles_buffer_object_create(gles_context& ctx, GLuint name) {
  return cmem_new<gles_buffer_object>(ctx.heap, name);
}

RefPtr<cobj_surface> gles_buffer_create_storage(gles_context& ctx, uint64_t size, Flags<MemFlag> flags) {
  if (size > kMaxBufferSize) return nullptr;
  // For a size of 65 this asks for 128 bytes, so the line that holds byte 64 ends within the
  // allocation.
  return cobj_surface_create_buffer(ctx.device, flags, size + kStoragePadding, kStorageAlignmentLog2);
}

// The object must have storage, and the range must lie within it. A range as long as the buffer
// therefore starts at 0 and needs no copy of other bytes.
Result gles_buffer_prepare_cpu_write(gles_buffer_record& buffer, cobj_byte_range range, bool keep_range) {
  cobj_surface& storage = *buffer.shared().storage;
  RefPtr<cobj_instance> instance;
  if (!keep_range && range.size == buffer.size) {
    TRY(cdeps_tracker_prepare_cpu_overwrite(buffer.deps, storage, instance));
  } else {
    // A copy of the other bytes into a new instance comes after what a server wait holds this context's commands
    // behind, which may be another context's writing of the buffer.
    TRY(gles_deps_add_transfer_event(buffer.owner, buffer.deps));
    TRY(cdeps_tracker_flush_chain_writers(buffer.deps));
    // The range passed here is what the copy may leave out. Writing bytes 200 to 299 of a
    // 1000-byte buffer without keeping them leaves 0 to 199 and 300 to 999 to be carried over;
    // null carries over all 1000.
    TRY(cdeps_tracker_prepare_cpu_write(buffer.deps, storage, instance, keep_range ? nullptr : &range));
    auto track = [&](const cdeps_entry& writer) {
      return gles_track_pending_gpu_callback(buffer.owner, *writer.event);
    };
    // Compared before the change is published, since the refresh that follows sets the record to
    // the new instance and would hide the move.
    if (instance.get() != buffer.instance.get()) cdeps_tracker_visit_writers(buffer.deps, track);
  }
  cobj_instance_fence_begin(*instance, nullptr, nullptr);
  gles_buffer_publish_change(buffer, range);
  return Result::Ok;
}

Result gles_pack_buffer_begin_write(gles_buffer_record& buffer, cobj_byte_range range,
                                    std::unique_lock<cutils_mutex>& lock) {
  // The lock is handed out through the parameter. It stays held on success and also when the
  // preparation fails; just a refusal lets it go here.
  lock = lock_buffer(buffer);
  // Another context may have mapped or re-specified the buffer since the caller checked the record.
  std::optional<Message> refusal;
  // The size is compared with what remains after the offset, so the sum cannot wrap: with 1000
  // bytes, 200 at offset 900 exceed the remaining 100. The offset is tested first to keep that
  // subtraction from going below zero.
  if (buffer.is_mapped_exclusively())
    refusal = Message::BufferMapped;
  else if (!buffer.shared().storage || range.offset > buffer.size || range.size > buffer.size - range.offset)
    refusal = Message::OutputTooSmall;
  if (!refusal) return gles_buffer_prepare_cpu_write(buffer, range, true);
  // The message was noted under the lock, but the error is raised once the lock has gone.
  lock.unlock();
  gles_set_error(buffer.owner, GL_INVALID_OPERATION, *refusal);
  return Result::BadInput;
}

void gles_buffer_end_mapping(gles_buffer_record& buffer) {
  auto lock = lock_buffer(buffer);
  gles_buffer_unmap(buffer);
}

void gles_buffer_data(gles_context& ctx, GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
  if (size < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  const std::span<const GLenum> usages =
      ctx.api == ApiKind::Gles1 ? std::span<const GLenum>(kGles1Usages) : std::span<const GLenum>(kUsages);
  // The list depends on the API, so GL_DYNAMIC_READ is refused with GL_INVALID_ENUM in an OpenGL
  // ES 1.1 context and accepted in the others.
  if (std::ranges::count(usages, usage) == 0) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadUsage);
  // A buffer that is still mapped is no error here: gles_buffer_set_storage ends the mapping. The
  // traits given to it are fresh, so nothing of the old ones survives.
  gles_buffer_record* buffer = get_mutable_buffer(ctx, target);
  if (buffer)
    gles_check(ctx,
               gles_buffer_set_storage(*buffer, target, {.size = static_cast<uint64_t>(size), .usage = usage}, data));
}

void gles_buffer_storage(gles_context& ctx, GLenum target, GLsizeiptr size, const void* data, GLbitfield flags) {
  gles_buffer_storage_common(ctx, target, size, flags, data, nullptr);
}

void gles_buffer_storage_external(gles_context& ctx, GLenum target, GLintptr offset, GLsizeiptr size,
                                  GLeglClientBufferEXT client_buffer, GLbitfield flags) {
  if (offset != 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadOffset);
  // Refused here because the common path takes a null client buffer to mean ordinary storage and
  // would allocate some.
  if (!client_buffer) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadComponentCount);
  gles_buffer_storage_common(ctx, target, size, flags, nullptr, client_buffer);
}

void gles_buffer_sub_data(gles_context& ctx, GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return;
  // Immutable contents can be changed from the client just when the store was made with this flag.
  // Mutable buffers need no permission.
  if (buffer->immutable && !(buffer->storage_flags & GL_DYNAMIC_STORAGE_BIT_EXT)) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadStorageFlags);
  }
  // An empty update ends here without an error, before the null check on `data` and before the
  // write, which needs at least one byte and existing storage.
  if (!check_range(*buffer, offset, size) || size == 0) return;
  if (!data) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  gles_check(ctx, gles_buffer_write(*buffer, range_of(offset, size), data));
}

void gles_copy_buffer_sub_data(gles_context& ctx, GLenum read_target, GLenum write_target, GLintptr read_offset,
                               GLintptr write_offset, GLsizeiptr size) {
  gles_buffer_record* source = gles_get_bound_buffer(ctx, read_target);
  // The second look-up is skipped after the first has failed, so one command does not raise two
  // errors.
  gles_buffer_record* destination = source ? gles_get_bound_buffer(ctx, write_target) : nullptr;
  if (!destination || !check_range(*source, read_offset, size)) return;
  // Needs the source check above, which bounds the offset and size in these sums. Reading 50 bytes
  // at 100 forbids write offsets 51 to 149, while 50 and 150 just touch and are allowed. A size of
  // 0 never overlaps.
  if (source == destination && write_offset > read_offset - size && write_offset < read_offset + size) {
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::RangesOverlap);
  }
  if (!check_range(*destination, write_offset, size) || size == 0) return;
  gles_check(ctx, copy_range(*source, read_offset, *destination, range_of(write_offset, size)));
}

void* gles_map_buffer_oes(gles_context& ctx, GLenum target, GLenum access) {
  if (access != GL_WRITE_ONLY_OES) return gles_refuse<void*>(ctx, GL_INVALID_ENUM, Message::BadAccess);
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return nullptr;
  if (buffer->mapped) return gles_refuse<void*>(ctx, GL_INVALID_OPERATION, Message::BufferMapped);
  // The reported access is 0, so gles_flush_mapped_buffer_range refuses such a mapping for want of
  // GL_MAP_FLUSH_EXPLICIT_BIT.
  return gles_buffer_map(*buffer, GL_MAP_WRITE_BIT, 0, {0, buffer->size});
}

void* gles_map_buffer_range(gles_context& ctx, GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  auto refuse = [&](GLenum code, Message message) { return gles_refuse<void*>(ctx, code, message); };
  if (access & ~kAllMapBits) return refuse(GL_INVALID_VALUE, Message::BadAccess);
  // Explicit flushing concerns written bytes alone, so it requires the right to write.
  bool flushes_nothing = (access & GL_MAP_FLUSH_EXPLICIT_BIT) && !(access & GL_MAP_WRITE_BIT);
  bool reads_undefined = (access & GL_MAP_READ_BIT) && (access & kWriteOnlyMapBits);
  if (!(access & kMapRights) || flushes_nothing || reads_undefined)
    return refuse(GL_INVALID_OPERATION, Message::BadAccess);
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return nullptr;
  // A mutable buffer grants reading and writing, so a persistent or coherent mapping of it is
  // refused. An immutable one grants what its storage flags named: a store made for writing cannot
  // be mapped for reading.
  GLbitfield allowed = buffer->immutable ? buffer->storage_flags : kMapRights;
  if (access & kStorageMapBits & ~allowed) return refuse(GL_INVALID_OPERATION, Message::BadAccess);
  if (offset < 0) return refuse(GL_INVALID_VALUE, Message::NegativeOffset);
  if (length < 0) return refuse(GL_INVALID_VALUE, Message::NegativeSize);
  // Unlike an empty update or copy, an empty mapping is an error.
  if (length == 0) return refuse(GL_INVALID_OPERATION, Message::ZeroLength);
  if (buffer->mapped) return refuse(GL_INVALID_OPERATION, Message::BufferMapped);
  if (!lies_within(offset, length, buffer->size)) return refuse(GL_INVALID_VALUE, Message::RangeBeyondBuffer);
  return gles_buffer_map(*buffer, access, access, range_of(offset, length));
}

void gles_flush_mapped_buffer_range(gles_context& ctx, GLenum target, GLintptr offset, GLsizeiptr length) {
  if (offset < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeOffset);
  if (length < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return;
  if (!buffer->mapped) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BufferNotMapped);
  const gles_buffer_mapping& mapping = buffer->shared().mapping;
  // The offset counts from the start of the mapping, not of the buffer, so the limit is the mapped
  // length.
  if (!lies_within(offset, length, mapping.range.size))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::RangeBeyondBuffer);
  if (!(mapping.access & GL_MAP_FLUSH_EXPLICIT_BIT))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadAccess);
  // A persistent mapping may be drawn from before it ends.
  auto lock = lock_buffer(*buffer);
  cmem_mapping_sync_range_to_gpu(mapping.memory, mapping.memory.data + offset, length);
  // Shifted back to the buffer's own offsets: flushing 32 bytes at 16 of a mapping that starts at
  // 256 publishes bytes 272 to 303.
  gles_buffer_publish_change(*buffer, range_of(mapping.range.offset + offset, length));
}

GLboolean gles_unmap_buffer(gles_context& ctx, GLenum target) {
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return GL_FALSE;
  // GL_FALSE accompanies an error here. A mapping that did exist ends with GL_TRUE.
  if (!buffer->mapped) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::BufferNotMapped);
  gles_buffer_end_mapping(*buffer);
  return GL_TRUE;
}

}  // namespace quor
