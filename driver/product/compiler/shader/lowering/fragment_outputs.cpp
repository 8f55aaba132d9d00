// What leaves a fragment shader: discards, coverage, depth and stencil, and reads of the tile buffer.
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {

using namespace lir;

namespace {

constexpr uint32_t kAllSamples = 0xFFFF;

struct DepthStencilRead {
  uint32_t target;
  gpu::FormatIndex format;
  gpu::RegisterFormat registers;
  Type type;
};

constexpr DepthStencilRead kStencilRead{gpu::TileAddress::kStencilTarget, gpu::FormatIndex::R8Uint,
                                        gpu::RegisterFormat::I16, kI32};
constexpr DepthStencilRead kDepthRead{gpu::TileAddress::kDepthTarget, gpu::FormatIndex::R32Float,
                                      gpu::RegisterFormat::F32, kF32};

Node* tile_load(const Builder& b, const DepthStencilRead& read, Node* sample, Node* mask, uint32_t attachment) {
  // The one channel goes to all four; as a swizzle that is all zeros.
  const bool is_ordered = b.context().has_feature(gpu::Feature::PixelFormatDescriptor_v7);
  const gpu::ChannelOrder order = is_ordered ? gpu::ChannelOrder::Intensity : gpu::ChannelOrder{};
  Node* conversion =
      cmpbep_const_int(b, gpu::TileConversion::make(gpu::format_code(read.format, order), read.registers).bits);
  return b.node(CMPBE_OP_LD_TILE, read.type, {cmpbep_const_int(b, read.target), sample, mask, conversion},
                Payload::of_index(attachment));
}

//   value = load(0);
//   if (covered) for (i = 0; !wanted(i); ++i) value = load(i + 1);
Node* read_sample_by_sample(Builder& b, const DepthStencilRead& read, Node* sample, uint32_t attachment) {
  const Builder head(b.new_block());
  const Builder body(b.new_block());
  const Builder exit(b.new_block());
  Node* zero = cmpbep_const_int(b, 0);
  Node* first = tile_load(b, read, zero, cmpbep_const_int(b, kAllSamples), attachment);
  Node* covered = cmpbep_rasterizer_sample_mask(b);
  b.branch(b.convert(CMPBE_OP_I2B, kBool32, covered), head.block(), exit.block());

  Node* index = head.phi(kI32);
  Node* value = head.phi(read.type);
  Node* is_wanted = sample
                        ? head.compare(Condition::Equal, index, sample)
                        : head.convert(CMPBE_OP_I2B, kBool32,
                                       head.bit_and(covered, head.op(CMPBE_OP_SHL, cmpbep_const_int(head, 1), index)));
  head.branch(is_wanted, exit.block(), body.block());

  Node* next = body.int_op(CMPBE_OP_IADD, index, 1);
  cmpbe_build_phi_operand(index, zero, b.block());
  cmpbe_build_phi_operand(index, next, body.block());
  cmpbe_build_phi_operand(value, first, b.block());
  cmpbe_build_phi_operand(value, tile_load(body, read, next, cmpbep_const_int(body, kAllSamples), attachment),
                          body.block());
  body.jump(head.block());

  Node* result = exit.phi(read.type);
  cmpbe_build_phi_operand(result, first, b.block());
  cmpbe_build_phi_operand(result, value, head.block());
  b = exit;
  return result;
}

Node* read_depth_or_stencil(Builder& b, const DepthStencilRead& read, Node* sample, uint32_t attachment) {
  const bool is_known = sample && sample->is_constant();
  if (sample) sample = is_known ? cmpbep_const_int(b, cmpbep_const_get_lane_int(sample)) : b.resize(sample, Size::B32);
  if (is_known) return tile_load(b, read, sample, cmpbep_const_int(b, kAllSamples), attachment);
  if (b.context().has_issue(gpu::HwIssue::MaskedTileRead)) return read_sample_by_sample(b, read, sample, attachment);
  Node* mask = sample ? b.op(CMPBE_OP_SHL, cmpbep_const_int(b, 1), sample) : cmpbep_rasterizer_sample_mask(b);
  return tile_load(b, read, cmpbep_const_int(b, gpu::TileAddress::kSamplesOfMask), mask, attachment);
}

}  // namespace

Node* cmpbep_lower_discard(const Builder& b, bool unmarked, Node* condition, uint32_t code0, uint32_t code1) {
  if (!unmarked && b.context().kind() == ShaderKind::Fragment)
    cmpbep_metadata_set_bool(b.context().metadata(), key::kFragHasKill);
  return b.node(unmarked ? CMPBE_OP_DISCARD_UNMARKED : CMPBE_OP_DISCARD, kNoValue,
                {condition ? condition : cmpbep_const_bool_splat(b, kBool16, true), cmpbep_const_int(b, code0),
                 cmpbep_const_int(b, code1)});
}

Node* cmpbep_cumulative_coverage(const Builder& b) { return b.node(CMPBE_OP_CUMULATIVE_COVERAGE, kI32); }

Node* cmpbep_lower_sample_mask_output(const Builder& b, Node* alpha, Node* coverage) {
  Symbol* mask = cmpbep_symbol_find(b.context(), "gl_SampleMask", Space::Private);
  if (mask && cmpbep_metadata_get_bool(b.context().metadata(), key::kCoverageModified)) {
    // The mask counts only where there are samples.
    Node* written = b.load(kI32, cmpbe_build_symbol_ref(b, kPrivatePointer, mask), mask->alignment);
    Node* has_samples =
        b.resize(cmpbep_builtin_uniform_load(b, BuiltinId::SampleBuffers, nullptr, kI16), Size::B32, true);
    coverage = b.bit_and(coverage, b.op(CMPBE_OP_ORN, written, has_samples));
  }
  return b.node(CMPBE_OP_ATEST, kI32, {alpha ? alpha : cmpbep_const_zero(b, kF16), coverage});
}

Node* cmpbep_lower_depth_stencil_output(const Builder& b, Node* depth, Node* stencil, Node* coverage) {
  if (!depth && !stencil) return coverage;
  return b.node(CMPBE_OP_ZS_EMIT, kI32,
                {depth ? b.resize(depth, Size::B32) : cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kNoValue),
                 stencil ? b.resize(stencil, Size::B8) : cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kNoValue), coverage});
}

