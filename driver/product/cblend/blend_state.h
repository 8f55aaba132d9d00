// The blend state of one render target, and the blend descriptor that follows from it. The GPU blends by fixed function
// where it can, else with a blend shader from the context's cache. A state has no lock.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "cblend/blend_cache.h"
#include "gpu/descriptors/blend.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/formats/pixel_format.h"
#include "qbs2/chunk_values.h"

namespace quor {

inline constexpr unsigned kMaxBlendTargets = 8;

// A group of factors in the high bits, and in the low two: zero, one, the group's value, one minus that.
enum class BlendFactor : uint8_t {
  Zero = 0,
  One = 1,
  SrcColor = 6,
  OneMinusSrcColor = 7,
  DstColor = 10,
  OneMinusDstColor = 11,
  SrcAlpha = 14,
  OneMinusSrcAlpha = 15,
  DstAlpha = 18,
  OneMinusDstAlpha = 19,
  ConstantAlpha = 22,
  OneMinusConstantAlpha = 23,
  ConstantColor = 26,
  OneMinusConstantColor = 27,
  SrcAlphaSaturate = 30,
};

struct cblend_function {
  BlendEquation equation = BlendEquation::Add;
  BlendFactor source = BlendFactor::One;
  BlendFactor destination = BlendFactor::Zero;

  bool operator==(const cblend_function&) const = default;
};

// What the fragment program is known to write as alpha.
enum class SourceAlphaKind : uint32_t { Unknown = 0, Zero = 1, One = 2, NotWritten = 3 };

inline constexpr uint8_t kWriteAllChannels = 0xF;  // From bit 0: red, green, blue, alpha.

// What follows from the target's format.
struct cblend_target_class {
  BlendFormatClass format_class = {};
  uint32_t internal_format = 0;
  uint8_t channel_count = 0;
  bool is_raw = false;  // The tile buffer holds the pixel as it is stored.
  bool needs_shader = false;
  bool has_alpha = false;
  bool is_clamped = false;
  bool is_signed = false;
};

// Read any field, but change them through the setters, which mark what must be built again.
struct cblend_state {
  static constexpr size_t kRetiredShaderCount = 24;

  cctx_context* context = nullptr;

  bool blend_enabled = false;
  cblend_function rgb;
  cblend_function alpha;
  std::array<float, 4> constant = {};
  bool logic_op_enabled = false;
  LogicOp logic_op = LogicOp::Copy;
  uint8_t write_mask = kWriteAllChannels;
  bool alpha_to_one = false;
  bool dither_off = false;
  bool srgb_write = true;
  bool force_shader = false;

  cobj_pixel_format format;  // Zero without a target.
  uint8_t sample_count = 0;
  bool blocks_class = false;
  bool uses_tile_storage = false;
  uint8_t target_index = 0;
  uint8_t target_count = 0;
  bool preserve_registers = false;
  bool names_target_alone = false;

  // From the fragment program, for each draw.
  SourceAlphaKind source_alpha = SourceAlphaKind::Unknown;
  gpu::RegisterFormat output_type = gpu::RegisterFormat::F32;
  uint32_t return_address = 0;  // Where a blend shader goes back to.
  bool multiple_outputs = false;
  bool per_sample = false;

