// Direct accesses to the tile buffer: framebuffer fetch, pixel local storage and the raw reads.

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "gpu/descriptors/shader_words.h"

namespace quor::irgen {
namespace {

using gpu::FormatIndex;
using gpu::LocalStorageMask;
using gpu::RegisterFormat;
using gpu::TileAddress;
using gpu::TileConversion;
using lir::Size;
using enum FormatIndex;

// Sixteen set bits, given by load_tile as the mask operand, so that the sample operand alone
// decides what is read. The loop in mean_of_covered_samples builds its own load because it needs a
// narrower mask.
constexpr uint32_t kAllSamples = 0xFFFF;
constexpr uint32_t kLocalStorageTarget = 1;
constexpr uint32_t kLocalStorageWordBytes = 4;
constexpr unsigned kChannels = 4;

// By RegisterFormat and number of channels.
constexpr FormatIndex kUnconvertedFormats[][kChannels] = {
    {R16Float, Rg16Float, Rgb16Float, Rgba16Float}, {R32Float, Rg32Float, Rgb32Float, Rgba32Float},
    {R32Sint, Rg32Sint, Rgb32Sint, Rgba32Sint},     {R32Uint, Rg32Uint, Rgb32Uint, Rgba32Uint},
    {R16Sint, Rg16Sint, Rgb16Sint, Rgba16Sint},     {R16Uint, Rg16Uint, Rgb16Uint, Rgba16Uint},
};

// By PixelLocalFormat. Integers are stored as their low bits, whatever their sign.
struct LocalStorageFormat {
  FormatIndex loaded;
  // A row with one format uses it both ways. Rg16Sint is loaded with its sign but stored as
  // Rg16Uint, since a store passes integers as unsigned registers.
  FormatIndex stored = loaded;
};
constexpr LocalStorageFormat kLocalStorageFormats[] = {
    {R32Uint},   {Rg16Uint},   {Rgba8Uint},    {Rgb10A2Uint}, {Rg16Sint, Rg16Uint}, {Rgba8Sint, Rgba8Uint},
    {Rg16Unorm}, {Rgba8Unorm}, {Rgb10A2Unorm}, {Rg16Float},   {R32Float},           {R11G11B10Float},
};

// The result also serves as a row number of kUnconvertedFormats, so the rows there must keep the
// order of the RegisterFormat enumerators. Any type that is not a float, bool included, takes an
// integer format.
RegisterFormat register_format(lir::Type type, bool is_unsigned) {
  using enum RegisterFormat;
  bool is_half = type.size == Size::B16;
  if (type.is_float()) return is_half ? F16 : F32;
  return is_unsigned ? (is_half ? U16 : U32) : (is_half ? I16 : I32);
}

// Channels that the format lacks read as zero, and alpha as one.
TileConversion conversion(const cmpbep_context& context, FormatIndex format, unsigned channels,
                          RegisterFormat registers) {
  // The format and the register format go into the word in both variants; only the way to describe
  // the channels differs below.
  TileConversion word =
      TileConversion().set(TileConversion::kIndex, format).set(TileConversion::kRegisterFormat, registers);
  // With this feature the word has a channel order in place of a swizzle. Any count below four
  // gives Rgbx, so one, two and three channels are not told apart here.
  if (context.has_feature(gpu::Feature::PixelFormatDescriptor_v7)) {
    return word.set(TileConversion::kOrder, channels == kChannels ? gpu::ChannelOrder::Rgba : gpu::ChannelOrder::Rgbx);
  }
  constexpr unsigned kSelectorBits = 3;
  // Four selectors of three bits, the first channel lowest. All four channels give 0 | 1 << 3 | 2
  // << 6 | 3 << 9 = 0x688. With two channels, the selectors are 0, 1, Zero and One.
  uint16_t swizzle = 0;
  for (unsigned channel = 0; channel < kChannels; ++channel) {
    gpu::Channel missing = channel + 1 == kChannels ? gpu::Channel::One : gpu::Channel::Zero;
    swizzle |= (channel < channels ? channel : static_cast<unsigned>(missing)) << channel * kSelectorBits;
  }
  return word.set(TileConversion::kSwizzle, swizzle);
}

// Takes the format from the type declared in the shader, not from the real render target. An
// unsigned 16-bit vector of three lanes picks the U16 row and column 2, which is Rgb16Uint. The
// type must be a scalar or vector, because lanes - 1 is the column.
TileConversion render_target_conversion(const cmpbep_context& context, const essl_type& value) {
  lir::Type type = cmpbep_lir_type_from_essl_type(value);
  RegisterFormat registers = register_format(type, value.is_unsigned);
  return conversion(context, kUnconvertedFormats[static_cast<size_t>(registers)][type.lanes - 1], type.lanes,
                    registers);
}

// Offsets in the tile buffer count slots, so element 1 of an output array at location 2 is target
// 3. An output without a location starts at target 0. Only the constant part of the offset takes
// part.
uint32_t render_target_of(const Place& output) {
  return output.qualifiers.location.value_or(0) + output.offset.constant;
}

Node* load_tile(const lir::Builder& b, lir::Type type, Node* target, Node* sample, TileConversion word) {
  return b.node(CMPBE_OP_LD_TILE, type,
                {target, sample, cmpbep_const_int(b, kAllSamples), cmpbep_const_int(b, word.bits)});
}

}  // namespace

// Collects one bit per render target under the key, so noting a target twice changes nothing.
// Without the essl_on_spirv option it does nothing. The target must be below 32 for the shift to
// be defined.
void essl_lir_translator::note_resource(lir::IntKey key, uint32_t target) {
  cmpbep_metadata& metadata = context_.metadata();
  if (context_.options.essl_on_spirv)
    cmpbep_metadata_set_int(metadata, key, cmpbep_metadata_get_int(metadata, key) | 1u << target);
}

// A system value, or a variable that lives in the tile buffer.
Node* essl_lir_translator::load_special(const Place& place) {
  lir::Type type = cmpbep_lir_type_from_essl_type(*place.type);
  auto& usage = unit_.buffer_usage;
  // Storage is tested before the built-in, so the switch below sees only places that are neither
  // pixel local storage nor inout variables.
  if (place.root->has_storage(kPixelLocalStorage)) return load_local_storage(place);
  if (place.root->has_storage(Storage::InOut)) {
    usage.color_read = true;
    note_resource(lir::key::kReadResources, render_target_of(place));
    // An inout variable reads the sample of this invocation, the same one that store_color_output
    // writes, so a read and a later write meet in the same place.
    Node* sample = cmpbep_load_sample_id(b_);
    return load_tile(b_, type, cmpbep_const_int(b_, render_target_of(place)), sample,
                     render_target_conversion(context_, *place.type));
  }
  switch (place.builtin) {
    // LastFragColor has no sample of its own to name, so it gets the average over the covered
    // samples of target 0, unlike an inout variable.
    case BuiltinId::LastFragColor: usage.color_read = true; return mean_of_covered_samples(type);
    case BuiltinId::LastFragDepth: usage.depth_read = true; return cmpbep_lower_tile_depth_read(b_, nullptr, type);
    case BuiltinId::LastFragStencil:
      usage.stencil_read = true;
      return cmpbep_lower_tile_stencil_read(b_, nullptr, type);
    default: return cmpbep_load_builtin_input(b_, place.builtin, type);
  }
}

//   sum = 0;
//   for (left = covered; left; left &= ~(1 << sample)) sum += _essl_lir_load_variable(sample = findMSB(left));
//   return sum / bitCount(covered);
Node* essl_lir_translator::mean_of_covered_samples(lir::Type type) {
  constexpr uint32_t kTopBit = 31;
  note_resource(lir::key::kReadResources, 0);
  // The driver knows the format of the render target.
  Node* word = cmpbep_builtin_uniform_load(b_, BuiltinId::TileBufferConversion, nullptr, lir::kI32);
  // OR can only add bits, so this relies on the register format field of the driver's word being
  // zero. The format follows the type that the shader reads into, which the driver's part does not
  // settle.
  word = b_.int_op(CMPBE_OP_OR, word,
                   TileConversion().set(TileConversion::kRegisterFormat, register_format(type, false)).bits);
  Node* covered = cmpbep_rasterizer_sample_mask(b_);
  // The sum and the mask of remaining samples change from one pass of the loop to the next, so
  // both are kept in memory and loaded again in the body.
  Node* sum = cmpbe_build_alloca(b_, cmpbep_type_size_bytes(type), cmpbep_type_size_bytes(type));
  Node* remaining = cmpbe_build_alloca(b_, cmpbep_type_size_bytes(lir::kI32), cmpbep_type_size_bytes(lir::kI32));
  b_.store(sum, cmpbep_const_zero(b_, type), cmpbep_type_size_bytes(type));
  b_.store(remaining, covered, cmpbep_type_size_bytes(lir::kI32));
  lir::Builder body = b_.new_block();
  lir::Block* done = b_.new_block();
  // The loop tests at its bottom, so an empty mask must be caught here. Otherwise the first pass
  // would look for a top bit in zero.
  b_.branch(b_.convert(CMPBE_OP_I2B, lir::kBool32, covered), body.block(), done);

  Node* left = body.load(lir::kI32, remaining, cmpbep_type_size_bytes(lir::kI32));
  // Isolates the highest set bit. For left = 0b0101 there are 29 leading zeros, and 0x80000000 >>
  // 29 is 0b0100. The next pass has left = 0b0001, 31 leading zeros and the bit 0b0001.
  Node* leading_zeros = body.op(CMPBE_OP_CLZ, left);
  Node* bit = body.op(CMPBE_OP_LSR, cmpbep_const_int(body, 1u << kTopBit), leading_zeros);
  // The sample operand says that the mask chooses the sample, which is why the isolated bit is
  // passed and not its number. The mask must hold just this bit, or the pass would not stand for
  // one sample.
  Node* color = body.node(CMPBE_OP_LD_TILE, type,
                          {cmpbep_const_int(body, 0), cmpbep_const_int(body, TileAddress::kSamplesOfMask), bit, word});
  body.store(sum, body.fadd(body.load(type, sum, cmpbep_type_size_bytes(type)), color), cmpbep_type_size_bytes(type));
  // Each pass clears the bit it has read, so the loop runs once per covered sample and then
  // leaves.
  left = body.op(CMPBE_OP_ANDN, left, bit);
  body.store(remaining, left, cmpbep_type_size_bytes(lir::kI32));
  body.branch(body.convert(CMPBE_OP_I2B, lir::kBool32, left), body.block(), done);

  // From here the translation goes on in the block after the loop. Without this, the code of the
  // rest of the expression would land in front of the loop, in a block that already ends in a
  // branch.
  b_ = done;
  // The count is converted to the component size of the colour and then brought to its number of
  // lanes, so that the division is per component. A mask of 0b0101 divides the sum of two loads by
  // 2.
  Node* count = b_.convert(CMPBE_OP_U2F, cmpbep_type_with_lanes(type, 1), b_.op(CMPBE_OP_POPCOUNT, covered));
  return b_.fdiv(b_.load(type, sum, cmpbep_type_size_bytes(type)), b_.resize_lanes(count, type.lanes));
}

// The counterpart of the inout load: same target, sample and conversion, but limited to the
// samples that the rasterizer covered. The conversion comes from the place and the node's type
// from the value, so the two types have to agree.
void essl_lir_translator::store_color_output(const Place& place, Node* value) {
  uint32_t target = render_target_of(place);
  note_resource(lir::key::kWrittenResources, target);
  b_.node(CMPBE_OP_ST_TILE, value->type,
          {cmpbep_const_int(b_, target), cmpbep_load_sample_id(b_), cmpbep_rasterizer_sample_mask(b_),
           cmpbep_const_int(b_, render_target_conversion(context_, *place.type).bits), value});
}

// Reads one word of the block straight from the tile buffer. The offset may have a dynamic part,
// since total() makes a node of it, whereas store_local_storage takes a constant word.
Node* essl_lir_translator::load_local_storage(const Place& place) {
  unit_.buffer_usage.local_storage_read = true;
  lir::Type type = cmpbep_lir_type_from_essl_type(*place.type);
  FormatIndex format = kLocalStorageFormats[static_cast<size_t>(place.qualifiers.pixel_local_format)].loaded;
  TileConversion word = conversion(context_, format, type.lanes, register_format(type, place.type->is_unsigned));
  // Only the format that fills the word with one integer is loaded raw. The others have to be
  // unpacked into the lanes of the type.
  word.set(TileConversion::kRaw, format == R32Uint);
  // The place counts words and the hardware operand counts bytes, so slot 2 becomes byte 8.
  Node* bytes = b_.int_op(CMPBE_OP_IMUL, total(place.offset), kLocalStorageWordBytes);
  // The mask operand carries two things at once: the byte offset in its own field and the sample
  // bits from bit 0. A load sets only the lowest sample bit; the store puts its coverage there.
  Node* mask = b_.int_op(CMPBE_OP_OR, b_.int_op(CMPBE_OP_SHL, bytes, LocalStorageMask::kByteOffset.first), 1);
  return b_.node(CMPBE_OP_LD_TILE, type,
                 {cmpbep_const_int(b_, kLocalStorageTarget), cmpbep_const_int(b_, TileAddress::kLocalStorageSample),
                  mask, cmpbep_const_int(b_, word.bits)});
}

// `place` is the private copy of that word of the block.
void essl_lir_translator::store_local_storage(uint32_t word, const Place& place, Node* coverage) {
  constexpr uint64_t kRgb10A2Masks[] = {0x3FF, 0x3FF, 0x3FF, 0x3};
  Node* value = _essl_lir_load(place);
  FormatIndex format = kLocalStorageFormats[static_cast<size_t>(place.qualifiers.pixel_local_format)].stored;
  // Passing true makes any integer value unsigned, to match the stored formats. Float values are
  // not affected by it.
  TileConversion stored = conversion(context_, format, value->type.lanes, register_format(value->type, true));
  // This format goes through conversion and not raw, so each lane is cut to its width first: 1029
  // (0x405) becomes 5 in a ten-bit channel, and 6 becomes 2 in the two-bit alpha.
  if (format == Rgb10A2Uint) {
    value = b_.bit_and(value, cmpbep_const_from_lanes64(b_, value->type, kRgb10A2Masks));
  } else {
    stored.set(TileConversion::kRaw, value->type.is_int());
  }
  // Word 0 has byte offset 0 and needs no OR. Word 3 adds offset 12 to the field beside the
  // coverage bits.
  if (word)
    coverage = b_.int_op(CMPBE_OP_OR, coverage,
                         LocalStorageMask().set(LocalStorageMask::kByteOffset, word * kLocalStorageWordBytes).bits);
  b_.node(CMPBE_OP_ST_TILE, value->type,
          {cmpbep_const_int(b_, kLocalStorageTarget), cmpbep_const_int(b_, TileAddress::kLocalStorageSample), coverage,
           cmpbep_const_int(b_, stored.bits), value});
}

// Each built-in reads its operands in its own way, so they are translated only as far as the
// operation has them: AllSamplesEqual returns before operand 1 is touched, and operand 2 belongs
// to StoreLoadConvert alone.
Node* essl_lir_translator::tile_builtin(const essl_node* node) {
  lir::Type type = cmpbep_lir_type_from_essl_type(*node->type);
  TileConversion raw = conversion(context_, Rgba32Uint, kChannels, RegisterFormat::U32).set(TileConversion::kRaw, true);
  Node* first = operand(node, 0);
  // The answer comes from a load of a special target, with the built-in's only operand in the
  // sample position. It arrives as a 32-bit integer and is reinterpreted as a bool.
  if (node->op == Op::AllSamplesEqual) {
    return b_.bitcast(lir::kBool32,
                      load_tile(b_, lir::kI32, cmpbep_const_int(b_, TileAddress::kAllSamplesEqualTarget), first, raw));
  }
  Node* second = operand(node, 1);
  if (node->op == Op::StoreLoadConvert) {
    Node* coverage = cmpbep_cumulative_coverage(b_);
    // The operands are not passed in source order: operand 2 goes before operand 1.
    return cmpbep_tile_store_reload(b_, cmpbep_const_int(b_, 0), cmpbep_const_int(b_, 0), coverage, first,
                                    operand(node, 2), second, type);
  }
  // Loaded as integers and then reinterpreted, so a float result receives the stored bits without
  // a numeric conversion.
  if (node->op == Op::TileReadRgba32)
    return b_.bitcast(type, load_tile(b_, cmpbep_type_with_kind(type, lir::Kind::Int), first, second, raw));
  if (node->op == Op::TileReadRgba16) {
    return b_.bitcast(type, load_tile(b_, cmpbep_type_with_kind(type, lir::Kind::Int), first, second,
                                      conversion(context_, Rgba16Uint, kChannels, RegisterFormat::U16)));
  }
  TileConversion packed =
      conversion(context_, node->op == Op::TileReadRg11b10 ? R11G11B10Float : Rgb9E5, type.lanes, RegisterFormat::F16);
  // The load is made with four lanes and then cut to the lanes of the result, which drops the
  // filler that the conversion supplies for the lanes beyond them.
  return b_.take_lanes(load_tile(b_, cmpbep_type_with_lanes(type, kChannels), first, second, packed), type.lanes);
}

}  // namespace quor::irgen
