// The depth and stencil tests, multisampling and polygon offset: their setters, and the packing of all of them.
#include "cpom/draw_state.h"
#include "gles/context/state/state.h"

namespace quor {
namespace {

using gpu::CompareFunction;
using gpu::RendererState;

// In the order of gpu::StencilOp.
constexpr GLenum kStencilOps[] = {GL_KEEP,      GL_REPLACE,   GL_ZERO, GL_INVERT,
                                  GL_INCR_WRAP, GL_DECR_WRAP, GL_INCR, GL_DECR};

// A sample is covered when the coverage value, in 64ths, reaches its threshold.
constexpr float kCoverageSteps = 64;
constexpr uint8_t kThresholds1[] = {32};
// The place in the table is the sample's bit. A coverage value of 0.5 is 32 steps, which reaches 8
// and 24 but not 40 or 56, so bits 0 and 3 are set and the mask is 9.
constexpr uint8_t kThresholds4[] = {8, 40, 56, 24};
constexpr uint8_t kThresholds8[] = {4, 12, 20, 28, 36, 44, 52, 60};
constexpr uint8_t kThresholds16[] = {2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62};
// Searched by length: the table with as many thresholds as the target has samples is the one that
// applies.
constexpr std::span<const uint8_t> kCoverageThresholds[] = {kThresholds1, kThresholds4, kThresholds8, kThresholds16};

// The value lies between 0 and 1, as the setter clamps it. At 0 no threshold is reached and at 1,
// which is 64 steps, all are.
uint16_t coverage_mask(const gles_fixed_state& state) {
  uint16_t mask = 0;
  for (std::span<const uint8_t> thresholds : kCoverageThresholds) {
    if (thresholds.size() != state.target.samples) continue;
    for (unsigned i = 0; i < thresholds.size(); ++i)
      mask |= (state.coverage_value * kCoverageSteps >= thresholds[i]) << i;
  }
  // The inversion also sets the bits above the sample count. With 8 samples and a value of 0.25,
  // 16 steps reach 4 and 12, giving 0x0003, or 0xFFFC when inverted.
  return state.coverage_invert ? ~mask : mask;
}

// Starts with all samples and lets each enabled capability take some away, so coverage value and
// sample mask combine by AND. Without samples or with multisampling disabled, neither has an
// effect.
uint16_t covered_samples(const gles_context& ctx) {
  const gles_fixed_state& state = *ctx.state;
  uint16_t mask = RendererState::kAllSamples;
  if (state.target.samples == 0 || !ctx.is_enabled(Capability::Multisample)) return mask;
  if (ctx.is_enabled(Capability::SampleCoverage)) mask &= coverage_mask(state);
  if (ctx.is_enabled(Capability::SampleMask)) mask &= state.sample_mask;
  // With one sample only bit 0 counts, and it decides for the whole record field: a mask of 0xFFFE
  // covers nothing, 0x0001 everything.
  if (state.target.samples == 1) return mask & 1 ? RendererState::kAllSamples : 0;
  return mask;
}

void pack_multisampling(gles_context& ctx) {
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
  gles_fixed_state& state = *ctx.state;
  bool multisampled = state.target.samples > 1 && ctx.is_enabled(Capability::Multisample);
  // Shading per sample is forced only when more than one sample needs its own run. With 4 samples
  // a minimum of 0.25 gives 1 and does not force it; 0.5 gives 2 and does.
  bool forced = ctx.is_enabled(Capability::SampleShading) && state.target.samples * state.min_sample_shading > 1;
  bool fetches_samples = state.program_fetches_framebuffer && ctx.is_enabled(Capability::FetchPerSample);
  state.fragment.set(RendererState::kMultisample, multisampled);
  state.fragment.set(RendererState::kSingleSampledLines, !multisampled);
  // Three causes are enough on their own: the application's minimum, a program that fetches the
  // framebuffer while FetchPerSample is enabled, or a program that runs per sample anyway. None
  // counts without multisampling.
  state.fragment.set(RendererState::kPerSampleShading,
                     multisampled && (forced || fetches_samples || state.program_runs_per_sample));
  state.fragment.set(RendererState::kAlphaToCoverage,
                     multisampled && ctx.is_enabled(Capability::SampleAlphaToCoverage));
  // The mask depends on the sample count and the Multisample capability as well, so it is brought
  // up to date along with them.
  gles_update_coverage_mask(ctx);
}

// The factor goes to the record as it stands; the units wait for the depth buffer's size.
void pack_polygon_offset_values(gles_context& ctx) {
  gles_fixed_state& state = *ctx.state;
  // Compared before the record is overwritten, as the old factor is gone afterwards.
  bool changed = state.fragment.get(RendererState::kDepthBiasFactor) != state.offset_factor;
  state.fragment.set(RendererState::kDepthBiasFactor, state.offset_factor);
  // The call has to run whether or not the factor changed, because it also stores the units; a
  // short-circuiting "or" would skip it.
  changed |= gles_apply_polygon_offset_units(state.fragment, state.offset_units, state.target.depth_bits);
  gles_draw_state_touch_fragment_state(ctx.state->fragment, changed);
}

void set_buffers(BufferMask& mask, BufferMask buffers, bool set) { mask = set ? mask | buffers : mask & ~buffers; }

// Holds what the test compares and what it does with the result. The write mask is not part of
// this word; gles_set_stencil_test_bit stores it in fields of its own.
gpu::StencilFace pack_face(const gles_stencil_face& face) {
  using Word = gpu::StencilFace;
  Word word = Word()
                  .set(Word::kReference, face.reference)
                  .set(Word::kValueMask, face.value_mask)
                  .set(Word::kFunction, face.function);
  return word.set(Word::kStencilFail, face.stencil_fail)
      .set(Word::kDepthFail, face.depth_fail)
      .set(Word::kDepthPass, face.depth_pass);
}

bool check_face(gles_context& ctx, GLenum face) {
  return face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK ||
         gles_refuse(ctx, GL_INVALID_ENUM, Message::BadFace);
}

// Expects a face that check_face has accepted. GL_FRONT_AND_BACK differs from both names compared
// here, so it changes both sides. The packing follows once, after both changes.
template <typename Change>
void change_faces(gles_context& ctx, GLenum face, Change change) {
  if (face != GL_BACK) change(ctx.state->front_stencil);
  if (face != GL_FRONT) change(ctx.state->back_stencil);
  gles_set_stencil_test_bit(ctx);
}

// As with the blend equations, the index in the table is the enum's value, and the output is
// meaningful only when the result is true.
bool parse_stencil_op(gles_context& ctx, GLenum name, Message refusal, gpu::StencilOp& operation) {
  auto found = std::ranges::find(kStencilOps, name);
  operation = static_cast<gpu::StencilOp>(found - kStencilOps);
  return found != std::end(kStencilOps) || gles_refuse(ctx, GL_INVALID_ENUM, refusal);
}

}  // namespace

bool gles_depth_test_reads(const gles_context& ctx) {
  const CompareFunction function = ctx.state->depth_function;
  // These two functions give the same answer whatever depth is stored.
  return function != CompareFunction::Always && function != CompareFunction::Never;
}

bool gles_stencil_test_reads(const gles_fixed_state& state) {
  const std::array faces = {&state.front_stencil, &state.back_stencil};
  const auto masks = [](const gles_stencil_face* face) {
    return (face->value_mask & gpu::StencilFace::kValueMask.max()) != 0;
  };
  const auto function_is_not = [&faces](CompareFunction function) {
    return std::ranges::any_of(faces, [function](const gles_stencil_face* face) { return face->function != function; });
  };
  return std::ranges::any_of(faces, masks) ||
         (function_is_not(CompareFunction::Always) && function_is_not(CompareFunction::Never));
}

bool gles_stencil_test_reads_current(const gles_context& ctx) { return gles_stencil_test_reads(*ctx.state); }

// The depth mask is left out on purpose of this answer: gles_apply_depth_test_enable also uses it
// to decide whether the test runs, which a masked buffer does not prevent.
bool gles_depth_writes_possible(const gles_context& ctx) {
  return ctx.state->target.depth_bits > 0 && ctx.is_enabled(Capability::DepthTest);
}

bool gles_stencil_writes_possible(const gles_context& ctx) {
  return ctx.state->target.stencil_bits > 0 && ctx.is_enabled(Capability::StencilTest);
}

void gles_set_depth_write_bit(gles_context& ctx) {
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
  gles_fixed_state& state = *ctx.state;
  bool writes = gles_depth_writes_possible(ctx) && state.depth_mask;
  state.fragment.set(RendererState::kDepthWrite, writes);
  set_buffers(state.draw_write_mask, kDepthBuffer, writes);
  // A clear obeys the depth mask but not the depth test, so with the test disabled depth can still
  // be cleared while draws no longer write it.
  set_buffers(state.clear_mask, kDepthBuffer, state.target.depth_bits > 0 && state.depth_mask);
}

void gles_apply_depth_test_enable(gles_context& ctx) {
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
  gles_fixed_state& state = *ctx.state;
  bool tests = gles_depth_writes_possible(ctx);
  // Without a depth buffer or with the test disabled, Always lets every fragment pass. The
  // application's function stays in depth_function, so enabling the test again restores it.
  state.fragment.set(RendererState::kDepthFunction, tests ? state.depth_function : CompareFunction::Always);
  set_buffers(state.draw_read_mask, kDepthBuffer, tests && gles_depth_test_reads(ctx));
  // Whether draws write depth depends on the same capability and buffer size, so the write bit
  // follows the test.
  gles_set_depth_write_bit(ctx);
}

void gles_set_stencil_test_bit(gles_context& ctx) {
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
  gles_fixed_state& state = *ctx.state;
  bool tests = gles_stencil_writes_possible(ctx);
  state.fragment.set(RendererState::kStencilTest, tests);
  // The flag selects the side: false packs the front face, true the back.
  state.fragment.set_stencil(false, pack_face(state.front_stencil)).set_stencil(true, pack_face(state.back_stencil));
  state.fragment.set(RendererState::kFrontStencilWriteMask, state.front_stencil.write_mask);
  state.fragment.set(RendererState::kBackStencilWriteMask, state.back_stencil.write_mask);
  state.clear_mask &= ~kStencilBuffer;
  // GL clears stencil through the front face's write mask alone, so the back mask has no part
  // here. The old planes were removed just above, since a narrower mask must not leave any behind.
  if (state.target.stencil_bits > 0) state.clear_mask |= kStencilPlanes.encode(state.front_stencil.write_mask);
  state.draw_write_mask &= ~kStencilBuffer;
  if (tests) {
    // A draw may hold triangles of both facings, so it may write any plane that either mask lets
    // through. Front 0x0F and back 0xF0 together give 0xFF.
    state.draw_write_mask |= kStencilPlanes.encode(state.front_stencil.write_mask | state.back_stencil.write_mask);
  }
  // An operation that increments or inverts needs the stored value too, but only where it writes, and the draw reads
  // whatever it writes.
  set_buffers(state.draw_read_mask, kStencilBuffer, tests && gles_stencil_test_reads_current(ctx));
}

bool gles_apply_polygon_offset_units(RendererState& record, float units, unsigned depth_bits) {
  constexpr unsigned kWideDepthBits = 24;
  // One unit is less than a float's step in the upper half of a wide depth buffer's range.
  bool widened = depth_bits >= kWideDepthBits && units != 0;
  // Moves the units one further from zero, keeping the sign: 1 becomes 2 and -2 becomes -3. Zero
  // units stay zero, so no offset appears where none was asked for.
  float packed = widened ? float(double(units) + std::copysign(1.0, double(units))) : units;
  // Compares the packed value, not the caller's, so a changed depth size is noticed even when the
  // units are the same. The result tells the caller whether the record changed.
  if (record.get(RendererState::kDepthBiasUnits) == packed) return false;
  record.set(RendererState::kDepthBiasUnits, packed);
  return true;
}

void gles_apply_polygon_offset_enable(gles_context& ctx) {
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
  const gles_fixed_state& state = *ctx.state;
  // GL's fill offset applies to triangles only, so the result also depends on the primitive class
  // and has to be worked out again when that changes.
  bool enabled = ctx.is_enabled(Capability::PolygonOffsetFill) && state.primitive_class == PrimitiveClass::Triangles;
  ctx.state->fragment.set(RendererState::kFrontDepthBias, enabled).set(RendererState::kBackDepthBias, enabled);
}

void gles_update_coverage_mask(gles_context& ctx) {
  RendererState& fragment = ctx.state->fragment;
  uint16_t mask = covered_samples(ctx);
  // Different settings can lead to the same mask; the record is then left alone and not touched.
  if (fragment.get(RendererState::kSampleMask) == mask) return;
  fragment.set(RendererState::kSampleMask, mask);
  gles_draw_state_touch_fragment_state(ctx.state->fragment);
}

GLenum gles_get_depth_func(const gles_context& ctx) { return gles_compare_func_enum(ctx.state->depth_function); }

namespace {
const gles_stencil_face& stencil_face(const gles_context& ctx, StencilSide side) {
  return side == StencilSide::Back ? ctx.state->back_stencil : ctx.state->front_stencil;
}
}  // namespace

GLenum gles_get_stencil_func(const gles_context& ctx, StencilSide side) {
  return gles_compare_func_enum(stencil_face(ctx, side).function);
}
GLenum gles_get_stencil_fail_op(const gles_context& ctx, StencilSide side) {
  return gles_stencil_op_enum(stencil_face(ctx, side).stencil_fail);
}
GLenum gles_get_stencil_depth_fail_op(const gles_context& ctx, StencilSide side) {
  return gles_stencil_op_enum(stencil_face(ctx, side).depth_fail);
}
GLenum gles_get_stencil_depth_pass_op(const gles_context& ctx, StencilSide side) {
  return gles_stencil_op_enum(stencil_face(ctx, side).depth_pass);
}

// Rebuilds everything derived from the fixed state. The three buffer masks are assigned afresh
// first, because the depth and stencil steps only add or remove their own bits; run earlier, their
// bits would be lost.
void gles_pack_fragment_state(gles_context& ctx) {
  gles_fixed_state& state = *ctx.state;
  BufferMask colors = 0;
  for (unsigned target = 0; target < state.blend.size(); ++target)
    colors |= color_channels(target).encode(state.blend[target].write_mask);
  state.draw_write_mask = colors;
  state.draw_read_mask = kColorBuffers;
  // Dithering matters to clears as well, so its flag travels in the clear mask beside the colour
  // channels.
  state.clear_mask = colors | (ctx.is_enabled(Capability::Dither) ? kClearUnquantized : 0);
  gles_apply_depth_test_enable(ctx);
  gles_set_stencil_test_bit(ctx);
  pack_multisampling(ctx);
  gles_apply_polygon_offset_enable(ctx);
  pack_polygon_offset_values(ctx);
}

GLfloat gles_get_polygon_offset_factor(const gles_context& ctx) { return ctx.state->offset_factor; }
GLfloat gles_get_polygon_offset_units(const gles_context& ctx) { return ctx.state->offset_units; }

void gles_update_sample_shading(gles_context& ctx, bool per_sample, bool fetches_framebuffer) {
  gles_fixed_state& state = *ctx.state;
  // Both facts about the program feed only the packing of multisampling, so an unchanged pair
  // needs no work.
  if (state.program_runs_per_sample == per_sample && state.program_fetches_framebuffer == fetches_framebuffer) return;
  state.program_runs_per_sample = per_sample;
  state.program_fetches_framebuffer = fetches_framebuffer;
  pack_multisampling(ctx);
}

// The reverse of parse_stencil_op, which is why the table has to keep the enum's order.
GLenum gles_stencil_op_enum(gpu::StencilOp operation) { return kStencilOps[to_underlying(operation)]; }

void gles_depth_func(gles_context& ctx, GLenum func) {
  std::optional<CompareFunction> function = gles_parse_compare_func(func);
  if (!function) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFunc);
  ctx.state->depth_function = *function;
  // The function affects the record, the read mask and, through the same call, the write bit.
  gles_apply_depth_test_enable(ctx);
}

