// glGenerateMipmap: the GPU filters each level from the one before.

#include <string>

#include "gles/texture/mipmap.h"

#include "cpom/program_instance.h"
#include "gles/context/internal_programs.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// An even side needs one linear tap; an odd one two, `params` to either side. Two slices are always averaged by hand.
constexpr std::string_view kFilterSource = R"(
precision PRECISION float;
uniform highp vec2 params;
in highp vec4 position;
out vec4 color;
#if VOLUME
uniform PRECISION sampler3D source;
vec4 tap(highp vec2 at) {
  return mix(textureLod(source, vec3(at, position.z), 0.0), textureLod(source, vec3(at, position.w), 0.0), 0.5);
}
#else
uniform PRECISION sampler2D source;
vec4 tap(highp vec2 at) { return textureLod(source, at, 0.0); }
#endif
vec4 row(highp float t) {
#if ODD_WIDTH
  return mix(tap(vec2(position.x - params.x, t)), tap(vec2(position.x + params.x, t)), 0.5);
#else
  return tap(vec2(position.x, t));
#endif
}
void main() {
#if ODD_HEIGHT
  color = mix(row(position.y - params.y), row(position.y + params.y), 0.5);
#else
  color = row(position.y);
#endif
}
)";

// The texts are built once, on the first call, and the array is never freed, so a returned view
// stays valid until the process ends.
std::string_view filter_source(unsigned slot) {
  static const auto& sources = *new std::array<std::string, kMipmapSlotCount>([] {
    std::array<std::string, kMipmapSlotCount> texts;
    for (unsigned index = 0; index < kMipmapSlotCount; ++index) {
      // A flag is defined as 0 rather than left out, because GLSL ES does not let #if test an
      // undefined name. Slot 5, for example, gets ODD_WIDTH 1, ODD_HEIGHT 0, VOLUME 0 and highp.
      auto define = [&](const char* name, unsigned bit) {
        return std::string("#define ") + name + (index & bit ? " 1\n" : " 0\n");
      };
      // The version directive has to come first in a GLSL ES 3.00 shader. The line break that
      // opens kFilterSource ends the PRECISION define.
      texts[index] = "#version 300 es\n" + define("ODD_WIDTH", kMipmapOddWidth) +
                     define("ODD_HEIGHT", kMipmapOddHeight) + define("VOLUME", kMipmapVolume) + "#define PRECISION " +
                     (index & kMipmapHighPrecision ? "highp" : "mediump") + std::string(kFilterSource);
    }
    return texts;
  }());
  return sources[slot];
}

gles_mipmap_programs_ptr gles_mipmap_programs_create(gles_context& ctx) {
  cframe_mipmap_ptr generator = cframe_mipmap_init(ctx.device, ctx.options.priority);
  if (!generator) return nullptr;
  return gles_mipmap_programs_ptr(cmem_new<gles_mipmap_programs>(ctx.heap, ctx, std::move(generator)));
}

// Null after raising an error.
gles_program_state* gles_mipmap_program(gles_mipmap_programs& record, unsigned slot) {
  // A reference into the table, so the assignment below fills the slot; after a failure it stays
  // null and the next use tries again.
  gles_program_state*& program = record.programs[slot];
  if (program) return program;
  program = gles_internal_program_get(record.context, ProgramStage::Fragment, filter_source(slot));
  if (program) {
    const gles_program_instance& instance = *program->instances[ProgramStage::Fragment];
    // A program for two even sides never reads params, so the lookup may find nothing. The null
    // kept here tells add_layer to skip the upload.
    record.params[slot] = gles_program_find_symbol(instance.program->interface.default_uniforms, "params");
  }
  return program;
}

// The slot follows from the level that is read, so it can change along a chain: a width of 20
// gives 10, 5, 2 and 1, and only the step from 5 is odd. A 5x4 volume with 8-bit red gets 1 + 8 =
// 9.
unsigned gles_mipmap_slot(const gles_image_spec& source, bool is_volume) {
  constexpr unsigned kMediumPrecisionBits = 16;
  // A side of 1 stays 1 in the next level, so one tap at its centre is enough although 1 is odd.
  auto is_odd = [](uint32_t side) { return side > 1 && side % 2 == 1; };
  bool is_wide = gles_format_component_bits(source.format, FormatComponent::Red) > kMediumPrecisionBits;
  return (is_odd(source.size.width) ? kMipmapOddWidth : 0) | (is_odd(source.size.height) ? kMipmapOddHeight : 0) |
         (is_wide ? kMipmapHighPrecision : 0) | (is_volume ? kMipmapVolume : 0);
}

