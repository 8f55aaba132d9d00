/*
 * Keeps sampler objects, which the contexts of a share group have in common, and for each context
 * a record with its own copy of the parameters and a ready descriptor. A GL call finds the record
 * through the context's cache and refreshes it if the object's version has moved on. Writes happen
 * under the object's mutex, advance the version and update the writer's record at once; other
 * contexts catch up at their next refresh. Texture units hold references to records, and a refresh
 * or a new binding resends the descriptors of the units concerned. The share group's samplers must
 * be set up before a context's module.
 */
#include "gles/texture/sampler.h"

#include <cmath>

#include "gles/context/modules.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

using ValueType = gles_parameter_values::Type;

gles_context_object* gles_context_sampler_create(gles_context& ctx, gles_object& object) {
  return cmem_pool_new<gles_context_sampler>(ctx.samplers->records, ctx, object);
}

// The label goes with the object.
void gles_sampler_destroy(gles_sampler* sampler) { cmem_pool_delete(sampler); }

// The record leaves its object's owner list.
void gles_context_sampler_destroy(gles_context_sampler* sampler) { cmem_pool_delete(sampler); }

// One sampler can sit on several units, so the loop goes on after a match. Descriptors are not
// sent again, as the context is ending.
void gles_context_sampler_unbind_all(gles_context_object& record) {
  for (RefPtr<gles_context_sampler>& bound : record.owner.samplers->bound) {
    if (bound.get() == &record) bound.reset();
  }
}

// On deletion, the units go back to their textures' own sampling.
void gles_context_sampler_unbind_and_resend(gles_context_object& record) {
  std::array<RefPtr<gles_context_sampler>, gles_limits::kTextureUnits>& bound = record.owner.samplers->bound;
  for (unsigned unit = 0; unit < bound.size(); ++unit) {
    if (bound[unit].get() != &record) continue;
    // The unit is emptied before the resend, which then finds no sampler there. The caller must
    // hold a reference of its own, since record is still read after bound[unit] lets go of it.
    bound[unit].reset();
    gles_sampler_resend_descriptors(record.owner, unit);
  }
}

// With the namespace locked, at the context's end. Only a record whose listing comes back is unbound here: that
// reference outlives the unlock, so no record ends under the lock.
gles_context_object* gles_sampler_release_context(gles_object& sampler, const gles_context& ctx) {
  gles_context_object* record = gles_object_release_owned(sampler, ctx);
  if (record) gles_context_sampler_unbind_all(*record);
  return record;
}

gles_sampler& object_of(gles_context_sampler& sampler) { return static_cast<gles_sampler&>(*sampler.object); }

gles_sampler* gles_sampler_create(gles_context& ctx, GLuint name) {
  return cmem_pool_new<gles_sampler>(ctx.share_group->sampler_pool, name);
}

// After the cache missed: a generated name gets its object here. Null after raising an error.
gles_context_object* gles_sampler_lookup(gles_context& ctx, GLuint name) {
  // A name has to be known to the namespace already; a made-up one is an error rather than a new
  // sampler.
  if (!gles_ns_has_name(ctx.share_group->samplers, name))
    return gles_refuse<gles_context_object*>(ctx, GL_INVALID_OPERATION, Message::NotASampler);
  return gles_ns_cache_lookup_or_create(ctx.samplers->cache, name, [&] { return gles_sampler_create(ctx, name); });
}

// Up to date. Null after raising an error.
gles_context_sampler* gles_sampler_get(gles_context& ctx, GLuint name) {
  gles_context_object* record = gles_ns_cache_lookup(ctx.samplers->cache, name);
  if (!record) record = gles_sampler_lookup(ctx, name);
  auto* sampler = static_cast<gles_context_sampler*>(record);
  if (sampler) gles_context_sampler_refresh(*sampler);
  return sampler;
}

using SamplerLock = std::unique_lock<cutils_mutex>;

// Takes the object's mutex, with the record caught up.
SamplerLock gles_sampler_lock(gles_context_sampler& sampler) {
  SamplerLock lock(sampler.object->mutex);
  // Another context may have changed the object between the refresh in gles_sampler_get and the
  // taking of the mutex. Without this step a write that changes nothing would leave the record
  // behind.
  if (sampler.is_stale()) gles_context_sampler_refresh_locked(sampler);
  return lock;
}