void gles_depth_mask(gles_context& ctx, GLboolean flag) {
  ctx.state->depth_mask = flag;
  gles_set_depth_write_bit(ctx);
}

void gles_stencil_func_separate(gles_context& ctx, GLenum face, GLenum func, GLint reference, GLuint mask) {
  // The face is checked before the function, so a call with both wrong reports the face. Nothing
  // is stored until both are accepted.
  if (!check_face(ctx, face)) return;
  std::optional<CompareFunction> function = gles_parse_compare_func(func);
  if (!function) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFunc);
  change_faces(ctx, face, [&](gles_stencil_face& stencil) {
    stencil.function = *function;
    // Clamped as a signed number before it is stored: -1 becomes 0, and anything above the largest
    // stencil value becomes that value.
    stencil.reference = std::clamp<GLint>(reference, 0, kStencilPlanes.max());
    stencil.value_mask = mask;
  });
}

void gles_stencil_mask_separate(gles_context& ctx, GLenum face, GLuint mask) {
  if (check_face(ctx, face)) change_faces(ctx, face, [&](gles_stencil_face& stencil) { stencil.write_mask = mask; });
}

void gles_stencil_op_separate(gles_context& ctx, GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass) {
  gpu::StencilOp stencil_fail, depth_fail, depth_pass;
  // All three operations are parsed before either face changes, so one bad name leaves the others
  // unstored. The first bad one, from left to right, is reported.
  if (!check_face(ctx, face) || !parse_stencil_op(ctx, sfail, Message::BadStencilFail, stencil_fail) ||
      !parse_stencil_op(ctx, dpfail, Message::BadDepthFail, depth_fail) ||
      !parse_stencil_op(ctx, dppass, Message::BadDepthPass, depth_pass)) {
    return;
  }
  change_faces(ctx, face, [&](gles_stencil_face& stencil) {
    stencil.stencil_fail = stencil_fail;
    stencil.depth_fail = depth_fail;
    stencil.depth_pass = depth_pass;
  });
}