  // What cblend_state_build works out.
  bool descriptor_dirty = true;
  bool class_dirty = true;
  cblend_target_class target;
  gpu::BlendFunction rgb_encoding;
  gpu::BlendFunction alpha_encoding;
  float fixed_constant = 0;
  bool write_only = false;
  bool keep_only = false;
  bool reads_destination = false;
  RefPtr<cblend_shader> shader;
  // Descriptors that the GPU has been given may still point at these.
  std::array<RefPtr<cblend_shader>, kRetiredShaderCount> retired_shaders;
  uint32_t next_retired = 0;
};

void cblend_state_init(cblend_state& state, cctx_context& context);
void cblend_state_term(cblend_state& state);

// ---- Setters. One that is given the stored value does nothing.

void cblend_state_set_enable(cblend_state& state, bool enabled);
void cblend_state_set_write_mask(cblend_state& state, uint8_t mask);
// Of the colour channels.
void cblend_state_set_equation(cblend_state& state, BlendEquation equation);
void cblend_state_set_alpha_equation(cblend_state& state, BlendEquation equation);
// Of colour and alpha alike.
void cblend_state_set_factors(cblend_state& state, BlendFactor source, BlendFactor destination);
void cblend_state_set_rgb_factors(cblend_state& state, BlendFactor source, BlendFactor destination);
void cblend_state_set_alpha_factors(cblend_state& state, BlendFactor source, BlendFactor destination);
void cblend_state_set_constant(cblend_state& state, const std::array<float, 4>& color);
void cblend_state_set_logic_op_enable(cblend_state& state, bool enabled);
void cblend_state_set_logic_op(cblend_state& state, LogicOp operation);
void cblend_state_set_bit7(cblend_state& state, bool alpha_to_one);
void cblend_state_set_shader_option(cblend_state& state, bool dither_off);
void cblend_state_set_shader_option2(cblend_state& state, bool uses_tile_storage);
void cblend_state_set_shader_option3(cblend_state& state, bool srgb_write);
void cblend_state_set_owner_flag(cblend_state& state, bool force_shader);
// A zero format is no target.
void cblend_state_set_target_format(cblend_state& state, cobj_pixel_format format, uint8_t sample_count,
                                    bool blocks_class = false);
// Which of how many render targets this is.
void cblend_state_set_samples(cblend_state& state, uint8_t index, uint8_t count, bool preserve_registers);
void cblend_state_set_samples_ex(cblend_state& state, uint8_t index, uint8_t count, bool names_target_alone,
                                 bool preserve_registers);

void cblend_state_set_source_alpha(cblend_state& state, SourceAlphaKind kind);
void cblend_state_set_output(cblend_state& state, gpu::RegisterFormat type, uint32_t return_address);
// The registers in which a shader hands blending an output of this scalar type; none for a type that no register
// format carries.
std::optional<gpu::RegisterFormat> cblend_register_format_of(cmpbe_chunk_TPGE_scalar_type type,
                                                             cmpbe_chunk_TPGE_scalar_size size);
void cblend_state_set_multiple_outputs(cblend_state& state, bool multiple_outputs);
void cblend_state_set_per_sample(cblend_state& state, bool per_sample);

inline bool cblend_state_get_logic_op_enable(const cblend_state& state) { return state.logic_op_enabled; }
inline LogicOp cblend_state_get_logic_op(const cblend_state& state) { return state.logic_op; }
inline bool cblend_state_get_alpha_to_one(const cblend_state& state) { return state.alpha_to_one; }
inline bool cblend_state_get_shader_option3(const cblend_state& state) { return state.srgb_write; }
inline BlendFormatClass cblend_state_get_type(const cblend_state& state) { return state.target.format_class; }
inline cctx_context* cblend_state_get_owner(const cblend_state& state) { return state.context; }
inline const cblend_function* cblend_state_get_factors_ptr(const cblend_state& state) { return &state.alpha; }
inline const float* cblend_state_get_constant_ptr(const cblend_state& state) { return state.constant.data(); }
inline bool cblend_record_get_flag(const cblend_state& state) { return state.reads_destination; }

// ---- Building and packing

// Brings the state up to date, which may compile a blend shader (`state.shader`). On failure it stays dirty.
// `changed`, which may be null, says whether the descriptor has to be packed again.
Result cblend_state_build(cblend_state& state, bool* changed = nullptr);

// These want a state that has been built.
gpu::BlendDescriptor cblend_state_pack(const cblend_state& state, bool enable);
gpu::BlendDescriptor cblend_state_pack_gles(const cblend_state& state, const gpu::BlendDescriptor& descriptor,
                                            bool enable);
// The word with which a shader reads or writes the target's pixels in the tile buffer.
gpu::TileConversion cblend_state_target_word(const cblend_state& state, gpu::RegisterFormat output_type);
gpu::TileConversion cblend_state_target_word_for_output(const cblend_state& state, gpu::RegisterFormat output_type);

gpu::BlendDescriptor cblend_descriptor_default();
gpu::BlendDescriptor cblend_descriptor_repack(const gpu::BlendDescriptor& descriptor, bool enable,
                                              unsigned target_index);

struct cblend_analysis {
  uint8_t register_count = 0;     // The most that any of the blend shaders needs.
  bool zero_alpha_keeps = false;  // A source alpha of zero leaves every target as it is.
  bool one_alpha_writes = false;  // A source alpha of one overwrites every target.
};

// `states` are those of the render targets that a draw writes, in order.
cblend_analysis cblend_analyze_targets(std::span<const cblend_state* const> states);
// Writes what the analysis tells into a draw's fragment header: the two hints on what a source alpha of zero or one
// does, and a register allocation wide enough for every blend shader, which the fragment shader's allocation may be
// narrower than. Alpha-to-coverage is turned off when the first target's source alpha is sure to be one.
void cblend_analyze_targets_gles(std::span<const cblend_state* const> states, gpu::RendererState& header);

struct cblend_pipeline_analysis {
  cblend_analysis targets;
  // The first target's source alpha is sure to be one, so that alpha-to-coverage covers every sample.
  bool first_alpha_is_one = false;
};
// The analysis of the attachments of a pipeline, for its renderer state.
cblend_pipeline_analysis cblend_analyze_targets_vk(std::span<const cblend_state* const> states);

}  // namespace quor
