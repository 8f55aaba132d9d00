// Translates the reads of input attachments: from the tile buffer where the attachment's map entry places it, as
// colour, depth or stencil, and otherwise through the attachment's descriptor.

#include "compiler/shader/spirv/input_attachments.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/lowering/texture.h"
#include "qbs2/sampler_types.h"

namespace quor {

using namespace lir;

namespace {

// Turns a read of an input attachment into LIR nodes in the builder's block.
// cmpbep_spirv_subpass_read first settles which attachment is meant: an index known at compile
// time goes straight to cmpbep_spirv_input_attachment_read, while a run-time index goes through a
// wrapper function that calls it once for every candidate. That function looks the index up in the
// pipeline's map and picks a tile read of colour, depth or stencil, or a descriptor fetch when the
// map has no entry. The tile reads also note in the module's metadata what they read. A null
// result means failure and is passed up to the caller.
constexpr size_t kWrapperNameBytes = 64;
// A run-time index into an array of attachments without a size may reach this many.
constexpr uint32_t kUnsizedArrayCandidates = 8;
constexpr uint32_t kAllSamples = 0xFFFF;
constexpr unsigned kTexelLanes = 4;
constexpr unsigned kSampleLane = 2;
// 31 minus the count of leading zeros is the whole base-2 logarithm of a 32-bit value.
constexpr uint32_t kHighestBit = 31;

using enum SamplerTypeCode;

// The image-type codes of input attachments fetched through their descriptors, by multisampling, layering (multiview)
// and the data class of the read.
constexpr SamplerTypeCode kFetchImageCodes[2][2][3] = {
    {{Sampler2D, IntSampler2D, UintSampler2D}, {Sampler2DArray, IntSampler2DArray, UintSampler2DArray}},
    {{Sampler2DMS, IntSampler2DMS, UintSampler2DMS}, {Sampler2DMSArray, IntSampler2DMSArray, UintSampler2DMSArray}},
};

DataClass data_class_of(Type type, bool is_signed) {
  if (type.is_float()) return DataClass::Float;
  return is_signed ? DataClass::Signed : DataClass::Unsigned;
}

// Where the attachment lies in the tile buffer: its entry in the map, or none.
std::optional<uint32_t> map_entry(const cmpbep_context& context, uint32_t index) {
  const cmpbep_descriptor_layout* layout = context.module->descriptor_layout;
  // Without a layout or a map no attachment has an entry, so the reads go through descriptors.
  const cmpbep_input_attachment_map* map = layout ? layout->input_attachments : nullptr;
  if (!map) return std::nullopt;
  for (uint32_t entry = 0; entry < cmpbep_input_attachment_map::kAttachments; ++entry) {
    // The end mark closes the list early, and entries after it are not looked at. If an index
    // stands twice, the first entry wins.
    if (map->indices[entry] == cmpbep_input_attachment_map::kEnd) break;
    if (static_cast<uint32_t>(map->indices[entry]) == index) return entry;
  }
  return std::nullopt;
}

// (depth, 0, 0, 1) in the four float lanes of `type`.
Node* with_zero_zero_one(const Builder& b, Node* depth, Type type) {
  const Type lanes = cmpbep_type_with_lanes(type, kTexelLanes);
  Node* spread = cmpbep_node_new_splat_lane(b, b.resize(depth, lanes.size), 0, kTexelLanes);
  // The selectors name the source of each lane: lane 0 comes from the splat, lanes 1 to 3 from the
  // constant. A depth of 0.25 gives (0.25, 0, 0, 1).
  return cmpbe_build_combine(b, lanes, {0, 1, 1, 1}, {spread, b.floats(lanes, {0, 0, 0, 1})});
}

Node* stencil_read(Builder& b, Node* sample, Type type, uint8_t modifier) {
  cmpbep_metadata_set_bool(b.context().metadata(), key::kStencilRead);
  Node* stencil = cmpbep_lower_tile_stencil_read(b, sample, kI32, modifier);
  // Seen as four bytes, the 32-bit result can go through the same combine as depth: lane 0 stays,
  // and the rest become 0, 0, 1 before the lanes are widened to the width of the result.
  Node* bytes = b.bitcast(cmpbep_type_with_lanes(kI8, kTexelLanes), stencil);
  const uint64_t one_in_alpha[] = {0, 0, 0, 1};
  Node* value = cmpbe_build_combine(b, bytes->type, {0, 1, 1, 1},
                                    {bytes, cmpbep_const_from_lanes64(b, bytes->type, one_in_alpha)});
  return b.resize(value, type.size);
}

Node* depth_read(Builder& b, Node* sample, Type type, uint8_t modifier) {
  cmpbep_metadata_set_bool(b.context().metadata(), key::kDepthRead);
  Node* depth = cmpbep_lower_tile_depth_read(b, sample, cmpbep_type_with_lanes(type, 1), modifier);
  return with_zero_zero_one(b, depth, type);
}

Node* colour_read(const Builder& b, const cmpbep_input_attachment_map& map, uint32_t entry, Node* sample, Type type) {
  const uint32_t slot = map.slots[entry];
  // The caller has already taken out the depth and stencil slot, so a slot in this range is a
  // colour target. The check also keeps the shift and the index into `formats` below in range.
  if (slot >= cmpbep_input_attachment_map::kRenderTargets) return nullptr;
  cmpbep_metadata& metadata = b.context().metadata();
  // Adds this slot to the low 16 bits gathered by earlier reads. With slot 0 already noted, a read
  // of slot 3 turns 0x1 into 0x9.
  cmpbep_metadata_set_int(metadata, key::kReadResources,
                          (cmpbep_metadata_get_int(metadata, key::kReadResources) & 0xFFFF) | 1u << slot);
  const uint32_t format = map.formats[slot];
  Node* texel = cmpbep_lower_tile_colour_read(b, format, sample, slot, kAllSamples, map.read_modifiers[entry]);
  const bool is_unsigned = cmpbep_format_integer_info(format).is_unsigned;
  // The same kind needs a change of width at most. The sign comes from the format and not from the
  // read: an 8-bit 0xFF widens to -1 for a signed format and to 255 for an unsigned one.
  if (texel->type.kind == type.kind) return b.resize(texel, type.size, !is_unsigned);
  if (texel->type.is_int())
    return b.convert(is_unsigned ? CMPBE_OP_U2F : CMPBE_OP_S2F, type, texel, Rounding::TowardZero);
  return b.convert(is_unsigned ? CMPBE_OP_F2U : CMPBE_OP_F2S, type, texel, Rounding::TowardZero);
}

// The fetch through the attachment's descriptor, at the level that the size of the fragment selects where the pipeline
// asks for that, and in the layer of the view under multiview.
Node* descriptor_fetch(const Builder& b, Node* image, Node* position, Type type, bool is_signed) {
  cmpbep_tex_op_desc desc;
  cmpbep_tex_operands operands;
  desc.coord_count = 2;
  desc.result_class = data_class_of(type, is_signed);
  operands.texture = image;
  operands.sampler = cmpbep_fetch_sampler_index(b);
  // The lane count of the position is what tells a multisampled read: two lanes are the pixel, and
  // a third is the sample index.
  const bool multisampled = position->type.lanes > 2;
  if (multisampled) {
    operands.coord = b.take_lanes(position, 2);
    operands.sample = b.lane(position, kSampleLane);
    desc.is_multisample = true;
  } else {
    operands.coord = position;
    desc.has_lod = true;
    const cmpbep_descriptor_layout* layout = b.context().module->descriptor_layout;
    if (layout && layout->input_attachment_level_from_fragment_size) {
      Node* size = b.lane(cmpbep_load_builtin_input(b, BuiltinId::FragSize, cmpbep_type_with_lanes(kI32, 2)), 0);
      // A fragment 4 pixels wide has 29 leading zeros, so level 2 is read; a width of 1 gives 31 -
      // 31 = level 0.
      Node* level = b.isub(cmpbep_const_int(b, kHighestBit), b.op(CMPBE_OP_CLZ, size));
      operands.lod = b.resize(level, Size::B16);
    } else {
      operands.lod = cmpbep_const_zero(b, kI16);
    }
  }
  const bool layered = cmpbep_metadata_get_int(b.context().metadata(), key::kNumViews) >= 2;
  if (layered) {
    // The view becomes the last coordinate lane, the place of the array layer. It takes the width
    // of the coordinate first, since the lanes of one vector share a width.
    Node* view = b.resize(cmpbep_load_builtin_input(b, BuiltinId::ViewId, kI32), operands.coord->type.size);
    operands.coord = b.vector({operands.coord, view});
    desc.is_array = true;
  }
  // The two flags and the data class index the table directly, so the values of DataClass must
  // follow the table's column order: float, signed, unsigned.
  desc.sampler_type =
      static_cast<uint32_t>(kFetchImageCodes[multisampled][layered][static_cast<unsigned>(desc.result_class)]);
  return cmpbep_texel_fetch(b, type, operands, desc);
}

// The symbol that the image part is the handle of, and the constant added to it; or the run-time index added to a
// symbol's handle; or neither.
struct ImageRoot {
  Node* node;
  uint64_t offset;
};
// Walks back from the image part to what it was made from. The first loop follows operand 0 alone,
// so the handle must be the first operand of a combine. The second sums constant addends: ((symbol
// + 2) + 1) gives the symbol and 3. An addition of a run-time value ends the walk and is itself
// returned as the node, which cmpbep_spirv_subpass_read recognises.
ImageRoot image_root(Node* image) {
  Node* node = image;
  while (node->op == CMPBE_OP_SWIZZLE || node->op == CMPBE_OP_COMBINE || node->op == CMPBE_OP_BITCAST)
    node = node->operands[0];
  uint64_t offset = 0;
  while (node->op == CMPBE_OP_IADD && node->operands[1]->is_constant()) {
    offset += cmpbep_const_get_lane_int(node->operands[1]);
    node = node->operands[0];
  }
  return {node, offset};
}

uint32_t attachment_index_of(const Symbol* symbol) {
  return static_cast<uint32_t>(cmpbep_metadata_get_int(symbol->metadata, key::kInputAttachmentIndex));
}

// "__wrapper_TYPE_signed_ms_NAME", cut to the buffer.
std::string wrapper_name(const spirv_subpass_read& read, std::string_view variable) {
  char name[kWrapperNameBytes];
  // The name is the key under which a wrapper is found again, so it carries what changes the
  // generated code: result type, sign, multisampling and array. An empty part still leaves its
  // underscore. The precision argument is needed because a string_view need not end in a null
  // character.
  std::snprintf(name, sizeof name, "__wrapper_%x_%s_%s_%.*s", std::bit_cast<uint32_t>(read.type),
                read.is_signed ? "signed" : "", read.position->type.lanes > 2 ? "ms" : "",
                static_cast<int>(variable.size()), variable.data());
  return name;
}

}  // namespace

Node* cmpbep_spirv_subpass_position(const Builder& b, Node* sample) {
  Node* position = b.take_lanes(cmpbep_load_builtin_input(b, BuiltinId::FragCoord, cmpbep_type_with_lanes(kF32, 4)), 2);
  // FragCoord lies at pixel centres, so rounding toward zero gives the pixel: 10.5 becomes 10. The
  // result has three lanes when a sample is given and two otherwise, and the readers test that
  // count.
  Node* pixel = b.convert(CMPBE_OP_F2U, cmpbep_type_with_lanes(kI32, 2), position, Rounding::TowardZero);
  return sample ? b.vector({pixel, b.resize(sample, Size::B32)}) : pixel;
}

Node* cmpbep_spirv_input_attachment_read(Builder& b, Node* image, Node* position, Type type, bool is_signed,
                                         uint32_t index) {
  const std::optional<uint32_t> entry = map_entry(b.context(), index);
  if (!entry) return descriptor_fetch(b, image, position, type, is_signed);
  // The layout and the map can't be null here, since map_entry found an entry in them.
  const cmpbep_input_attachment_map& map = *b.context().module->descriptor_layout->input_attachments;
  Node* sample = position->type.lanes > 2 ? b.lane(position, kSampleLane) : cmpbep_const_int(b, 0);
  if (map.slots[*entry] != cmpbep_input_attachment_map::kDepthStencilSlot)
    return colour_read(b, map, *entry, sample, type);
  const uint8_t modifier = map.read_modifiers[*entry];
  // Depth and stencil share one slot, and the type of the result tells them apart: integer lanes
  // read stencil, float lanes read depth.
  return type.is_int() ? stencil_read(b, sample, type, modifier) : depth_read(b, sample, type, modifier);
}

Function* cmpbep_spirv_build_subpass_wrapper(Context& context, std::string_view name, Type type, Type position_type,
                                             std::span<const uint32_t> indices, bool is_signed) {
  const Type results[] = {type};
  const Type parameters[] = {kI16, kI16, position_type};
  Function* wrapper = cmpbe_function_create(context, results, name, false, parameters);
  if (!wrapper) return nullptr;
  Builder test(cmpbep_block_new(wrapper));
  const uint32_t bytes = cmpbep_type_size_bytes(type);
  // Memory that carries the value from whichever candidate block ran to the exit block, where it
  // is loaded once.
  Node* slot = cmpbep_node_new_immediate(test, bytes, 1);
  Node* image = cmpbe_build_parameter(test, 0);
  Node* index = cmpbe_build_parameter(test, 1);
  Node* position = cmpbe_build_parameter(test, 2);
  const Builder exit(test.new_block());

  std::vector<uint32_t> candidates(indices.begin(), indices.end());
  // Sorting makes the order of the tests independent of the order of `indices`: {2, 0} tests 0 and
  // then 2. A duplicate only adds a test that can't succeed.
  std::ranges::sort(candidates);
  for (uint32_t candidate : candidates) {
    Node* is_candidate = test.compare(Condition::Equal, index, cmpbep_const_int(test, candidate, 1, Size::B16));
    const Builder otherwise(test.new_block());
    Builder then(test.new_block());
    test.branch(is_candidate, then.block(), otherwise.block());
    // The read may move `then` on to another block, so the store and the jump after it must go
    // through `then` and not through the block that the branch named.
    Node* value = cmpbep_spirv_input_attachment_read(then, image, position, type, is_signed, candidate);
    if (!value) return nullptr;
    then.store(slot, value, 1);
    then.jump(exit.block());
    // The next candidate is tested where this one failed. After the last candidate that block
    // jumps to the exit with nothing stored.
    test = otherwise;
  }
  test.jump(exit.block());
  cmpbep_node_new_return(exit, {exit.load(type, slot, 1)});
  return wrapper;
}

Node* cmpbep_spirv_subpass_read(Builder& b, std::span<const uint32_t> indices, const spirv_subpass_read& read) {
  if (!read.image || !read.index || !read.position) return nullptr;
  const ImageRoot root = image_root(read.image);
  if (root.node->op == CMPBE_OP_SYMBOL_REF) {
    // A constant index needs no wrapper: a symbol whose attachment index is 1, with 2 added to its
    // handle, reads attachment 3.
    const uint32_t index = attachment_index_of(root.node->payload.symbol) + static_cast<uint32_t>(root.offset);
    return cmpbep_spirv_input_attachment_read(b, read.image, read.position, read.type, read.is_signed, index);
  }

  std::vector<uint32_t> candidates(indices.begin(), indices.end());
  std::string_view variable;
  if (root.node->op == CMPBE_OP_IADD && root.node->operands[0]->op == CMPBE_OP_SYMBOL_REF) {
    const Symbol* array = root.node->operands[0]->payload.symbol;
    const uint32_t base = attachment_index_of(array);
    // A symbol whose type is not an array has one candidate, and a length of 0 marks an array
    // without a size. A base of 4 and a length of 3 give the candidates 4, 5 and 6.
    const uint32_t length = array->type && array->type->tpar ? array->type->tpar->array_size : 1;
    candidates.clear();
    for (uint32_t i = 0; i < (length == 0 ? kUnsizedArrayCandidates : length); ++i) candidates.push_back(base + i);
    variable = array->name;
  }

  const std::string name = wrapper_name(read, variable);
  // Reads that agree in type, sign, multisampling and array share one wrapper, so the chain of
  // tests is built once.
  Function* wrapper = cmpbep_function_find(b.context(), name);
  if (!wrapper) {
    wrapper = cmpbep_spirv_build_subpass_wrapper(b.context(), name, read.type, read.position->type, candidates,
                                                 read.is_signed);
  }
  if (!wrapper) return nullptr;
  Node* call = b.call(wrapper, {read.image, read.index, read.position});
  return call ? cmpbep_node_new_call_result(b, call, 0) : nullptr;
}

}  // namespace quor
