/*
 * Collects blend settings and resolves them into either a fixed-function encoding or a blend
 * shader. The setters store their value and raise descriptor_dirty when the change can affect the
 * result; those that bear on the target's class raise class_dirty as well. cblend_state_build then
 * does the work once for any number of changes, trying the fixed function first and falling back
 * to a shader from the cache. It has to run before the state is packed into a descriptor, because
 * packing reads what it leaves in the state.
 */
#include "cblend/blend_state.h"

#include "cblend/src/factors.h"

namespace quor {
namespace {

constexpr uint8_t kColorChannels = 0x7;

// The value is stored even when it does not matter now. Factors set while blending is off raise no
// flag, but switching blending on does, and the build then sees them. Value is deduced from the
// field alone, so callers can pass braced lists or an int for a uint8_t.
template <typename Value>
void change(cblend_state& state, Value& field, const std::type_identity_t<Value>& value, bool matters = true) {
  state.descriptor_dirty |= matters && field != value;
  field = value;
}

template <typename Value>
void change_class(cblend_state& state, Value& field, const Value& value) {
  // Compares before change() overwrites the field. As change() raises descriptor_dirty for the
  // same difference, class_dirty is never raised alone and the early return in cblend_state_build
  // can't skip a classification.
  state.class_dirty |= field != value;
  change(state, field, value);
}

void change_factors(cblend_state& state, cblend_function& function, BlendFactor source, BlendFactor destination) {
  change(state, function, {function.equation, source, destination}, state.blend_enabled);
}

// Whether a write leaves some channel of the target to be preserved, which means reading it. Mask
// 0x3 does; 0x7 does only if the target has alpha; 0 writes nothing and a full mask keeps nothing.
bool mask_keeps_channels(const cblend_state& state) {
  if (state.write_mask == kColorChannels) return state.target.has_alpha;
  return state.write_mask != 0 && state.write_mask != kWriteAllChannels;
}

}  // namespace

void cblend_state_init(cblend_state& state, cctx_context& context) { state = {.context = &context}; }
// Drops the current shader and the retired ones, so it belongs before cblend_cache_term.
void cblend_state_term(cblend_state& state) { state = {}; }

void cblend_state_set_enable(cblend_state& state, bool enabled) { change(state, state.blend_enabled, enabled); }
void cblend_state_set_write_mask(cblend_state& state, uint8_t mask) {
  // Stray high bits are cut off before the comparison, so they can't mark the state dirty.
  change(state, state.write_mask, mask & kWriteAllChannels);
}

void cblend_state_set_equation(cblend_state& state, BlendEquation equation) {
  change(state, state.rgb.equation, equation, state.blend_enabled);
}

void cblend_state_set_alpha_equation(cblend_state& state, BlendEquation equation) {
  change(state, state.alpha.equation, equation, state.blend_enabled);
}

void cblend_state_set_rgb_factors(cblend_state& state, BlendFactor source, BlendFactor destination) {
  change_factors(state, state.rgb, source, destination);
}

void cblend_state_set_alpha_factors(cblend_state& state, BlendFactor source, BlendFactor destination) {
  change_factors(state, state.alpha, source, destination);
}

void cblend_state_set_factors(cblend_state& state, BlendFactor source, BlendFactor destination) {
  cblend_state_set_rgb_factors(state, source, destination);
  cblend_state_set_alpha_factors(state, source, destination);
}

void cblend_state_set_constant(cblend_state& state, const std::array<float, 4>& color) {
  change(state, state.constant, color, state.blend_enabled);
}

void cblend_state_set_logic_op_enable(cblend_state& state, bool enabled) {
  change(state, state.logic_op_enabled, enabled);
}
void cblend_state_set_logic_op(cblend_state& state, LogicOp operation) {
  change(state, state.logic_op, operation, state.logic_op_enabled);
}
void cblend_state_set_bit7(cblend_state& state, bool alpha_to_one) { change(state, state.alpha_to_one, alpha_to_one); }
void cblend_state_set_shader_option(cblend_state& state, bool dither_off) {
  change_class(state, state.dither_off, dither_off);
}
void cblend_state_set_shader_option2(cblend_state& state, bool uses) {
  change_class(state, state.uses_tile_storage, uses);
}
void cblend_state_set_shader_option3(cblend_state& state, bool srgb_write) {
  change_class(state, state.srgb_write, srgb_write);
}
void cblend_state_set_owner_flag(cblend_state& state, bool force_shader) {
  change(state, state.force_shader, force_shader);
}

// Each of these three can change the class, so a difference in any one makes the next build
// classify again.
void cblend_state_set_target_format(cblend_state& state, cobj_pixel_format format, uint8_t sample_count,
                                    bool blocks_class) {
  change_class(state, state.format, format);
  change_class(state, state.sample_count, sample_count);
  change_class(state, state.blocks_class, blocks_class);
}

void cblend_state_set_samples(cblend_state& state, uint8_t index, uint8_t count, bool preserve_registers) {
  cblend_state_set_samples_ex(state, index, count, false, preserve_registers);
}

void cblend_state_set_samples_ex(cblend_state& state, uint8_t index, uint8_t count, bool names_target_alone,
                                 bool preserve_registers) {
  // The count matters beyond the shader key: with more than one target, encode_blending may not
  // use the blend constant.
  change(state, state.target_index, index);
  change(state, state.target_count, count);
  change(state, state.names_target_alone, names_target_alone);
  change(state, state.preserve_registers, preserve_registers);
}

void cblend_state_set_source_alpha(cblend_state& state, SourceAlphaKind kind) {
  // A source alpha known to be 0 or 1 lets simplify() replace alpha factors by Zero or One, which
  // can spare a shader.
  change(state, state.source_alpha, kind);
}
void cblend_state_set_multiple_outputs(cblend_state& state, bool multiple) {
  change_class(state, state.multiple_outputs, multiple);
}
void cblend_state_set_per_sample(cblend_state& state, bool per_sample) { change(state, state.per_sample, per_sample); }

void cblend_state_set_output(cblend_state& state, gpu::RegisterFormat type, uint32_t return_address) {
  change(state, state.output_type, type);
  change(state, state.return_address, return_address);
}

std::optional<gpu::RegisterFormat> cblend_register_format_of(cmpbe_chunk_TPGE_scalar_type type,
                                                             cmpbe_chunk_TPGE_scalar_size size) {
  using enum gpu::RegisterFormat;
  using Type = cmpbe_chunk_TPGE_scalar_type;
  using Size = cmpbe_chunk_TPGE_scalar_size;
  struct Row {
    Type type;
    Size size;
    gpu::RegisterFormat format;
  };
  constexpr Row kRows[] = {{Type::Float, Size::Bits16, F16}, {Type::Float, Size::Bits32, F32},
                           {Type::Int, Size::Bits32, I32},   {Type::Uint, Size::Bits32, U32},
                           {Type::Int, Size::Bits16, I16},   {Type::Uint, Size::Bits16, U16},
                           {Type::Float, Size::Bits64, F64}, {Type::Int, Size::Bits64, I64}};
  // A pair without a row, such as Uint with Bits64, gives nullopt.
  for (const Row& row : kRows) {
    if (row.type == type && row.size == size) return row.format;
  }
  return std::nullopt;
}

Result cblend_state_build(cblend_state& state, bool* changed) {
  // Tells whether there was something to rebuild, and is set even if the build then fails.
  if (changed) *changed = state.descriptor_dirty;
  if (!state.descriptor_dirty) return Result::Ok;
  // Comes first because the steps below read state.target. The flag is cleared at once, so a retry
  // after a failed shader lookup does not classify again.
  if (std::exchange(state.class_dirty, false)) cblend_classify(state);

  // Sets the flag afresh; the later steps mostly add to it with |=, so this has to precede them.
  state.reads_destination = mask_keeps_channels(state);
  if (!state.force_shader && cblend_state_try_fixed(state)) {
    cblend_state_retire_shader(state);
  } else {
    // cblend_state_try_fixed may have set these before it refused, or an earlier build did. A
    // stale keep_only would make cblend_state_pack turn the target off in spite of its shader.
    state.write_only = state.keep_only = false;
    cblend_shader_key key = cblend_state_make_key(state);
    cblend_key_finish(state, key);
    // A failure returns with descriptor_dirty still set, so the next build tries again.
    TRY(cblend_shader_lookup_or_create(state, key));
  }
  state.descriptor_dirty = false;
  return Result::Ok;
}

}  // namespace quor