// Distance of the two taps from the centre of the target texel, in texture coordinates. From 3 to
// 1 it is (1 - 1/9) / 4 = 2/9, or 2/3 of a source texel: the linear taps at 0.833 and 2.167 then
// weigh the three texels by one third each. For a source side of 1 it is 0.
float tap_offset(double source_side, double side) { return (1 - 1 / (source_side * source_side)) / (4 * side); }

Result add_layer(gles_context_texture& texture, gles_mipmap_programs& record, uint32_t layer, uint32_t base,
                 uint32_t last) {
  cframe_mipmap& generator = *record.generator;
  gles_image_holder* source = texture.stored_image(base, layer);
  if (!source) return Result::OutOfMemory;
  // The base is read by this batch without being written by it first, so its earlier work becomes
  // a dependency and the generator is given the object to keep.
  RefPtr<cobj_surface_instance> base_instance = cobj_surface_get_image(*source->surface);
  TRY(cframe_mipmap_depend_on_source(generator, source->deps()));
  cframe_kept_object kept[] = {base_instance};
  TRY(cframe_mipmap_keep_objects(generator, kept));

  cframe_mipmap_level job = {.source = base_instance.get(),
                             .is_3d = texture.target == SamplerTarget::Texture3D,
                             .skip_srgb = texture.params.sampler.srgb_decode == GL_SKIP_DECODE_EXT};
  for (uint32_t level = base + 1; level <= last; ++level) {
    gles_image_holder* image = texture.stored_image(level, layer);
    const unsigned slot = gles_mipmap_slot(*source, job.is_3d);
    job.program = gles_mipmap_program(record, slot);
    if (!image || !job.program) return Result::OutOfMemory;
    // The offsets depend on both sizes, so two levels that share a program still need their own
    // upload.
    const float params[] = {tap_offset(source->size.width, image->size.width),
                            tap_offset(source->size.height, image->size.height)};
    if (record.params[slot])
      gles_program_state_upload_uniform(*job.program->instances[ProgramStage::Fragment], *record.params[slot], params);
    TRY(cframe_mipmap_prepare_destination(generator, *image->surface, image->deps(), job.destination));
    // A 2D image has depth 1 and gets one job; an 8x8x4 volume gets two for its 4x4x2 level.
    for (job.slice = 0; job.slice < image->size.depth; ++job.slice) TRY(cframe_mipmap_add_level(generator, job));
    // Both forms of the source move on together: job.source is what the GPU samples, source is
    // what the next slot and offsets are computed from.
    job.source = job.destination;
    source = image;
  }
  return Result::Ok;
}

Result run_batch(gles_context_texture& texture, gles_mipmap_programs& record, uint32_t base, uint32_t last) {
  gles_context& ctx = texture.owner;
  cframe_mipmap& generator = *record.generator;
  TRY(gles_mipmap_add_transfer_dependency(ctx, generator));
  TRY(cframe_mipmap_begin(generator));
  for (uint32_t layer = 0; layer < texture.layer_count(base); ++layer)
    TRY(add_layer(texture, record, layer, base, last));
  RefPtr<cmar_event> done;
  TRY(cframe_mipmap_submit(generator, &done));
  if (!done) return Result::Ok;
  // The context learns from its list of unfinished work how the batch ended; glFinish waits for it here.
  TRY(gles_track_buffer(ctx, *done));
  // Counted before the callback is registered, because the callback may run on another thread at
  // once and its ended() must find the batch counted. If registration fails, the count is taken
  // back by hand. On success leak() hands the event reference over to the callback, which releases
  // it.
  record.in_flight.started();
  if (Result added = cmar_event_add_callback(*done, gles_mipmap_job_done, &record); failed(added)) {
    record.in_flight.ended();
    return added;
  }
  (void)done.leak();
  return Result::Ok;
}

// Gives the levels above the base the format and sizes that a chain needs; a 5x4 base is followed
// by 2x2 and 1x1. The base keeps its image.
Result define_chain(gles_context_texture& texture, uint32_t base, uint32_t last) {
  if (texture.egl_use != EglUse::None) TRY(gles_texture_orphan_egl_images(texture, nullptr));
  gles_image_spec shape = {.format = texture.image(base)->format, .size = texture.image(base)->size};
  uint32_t layers = texture.layer_count(base);
  return gles_texture_change(texture, [&](gles_texture& object) {
    ++object.image_version;
    for (uint32_t level = base + 1; level <= last; ++level) {
      shape.size = gles_next_level_size(shape.size);
      TRY(object.levels[level].resize(layers));
      TRY(gles_texture_define_layers(texture.owner, object, level, 0, layers, shape));
    }
    return Result::Ok;
  });
}

