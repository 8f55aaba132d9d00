/*
 * Gives images their GPU surfaces and keeps each context's view of them in step with the share
 * group's. A description gets its surfaces by allocation or from an EGL surface; a context then
 * compares its holder with it and, when they differ, sets the holder anew. Each holder records the
 * accesses to its storage itself, until the surface is shared: then all of the context's holders
 * on that surface use one record, found by the surface's address. The context's deps state must
 * exist before any of this.
 */
#include "gles/context/image/image.h"

#include "gles/context/modules.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// Page alignment lets the layers of a level be aliased side by side for a shader's image accesses.
constexpr Flags<SurfaceUsage> kImageUsage{SurfaceUsage::Texture, SurfaceUsage::ShaderAccess, SurfaceUsage::RenderTarget,
                                          SurfaceUsage::DepthStencilTarget, SurfaceUsage::PageAligned};

uintptr_t key_of(const cobj_surface& surface) { return reinterpret_cast<uintptr_t>(&surface); }

bool is_shared(const gles_image_spec& spec) { return spec.surface && cobj_surface_get_flag(*spec.surface); }

RefPtr<cobj_surface> create_surface(gles_context& ctx, gles_format format, cobj_extent extent, Flags<MemFlag> memory) {
  RefPtr<cobj_surface> surface =
      cobj_surface_create(ctx.device, memory, extent, gles_format_storage_word(format), kImageUsage);
  if (surface) cobj_surface_enable_locking(*surface);
  return surface;
}

// Finds the context's record for the surface or makes it. The dictionary's pointer is not counted:
// a new record starts with one user, which adopt takes over, and each later find adds one.
RefPtr<gles_shared_deps> gles_surface_get_dep_record(gles_context& ctx, cobj_surface& surface) {
  cutils_ptrdict& records = ctx.deps->shared_records;
  if (auto* known = cutils_ptrdict_find<gles_shared_deps>(records, key_of(surface))) return RefPtr(known);
  auto shared = RefPtr<gles_shared_deps>::adopt(cmem_new<gles_shared_deps>(ctx.heap, ctx, surface));
  if (!shared || failed(cutils_ptrdict_insert(records, key_of(surface), shared.get()))) return nullptr;
  gles_deps_init(ctx, shared->record);
  return shared;
}

// The accesses on record were to storage that the image is leaving.
Result forget_accesses(gles_image_holder& holder) {
  if (holder.stencil_deps) TRY(cdeps_tracker_push_down_and_drop(*holder.stencil_deps));
  return cdeps_tracker_push_down_and_drop(holder.own_deps);
}

// A depth-stencil image keeps the accesses to its stencil surface in a record of its own, made on first need.
Result gles_image_holder_init_deps(gles_context& ctx, gles_image_holder& holder) {
  if (holder.stencil_deps) return Result::Ok;
  holder.stencil_deps = gles_deps_record_alloc(ctx);
  if (!holder.stencil_deps) return Result::OutOfMemory;
  gles_deps_init(ctx, *holder.stencil_deps);
  // Under the same parent as the main record, so that work on the whole texture covers the stencil
  // too.
  if (holder.own_deps.parent) cdeps_tracker_add_child(*holder.own_deps.parent, *holder.stencil_deps);
  return Result::Ok;
}

}  // namespace

Result gles_deps_module_init(gles_context& ctx) {
  cmem_ptr<gles_deps_state> deps = cmem_make<gles_deps_state>(ctx.heap);
  if (!deps) return Result::OutOfMemory;
  cutils_ptrdict_init(deps->shared_records, cmem_heap_allocator(ctx.heap));
  // The context gets the state only once the pool works; on failure the local pointer frees it.
  TRY(cmem_pool_init(deps->records, ctx.device, sizeof(cdeps_tracker), {MemChannel::GlesHost}));
  ctx.deps = deps.release();
  return Result::Ok;
}

gles_deps_record_ptr gles_deps_record_alloc(gles_context& ctx) {
  return gles_deps_record_ptr(cmem_pool_new<cdeps_tracker>(ctx.deps->records));
}

void gles_deps_module_term(gles_context& ctx) { cmem_delete(ctx.deps); }

