// The state module, capabilities, hints and the pixel-store state.
#include "gles/context/state/state.h"

#include "cpom/draw_state.h"
#include "gles/context/debug/debug_output.h"
#include "gles/context/modules.h"

namespace quor {
namespace {

// Keeps the context's fixed-function state: it creates and destroys it, switches capabilities on
// and off, and stores hints and pixel-store values. An enable or disable call looks up its row in
// kCapabilities, changes the bit in ctx.enabled, then runs the row's apply function, which reads
// the new bit and updates the packed draw state. Blending and sRGB encoding are held per draw
// buffer, so they are handled before the table is searched. gles_state_module_init must succeed
// before the other functions are used, since they work on the ctx.state and ctx.draw_state it
// allocates.
struct CapabilityRow {
  GLenum cap;
  Capability bit;
  void (*apply)(gles_context&) = nullptr;  // After the bit has changed.
};

// Dithering is a shader option of the blend states.
void gles_set_dither(gles_context& ctx) {
  // The option has the opposite sense to the capability: it is true while dithering is off.
  for (cblend_state& blend : ctx.state->blend)
    cblend_state_set_shader_option(blend, !ctx.is_enabled(Capability::Dither));
  gles_pack_fragment_state(ctx);
}

void apply_rasterizer_discard(gles_context& ctx) {
  ctx.status.set(DrawStatus::RasterizerDiscard, ctx.is_enabled(Capability::RasterizerDiscard));
}

// Does not read the capability bit, so gles_update_framebuffer_dependent_state can also call it
// when the target changes.
void apply_sample_shading(gles_context& ctx) {
  ctx.status.set(DrawStatus::SampleShadingChanged);
  gles_pack_fragment_state(ctx);
}

constexpr CapabilityRow kCapabilities[] = {
    {GL_DEPTH_TEST, Capability::DepthTest, gles_apply_depth_test_enable},
    {GL_CULL_FACE, Capability::CullFace, gles_apply_cull_enable},
    {GL_SCISSOR_TEST, Capability::ScissorTest, gles_apply_scissor_enable},
    {GL_STENCIL_TEST, Capability::StencilTest, gles_set_stencil_test_bit},
    {GL_DITHER, Capability::Dither, gles_set_dither},
    {GL_POLYGON_OFFSET_FILL, Capability::PolygonOffsetFill, gles_apply_polygon_offset_enable},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, Capability::SampleAlphaToCoverage, gles_pack_fragment_state},
    {GL_SAMPLE_COVERAGE, Capability::SampleCoverage, gles_update_coverage_mask},
    {GL_SAMPLE_MASK, Capability::SampleMask, gles_update_coverage_mask},
    {GL_SAMPLE_SHADING, Capability::SampleShading, apply_sample_shading},
    {GL_FETCH_PER_SAMPLE_OXU, Capability::FetchPerSample, apply_sample_shading},
    {GL_RASTERIZER_DISCARD, Capability::RasterizerDiscard, apply_rasterizer_discard},
    {GL_PRIMITIVE_RESTART_FIXED_INDEX, Capability::PrimitiveRestart},
    {GL_BLEND_ADVANCED_COHERENT_KHR, Capability::BlendAdvancedCoherent},
    {GL_SHADER_PIXEL_LOCAL_STORAGE_EXT, Capability::PixelLocalStorage},
    {GL_DEBUG_OUTPUT, Capability::DebugOutput},
    {GL_DEBUG_OUTPUT_SYNCHRONOUS, Capability::DebugOutputSynchronous},
};

// Returns null for an unknown name and raises no error, because gles_get_capability reports
// absence to its caller instead.
const CapabilityRow* find_capability(GLenum cap) {
  auto row = std::ranges::find(kCapabilities, cap, &CapabilityRow::cap);
  return row == std::end(kCapabilities) ? nullptr : row;
}

void gles_set_capability(gles_context& ctx, GLenum cap, bool enable) {
  if (cap == GL_BLEND) {
    for (cblend_state& blend : ctx.state->blend) cblend_state_set_enable(blend, enable);
    return;
  }
  if (cap == GL_FRAMEBUFFER_SRGB_EXT) {
    for (unsigned draw_buffer = 0; draw_buffer < gles_limits::kDrawBuffers; ++draw_buffer)
      gles_set_framebuffer_srgb(ctx, draw_buffer, enable);
    return;
  }
  const CapabilityRow* row = find_capability(cap);
  if (!row) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadCap);
  // Setting a capability to its present value ends here, so neither the hook nor the apply
  // function runs.
  if (ctx.is_enabled(row->bit) == enable) return;
  // The hook can refuse the switch, so it is asked before the bit changes; on refusal the
  // capability keeps its old value.
  if (row->bit == Capability::PixelLocalStorage && !ctx.framebuffer_hooks->set_pixel_local_storage(ctx, enable)) return;
  // The bit has to change before apply runs. Functions such as apply_rasterizer_discard read it
  // back through is_enabled and would otherwise install the old setting.
  ctx.enabled.set(row->bit, enable);
  if (row->apply) row->apply(ctx);
}