void gles_stencil_func(gles_context& ctx, GLenum func, GLint reference, GLuint mask) {
  gles_stencil_func_separate(ctx, GL_FRONT_AND_BACK, func, reference, mask);
}

void gles_stencil_mask(gles_context& ctx, GLuint mask) { gles_stencil_mask_separate(ctx, GL_FRONT_AND_BACK, mask); }

void gles_stencil_op(gles_context& ctx, GLenum sfail, GLenum dpfail, GLenum dppass) {
  gles_stencil_op_separate(ctx, GL_FRONT_AND_BACK, sfail, dpfail, dppass);
}

void gles_polygon_offset(gles_context& ctx, GLfloat factor, GLfloat units) {
  ctx.state->offset_factor = factor;
  // Kept as the application gave them, so that the getters return its own numbers; only the record
  // holds the widened units.
  ctx.state->offset_units = units;
  pack_polygon_offset_values(ctx);
}

void gles_sample_coverage(gles_context& ctx, GLfloat value, GLboolean invert) {
  // Clamping keeps the product with kCoverageSteps between 0 and 64, the range in which the
  // thresholds lie.
  ctx.state->coverage_value = gles_clamp_to_unit(value);
  ctx.state->coverage_invert = invert;
  gles_update_coverage_mask(ctx);
}

// Sets all bits, so that enabling SampleMask takes no sample away until the application gives a
// mask. The record is not updated here.
void gles_sample_mask_default_init(gles_context& ctx) { ctx.state->sample_mask = ~GLbitfield{0}; }

void gles_sample_maski(gles_context& ctx, GLuint word, GLbitfield mask) {
  // One word of 32 bits is more than the 16 samples of the largest threshold table need, so word 0
  // is the only one accepted.
  if (word != 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  ctx.state->sample_mask = mask;
  gles_update_coverage_mask(ctx);
}

void gles_min_sample_shading(gles_context& ctx, GLfloat value) {
  // Together with the sample count this decides in pack_multisampling whether shading per sample
  // is forced. The status flag records the change apart from the packed state.
  ctx.state->min_sample_shading = gles_clamp_to_unit(value);
  ctx.status.set(DrawStatus::SampleShadingChanged);
  pack_multisampling(ctx);
}

}  // namespace quor