void ref_release(gles_shared_deps* shared) {
  if (--shared->users > 0) return;
  cutils_ptrdict_remove(shared->ctx.deps->shared_records, key_of(shared->surface));
  // The next record for the surface will know nothing of these accesses.
  gles_deps_wait_idle(shared->ctx, shared->record);
  cmem_delete(shared);
}

Result gles_image_spec_allocate(gles_context& ctx, gles_image_spec& spec, unsigned stored_samples,
                                Flags<MemFlag> memory) {
  if (spec.size.width == 0 || spec.size.height == 0 || spec.size.depth == 0) return Result::Ok;
  // Stored samples take the place of depth slices: a 64 by 64 image with 4 stored samples gets a
  // depth of 4, and with 0 it keeps its depth of 1.
  cobj_extent extent = {spec.size.width, spec.size.height, std::max(spec.size.depth, stored_samples)};
  spec.surface = create_surface(ctx, spec.format, extent, memory);
  if (!spec.surface) return Result::Failure;
  if (spec.format.code != FormatCode::Depth32FStencil8) return Result::Ok;
  spec.stencil_surface = create_surface(ctx, FormatCode::Stencil8, extent, memory);
  return spec.stencil_surface ? Result::Ok : Result::Failure;
}

gles_image_spec gles_image_spec_for_surface(cobj_surface& surface) {
  cobj_surface_enable_locking(surface);
  cobj_surface_set_flag(surface);
  return {.surface = RefPtr(&surface),
          .format = gles_format_from_surface_format(cobj_surface_get_format(surface)),
          .size = cobj_surface_get_extent(surface)};
}

void gles_image_holder_init(gles_context& ctx, gles_image_holder& holder, cdeps_tracker* parent) {
  gles_deps_init(ctx, holder.own_deps);
  if (parent) cdeps_tracker_add_child(*parent, holder.own_deps);
}

// The second test catches an export: the surface is still the same, but its flag is now set while
// the holder has no shared record.
bool gles_image_holder_is_current(const gles_image_holder& holder, const gles_image_spec& spec) {
  return spec == holder && is_shared(spec) == static_cast<bool>(holder.shared_deps);
}

Result gles_image_holder_set(gles_context& ctx, gles_image_holder& holder, const gles_image_spec& spec) {
  RefPtr<gles_shared_deps> shared = is_shared(spec) ? gles_surface_get_dep_record(ctx, *spec.surface) : nullptr;
  if (is_shared(spec) && !shared) return Result::OutOfMemory;
  if (spec.stencil_surface) TRY(gles_image_holder_init_deps(ctx, holder));
  // New storage makes the old accesses irrelevant. The same storage under another record must be
  // idle first, as that record knows nothing of them. With neither changed, there is nothing to
  // wait for.
  if (holder.surface != spec.surface)
    TRY(forget_accesses(holder));
  else if (shared != holder.shared_deps)
    TRY(gles_deps_wait_idle(ctx, holder.deps()));
  // Before the description, which may drop the last reference to the old surface: releasing the
  // old record still uses that surface's address as its key.
  holder.shared_deps = std::move(shared);
  static_cast<gles_image_spec&>(holder) = spec;
  return Result::Ok;
}

// Sharing is tested before samples and stencil, so a shared image is reported as such whatever
// else would rule it out.
ImageExport gles_image_check_export(const gles_image_spec& image) {
  if (!image.surface) return ImageExport::BadParameter;
  if (is_shared(image)) return ImageExport::AlreadyShared;
  if (image.samples > 0 || image.stencil_surface) return ImageExport::BadParameter;
  return ImageExport::Ok;
}

ImageExport gles_image_holder_export(gles_context& ctx, gles_image_holder& holder) {
  if (ImageExport verdict = gles_image_check_export(holder); verdict != ImageExport::Ok) return verdict;
  if (failed(gles_deps_wait_writers(ctx, holder.deps()))) return ImageExport::OutOfMemory;
  // Another thread may have exported the image while the writers were waited for.
  return cobj_surface_set_flag(*holder.surface) ? ImageExport::Ok : ImageExport::AlreadyShared;
}

}  // namespace quor