// GL_BLEND is the one capability that can be indexed here. The name is checked before the index,
// and a null result means the error has already been reported, so callers just test the pointer.
cblend_state* indexed_capability(gles_context& ctx, GLenum cap, GLuint index) {
  if (cap != GL_BLEND) return gles_refuse<cblend_state*>(ctx, GL_INVALID_ENUM, Message::BadCap);
  if (index >= gles_limits::kDrawBuffers) return gles_refuse<cblend_state*>(ctx, GL_INVALID_VALUE, Message::BadIndex);
  return &ctx.state->blend[index];
}

void attach_to_draw_state(gles_context& ctx) {
  gles_fixed_state& state = *ctx.state;
  gles_draw_state& block = *ctx.draw_state;
  // Initialised before the setters below, which fill in parts of the same block.
  gles_draw_state_init(block);
  for (unsigned target = 0; target < state.blend.size(); ++target) {
    cblend_state_init(state.blend[target], ctx.device);
    gles_draw_state_set_blend(block, target, &state.blend[target]);
  }
  // A new context draws into its first colour buffer alone.
  constexpr uint32_t kFirstDrawBuffer = 1;
  gles_draw_state_set_draw_buffer_mask(block, kFirstDrawBuffer);
  gles_draw_state_set_fragment_state(block, &state.fragment);
  gles_draw_state_set_primitive_words(
      block, gpu::Primitive().set(gpu::Primitive::kClipMinDepth, true).set(gpu::Primitive::kClipMaxDepth, true));
}

}  // namespace

// Until release() the two allocations belong to local owners, so a failure of either one or of
// gles_debug_state_init frees them on return. That also means the debug module starts before
// ctx.state and ctx.draw_state are assigned here.
Result gles_state_module_init(gles_context& ctx) {
  auto state = cmem_make<gles_fixed_state>(ctx.heap);
  auto block = cmem_make<gles_draw_state>(ctx.heap);
  if (!state || !block) return Result::OutOfMemory;
  TRY(gles_debug_state_init(ctx));
  ctx.state = state.release();
  ctx.draw_state = block.release();
  // Set before the packing calls below, which read the capability bits. GL has dithering and
  // multisampling on by default.
  ctx.enabled.set(Capability::Dither | Capability::Multisample | Capability::BlendAdvancedCoherent);
  gles_hint_defaults_init(ctx);
  gles_sample_mask_default_init(ctx);
  // The draw state must be initialised before anything is packed into it. The descriptors are then
  // reset before gles_viewport_update, which fills in their scissor boxes and depth bounds.
  attach_to_draw_state(ctx);
  gles_pack_fragment_state(ctx);
  gles_pack_raster_state(ctx);
  gles_reset_viewport_descriptors(ctx);
  gles_viewport_update(ctx);
  return Result::Ok;
}

// Buffers are cleared from the draw state while it still exists, and the blend states are
// terminated before the object that contains them is deleted. Neither context pointer is reset, so
// no state function may be called afterwards.
void gles_state_module_term(gles_context& ctx) {
  gles_debug_state_term(ctx);
  gles_draw_state_clear_buffers(*ctx.draw_state);
  cmem_delete(ctx.draw_state);
  for (cblend_state& blend : ctx.state->blend) cblend_state_term(blend);
  cmem_delete(ctx.state);
}

void gles_update_framebuffer_dependent_state(gles_context& ctx, const gles_target_traits& target) {
  // Has to come before the assignment below. It compares the new orientation with the stored one,
  // and if the whole target were copied first they would be equal and the viewport and winding
  // would not be updated.
  gles_update_viewport_for_surface(ctx, target.orientation);
  ctx.state->target = target;
  apply_sample_shading(ctx);
}