// A change to the object advances its version, and the record takes the change on, so that it stays current.
void gles_sampler_unlock(gles_context_sampler& sampler, SamplerLock lock, bool changed) {
  // Version and parameters move under the same hold of the mutex, so a refresh in another context
  // cannot copy new parameters with an old version number.
  if (changed) {
    ++sampler.object->version;
    gles_context_sampler_refresh_locked(sampler);
  }
  lock.unlock();
}

void set_parameter(gles_context& ctx, GLuint name, GLenum pname, gles_parameter_values values) {
  if (!values.values) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  gles_context_sampler* sampler = gles_sampler_get(ctx, name);
  if (!sampler) return;
  SamplerLock lock = gles_sampler_lock(*sampler);
  gles_sampler_params& params = object_of(*sampler).params;
  // The copy shows whether the call changed something. Setting the value already there leaves the
  // version alone, and the other contexts have nothing to refresh.
  gles_sampler_params before = params;
  gles_error error = gles_sampler_params_set(params, pname, values);
  // The mutex is released before the error is raised.
  gles_sampler_unlock(*sampler, std::move(lock), params != before);
  if (error.code != GL_NO_ERROR) gles_set_error(ctx, error.code, error.message);
}

// A float that stands for an enum is truncated.
void set_float_parameter(gles_context& ctx, GLuint name, GLenum pname, const GLfloat* values, bool is_vector) {
  bool takes_floats = pname == GL_TEXTURE_MIN_LOD || pname == GL_TEXTURE_MAX_LOD ||
                      pname == GL_TEXTURE_MAX_ANISOTROPY_EXT || pname == GL_TEXTURE_BORDER_COLOR;
  // 9729.7 becomes 9729, GL_LINEAR. A null pointer is not read and goes on as null, for
  // set_parameter to report.
  GLfloat truncated = values ? std::trunc(*values) : 0;
  set_parameter(ctx, name, pname, {takes_floats || !values ? values : &truncated, ValueType::Float, is_vector});
}

void get_parameter(gles_context& ctx, GLuint name, GLenum pname, void* out, ValueType type) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_context_sampler* sampler = gles_sampler_get(ctx, name);
  // The record's own params are read without the mutex, because gles_sampler_get has brought them
  // up to date and other contexts write to the object, not to this record.
  if (sampler && !gles_sampler_params_get(sampler->params, pname, out, type))
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
}

}  // namespace

void gles_sampler::destroy() { gles_sampler_destroy(this); }
void gles_context_sampler::destroy() { gles_context_sampler_destroy(this); }

Result gles_share_group_samplers_init(gles_context& ctx, gles_share_group& group) {
  return gles_ns_init_pooled(ctx, group.samplers, group.sampler_pool, sizeof(gles_sampler));
}

void gles_share_group_samplers_term(gles_share_group& group) {
  gles_ns_term_pooled(group.samplers, group.sampler_pool);
}

Result gles_sampler_module_init(gles_context& ctx) {
  // The smart pointer frees the state if the pool cannot be set up; ctx.samplers is assigned last,
  // so it does not point at a half-made state.
  cmem_ptr<gles_sampler_state> state(cmem_new<gles_sampler_state>(ctx.heap));
  if (!state) return Result::OutOfMemory;
  TRY(cmem_pool_init(state->records, ctx.device, sizeof(gles_context_sampler), {MemChannel::GlesHost}));
  gles_ns_cache_reset(state->cache, ctx, ctx.share_group->samplers, gles_context_sampler_create);
  ctx.samplers = state.release();
  return Result::Ok;
}

void gles_sampler_module_term(gles_context& ctx) {
  // The cache goes first: its release hook walks the bound array in ctx.samplers, which the delete
  // frees.
  gles_ns_cache_term(ctx.samplers->cache, gles_sampler_release_context);
  cmem_delete(ctx.samplers);
}