Node* cmpbep_lower_tile_stencil_read(Builder& b, Node* sample, Type type, uint32_t attachment) {
  Node* word = read_depth_or_stencil(b, kStencilRead, sample, attachment);
  return b.resize(b.int_op(CMPBE_OP_AND, word, UINT8_MAX), type.size);
}

Node* cmpbep_lower_tile_depth_read(Builder& b, Node* sample, Type type, uint32_t attachment) {
  Node* depth = read_depth_or_stencil(b, kDepthRead, sample, attachment);
  return b.resize(depth, type.size);
}

Node* cmpbep_lower_tile_colour_read(const Builder& b, uint32_t format, Node* sample, uint32_t target, uint32_t mask,
                                    uint32_t attachment) {
  const cmpbep_format_integer integer = cmpbep_format_integer_info(format);
  const gpu::RegisterFormat registers = !integer.is_integer   ? gpu::RegisterFormat::F32
                                        : integer.is_unsigned ? gpu::RegisterFormat::U32
                                                              : gpu::RegisterFormat::I32;
  const Type type = cmpbep_type_with_lanes(integer.is_integer ? kI32 : kF32, 4);
  Node* conversion = cmpbep_const_int(b, gpu::TileConversion::make(format, registers).bits);
  return b.node(CMPBE_OP_LD_TILE, type, {cmpbep_const_int(b, target), sample, cmpbep_const_int(b, mask), conversion},
                Payload::of_index(attachment));
}

cmpbep_format_integer cmpbep_format_integer_info(uint32_t format) {
  const gpu::ChannelKind kind = gpu::cobj_format_get_info(gpu::cobj_pixel_format::from_bits(format)).channels[0].kind;
  return {kind == gpu::ChannelKind::Uint || kind == gpu::ChannelKind::Sint,
          kind == gpu::ChannelKind::Uint || kind == gpu::ChannelKind::Unorm};
}

Node* cmpbep_tile_store_reload(const Builder& b, Node* target, Node* sample, Node* mask, Node* store_conversion,
                               Node* value, Node* load_conversion, Type load_type) {
  b.node(CMPBE_OP_ST_TILE, value->type, {target, sample, mask, store_conversion, value});
  return b.node(CMPBE_OP_LD_TILE, load_type, {target, sample, mask, load_conversion});
}

}  // namespace quor