// For the two capabilities held per draw buffer, buffer 0 answers the query without an index.
// Unknown names give nullopt without an error, which gles2_is_enabled turns into one.
std::optional<bool> gles_get_capability(const gles_context& ctx, GLenum cap) {
  if (cap == GL_BLEND) return ctx.state->blend[0].blend_enabled;
  if (cap == GL_FRAMEBUFFER_SRGB_EXT) return gles_get_framebuffer_srgb(ctx, 0);
  const CapabilityRow* row = find_capability(cap);
  return row ? std::optional(ctx.is_enabled(row->bit)) : std::nullopt;
}

void gles2_enable(gles_context& ctx, GLenum cap) { gles_set_capability(ctx, cap, true); }

void gles2_disable(gles_context& ctx, GLenum cap) { gles_set_capability(ctx, cap, false); }

GLboolean gles2_is_enabled(gles_context& ctx, GLenum cap) {
  std::optional<bool> enabled = gles_get_capability(ctx, cap);
  return enabled ? *enabled : gles_refuse(ctx, GL_INVALID_ENUM, Message::BadCap);
}

void gles_enablei(gles_context& ctx, GLenum cap, GLuint index) {
  if (cblend_state* blend = indexed_capability(ctx, cap, index)) cblend_state_set_enable(*blend, true);
}

void gles_disablei(gles_context& ctx, GLenum cap, GLuint index) {
  if (cblend_state* blend = indexed_capability(ctx, cap, index)) cblend_state_set_enable(*blend, false);
}

GLboolean gles_is_enabledi(gles_context& ctx, GLenum cap, GLuint index) {
  cblend_state* blend = indexed_capability(ctx, cap, index);
  // A refused name or index gives null and so reads as false.
  return blend && blend->blend_enabled;
}

void gles_hint_defaults_init(gles_context& ctx) {
  ctx.state->mipmap_hint = GL_DONT_CARE;
  ctx.state->derivative_hint = GL_DONT_CARE;
}

void gles2_hint(gles_context& ctx, GLenum target, GLenum mode) {
  // The mode is checked before the target, so a call with both wrong reports the mode and stores
  // nothing.
  if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  if (target == GL_GENERATE_MIPMAP_HINT)
    ctx.state->mipmap_hint = mode;
  else if (target == GL_FRAGMENT_SHADER_DERIVATIVE_HINT)
    ctx.state->derivative_hint = mode;
  else
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
}

// Returns the address of the field, so one mapping can serve both reading and writing. Unknown
// names give null, and the caller reports the error.
GLint* gles_pixel_store_value(gles_fixed_state& state, GLenum pname) {
  switch (pname) {
    case GL_PACK_ALIGNMENT: return &state.pack.alignment;
    case GL_PACK_ROW_LENGTH: return &state.pack.row_length;
    case GL_PACK_SKIP_ROWS: return &state.pack.skip_rows;
    case GL_PACK_SKIP_PIXELS: return &state.pack.skip_pixels;
    case GL_UNPACK_ALIGNMENT: return &state.unpack.alignment;
    case GL_UNPACK_ROW_LENGTH: return &state.unpack.row_length;
    case GL_UNPACK_SKIP_ROWS: return &state.unpack.skip_rows;
    case GL_UNPACK_SKIP_PIXELS: return &state.unpack.skip_pixels;
    case GL_UNPACK_IMAGE_HEIGHT: return &state.unpack.image_height;
    case GL_UNPACK_SKIP_IMAGES: return &state.unpack.skip_images;
    default: return nullptr;
  }
}

void gles_pixel_store(gles_context& ctx, GLenum pname, GLint param) {
  constexpr GLuint kMaxAlignment = 8;
  bool is_alignment = pname == GL_PACK_ALIGNMENT || pname == GL_UNPACK_ALIGNMENT;
  // OpenGL ES 1.1 has the alignments alone, and refuses any other name whatever its value.
  if (!is_alignment && ctx.api == ApiKind::Gles1) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  // Accepts 1, 2, 4 and 8. Zero has no bit set and 3 has two. A negative value becomes a large
  // unsigned one, so even the lowest GLint, which has a single bit, fails the upper bound.
  if (is_alignment && (!std::has_single_bit<GLuint>(param) || static_cast<GLuint>(param) > kMaxAlignment)) {
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadAlignment);
  }
  // The sign is tested before the name is looked up. Outside OpenGL ES 1.1 an unknown name with -1
  // therefore gives GL_INVALID_VALUE, and with 0 it gives GL_INVALID_ENUM.
  if (param < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  GLint* value = gles_pixel_store_value(*ctx.state, pname);
  if (!value) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  *value = param;
}

}  // namespace quor