// The caller holds the object's mutex. Parameters, descriptor and version are taken over together,
// and the units of this context that use the record get the new descriptor.
void gles_context_sampler_refresh_locked(gles_context_sampler& sampler) {
  sampler.params = object_of(sampler).params;
  sampler.descriptor = gles_sampler_state_init_descriptor(sampler.params);
  sampler.version_seen = sampler.object->version;
  std::array<RefPtr<gles_context_sampler>, gles_limits::kTextureUnits>& bound = sampler.owner.samplers->bound;
  for (unsigned unit = 0; unit < bound.size(); ++unit) {
    if (bound[unit].get() == &sampler) gles_sampler_resend_descriptors(sampler.owner, unit);
  }
}

void gles_context_sampler_refresh(gles_context_sampler& sampler) {
  // Tested before the mutex, so a record that is current takes no lock.
  if (!sampler.is_stale()) return;
  std::scoped_lock lock(sampler.object->mutex);
  gles_context_sampler_refresh_locked(sampler);
}

void gles_gen_samplers(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.share_group->samplers, count, names);
}

void gles_delete_samplers(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_ns_cache_delete(ctx.samplers->cache, name, gles_context_sampler_unbind_and_resend);
  }
}

GLboolean gles_is_sampler(gles_context& ctx, GLuint name) {
  // The name is checked first because gles_sampler_get would raise an error for an unknown one,
  // and glIsSampler has to answer false without an error. A generated name gets its object here
  // and so counts as a sampler.
  return gles_ns_has_name(ctx.share_group->samplers, name) && gles_sampler_get(ctx, name);
}

void gles_bind_sampler(gles_context& ctx, GLuint unit, GLuint name) {
  if (unit >= gles_limits::kTextureUnits) return gles_set_error(ctx, GL_INVALID_VALUE, Message::TextureUnitOutOfRange);
  RefPtr<gles_context_sampler>& bound = ctx.samplers->bound[unit];
  // Name 0 unbinds. A failed lookup has already raised its error and leaves the unit as it was.
  gles_context_sampler* sampler = name == 0 ? nullptr : gles_sampler_get(ctx, name);
  if (name != 0 && !sampler) return;
  if (bound.get() == sampler) return;
  bound = RefPtr(sampler);
  gles_sampler_resend_descriptors(ctx, unit);
}

// Integers need no truncation and go straight to set_parameter; the float calls pass through
// set_float_parameter first.
void gles_sampler_parameteri(gles_context& ctx, GLuint sampler, GLenum pname, GLint value) {
  set_parameter(ctx, sampler, pname, {&value, ValueType::Int, false});
}

void gles_sampler_parameterf(gles_context& ctx, GLuint sampler, GLenum pname, GLfloat value) {
  set_float_parameter(ctx, sampler, pname, &value, false);
}

void gles_sampler_parameteriv(gles_context& ctx, GLuint sampler, GLenum pname, const GLint* values) {
  set_parameter(ctx, sampler, pname, {values, ValueType::Int});
}

void gles_sampler_parameterfv(gles_context& ctx, GLuint sampler, GLenum pname, const GLfloat* values) {
  set_float_parameter(ctx, sampler, pname, values, true);
}

void gles_sampler_parameter_iiv(gles_context& ctx, GLuint sampler, GLenum pname, const GLint* values) {
  set_parameter(ctx, sampler, pname, {values, ValueType::PureInteger});
}

void gles_sampler_parameter_iuiv(gles_context& ctx, GLuint sampler, GLenum pname, const GLuint* values) {
  set_parameter(ctx, sampler, pname, {values, ValueType::PureUnsigned});
}

void gles_get_sampler_parameteriv(gles_context& ctx, GLuint sampler, GLenum pname, GLint* out) {
  get_parameter(ctx, sampler, pname, out, ValueType::Int);
}

void gles_get_sampler_parameterfv(gles_context& ctx, GLuint sampler, GLenum pname, GLfloat* out) {
  get_parameter(ctx, sampler, pname, out, ValueType::Float);
}

void gles_get_sampler_parameter_iiv(gles_context& ctx, GLuint sampler, GLenum pname, GLint* out) {
  get_parameter(ctx, sampler, pname, out, ValueType::PureInteger);
}

void gles_get_sampler_parameter_iuiv(gles_context& ctx, GLuint sampler, GLenum pname, GLuint* out) {
  get_parameter(ctx, sampler, pname, out, ValueType::PureUnsigned);
}

}  // namespace quor