// For a texture whose base level has pixels.
Result gles_generate_mipmap_gpu(gles_context_texture& texture) {
  gles_context& ctx = texture.owner;
  auto [base, highest] = gles_texture_level_range(texture);
  // A 16x16 base at level 0 has 5 levels, so last is 4, or 2 if the range ends at 2. A 1x1 base
  // gives last == base and nothing to do.
  uint32_t last = std::min(highest, base + cobj_extent_mip_levels(texture.image(base)->size) - 1);
  if (last <= base) return Result::Ok;
  TRY(gles_image_flush_if_attached(texture));
  if (gles_texture_completeness(texture) != Completeness::Mipmaps) TRY(define_chain(texture, base, last));
  gles_mipmap_programs_ptr& record = ctx.textures->mipmap;
  if (!record) record = gles_mipmap_programs_create(ctx);
  if (!record) return Result::OutOfMemory;
  Result result = run_batch(texture, *record, base, last);
  // The generator outlives the call, so a batch that stopped halfway must not stay in it for the
  // next one.
  if (failed(result)) cframe_mipmap_reset(*record->generator);
  return result;
}

}  // namespace

void gles_mipmap_wait_idle(gles_mipmap_programs& record) { record.in_flight.wait_idle(); }

void gles_mipmap_job_done(cmar_event* event, EventStatus, void* record) {
  // After ended() a thread in gles_mipmap_programs_destroy may stop waiting and free the record,
  // so nothing below may touch it.
  static_cast<gles_mipmap_programs*>(record)->in_flight.ended();
  ref_release(event);
}

// The callbacks of the batches still on the GPU write into the record.
void gles_mipmap_programs_destroy(gles_mipmap_programs* record) {
  if (!record) return;
  gles_mipmap_wait_idle(*record);
  cmem_delete(record);
}

void gles_textures_finish_hook(gles_context& ctx) {
  gles_mipmap_programs* record = ctx.textures ? ctx.textures->mipmap.get() : nullptr;
  if (record) gles_mipmap_wait_idle(*record);
}

void gles_generate_mipmap(gles_context& ctx, GLenum target) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, target, TargetUse::Mipmaps);
  if (!address) return;
  gles_context_texture& texture = gles_bound_texture(ctx, address->target);
  if (gles_fb_allows_redefinition(texture)) gles_generate_mipmap_object(texture);
}

void gles_generate_mipmap_object(gles_context_texture& texture) {
  // The sync comes first because the checks read the context's copy of the texture. If either
  // returns false, nothing is generated.
  if (gles_texture_sync_if_stale(texture) && gles_texture_prepare_mipmap_generation(texture))
    gles_check(texture.owner, gles_generate_mipmap_gpu(texture));
}

// False means that there is nothing to generate, either after an error was raised or, without an
// error, because the base level is defined but has no surface. True gives gles_generate_mipmap_gpu
// the pixels it relies on.
bool gles_texture_prepare_mipmap_generation(const gles_context_texture& texture) {
  auto refuse = [&](Message message) { return gles_refuse(texture.owner, GL_INVALID_OPERATION, message); };
  uint32_t base = gles_texture_level_range(texture)[0];
  const gles_image_holder* image = texture.image(base);
  if (!image) return refuse(Message::BadLevel);
  if (gles_texture_traits(texture.target).shape.cube && !gles_texture_level_matches(texture, base, image->size))
    return refuse(Message::NotCubeComplete);
  if (!image->format.has(FormatFlag::Mipmaps)) return refuse(Message::NoMipmapsForFormat);
  return image->surface != nullptr;
}

// A cube map waits until it has all its faces.
Result gles_texture_generate_mipmap_hook(gles_context_texture& texture, uint32_t level) {
  // Changes to levels above 0 do not set off a generation. A condition that is not met is no error
  // here, unlike in glGenerateMipmap.
  if (!texture.params.generates_mipmaps || level != 0 || gles_texture_completeness(texture) == Completeness::Incomplete)
    return Result::Ok;
  return texture.view.format.has(FormatFlag::Mipmaps) ? gles_generate_mipmap_gpu(texture) : Result::Ok;
}

}  // namespace quor
