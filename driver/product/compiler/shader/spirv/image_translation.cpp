// The translators of the image instructions. An image, a sampler or a sampled image is a handle record: the image in
// its base, the sampler in its second part and the resource table, where the GPU has them, in its third.

#include <algorithm>
#include <optional>
#include <vector>

#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/images.h"
#include "compiler/shader/spirv/input_attachments.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Translates the instructions that make, split, sample, read, write and query images. Handles
// travel between them as opaque access records stored under result ids: OpSampledImage and OpImage
// merely regroup them, and the other translators take them apart again with handles_of(). What a
// handle does not tell, such as dimension and arraying, is read from the OpTypeImage behind the
// id. A translator checks its word count before it indexes the words, collects shape, handles and
// operands, and only then calls an emitter, whose node is stored under the result id if there is
// one.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Word 4 changes its meaning with the opcode: it is the depth reference or the gather component
// for the forms that have one, and the start of the image operands for the rest.
enum Word : unsigned { kResultType = 0, kResult = 1, kImage = 2, kCoordinate = 3, kFourth = 4, kFifth = 5 };
// OpImageWrite has neither a result type nor a result, so its words begin two places earlier than
// those of the other instructions.
enum WriteWord : unsigned { kWriteImage = 0, kWriteCoordinate = 1, kTexel = 2, kWriteOperands = 3 };
// Operand 0 of a type instruction is its own id, which is why the sampled type is number 1.
enum ImageTypeWord : unsigned {
  kSampledType = 1,
  kDim = 2,
  kDepth = 3,
  kArrayed = 4,
  kMultisampled = 5,
  kSampled = 6,
  kFormat = 7
};

// The formats whose every texel a 16-bit lane holds exactly: only an image of one of them is read at the narrow width
// that RelaxedPrecision allows. A normalised 8-bit channel, k / 255, is one that a 16-bit float does not hold.
constexpr spv::ImageFormat kHalfExactFormats[] = {
    spv::ImageFormat::Rgba16f, spv::ImageFormat::Rg16f,   spv::ImageFormat::R16f,     spv::ImageFormat::R11fG11fB10f,
    spv::ImageFormat::Rgba16i, spv::ImageFormat::Rg16i,   spv::ImageFormat::R16i,     spv::ImageFormat::Rgba8i,
    spv::ImageFormat::Rg8i,    spv::ImageFormat::R8i,     spv::ImageFormat::Rgba16ui, spv::ImageFormat::Rg16ui,
    spv::ImageFormat::R16ui,   spv::ImageFormat::Rgba8ui, spv::ImageFormat::Rg8ui,    spv::ImageFormat::R8ui};
// The Sampled operand is 2 for a storage image and 0 where it is known only at run time; neither
// counts as used with a sampler.
constexpr uint32_t kWithSampler = 1;
// The Depth operand may also be 2, for a type that does not say; only 1 makes a depth image.
constexpr uint32_t kDepthImage = 1;

// `sampler` and `table` may be null, while handles_of() never returns a null `image`. For the id
// of a bare sampler, `image` is where the sampler's handle is found.
struct Handles {
  Node* image;
  Node* sampler;
  Node* table;
};

// The handles of an image, sampler or sampled image id. An element of an array of handles is the array's handle plus
// its index, for the image and its sampler alike.
std::optional<Handles> handles_of(spirv_translator& t, uint32_t id) {
  const spirv_value_record* value = cmpbep_spirv_operand_record(t, id);
  if (!value) return std::nullopt;
  // A handle may come as a pointer record, which is what set_handles() makes, or straight from a
  // variable. Any other kind of value has no handles to offer.
  spirv_access_record* record = value->kind == spirv_value_kind::Pointer    ? value->access
                                : value->kind == spirv_value_kind::Variable ? value->variable.access
                                                                            : nullptr;
  if (!record || !record->base) return std::nullopt;
  Handles handles{record->base, record->extra_part, record->extra_part2};
  // Leaves before a builder is made, so the common case adds no nodes to the block.
  if (record->constant_offset == 0 && !record->dynamic_offset) return handles;
  const Builder b = cmpbep_spirv_builder(t);
  Node* index = spirv_access_record_offset_node(*record, nullptr, b.block(), kI32);
  // The index is resized for each handle, as the two may differ in width. With an index of 2,
  // image handle h and sampler handle s become h + 2 and s + 2; a missing sampler stays null, and
  // the table is not advanced.
  const auto element = [&b, index](Node* handle) {
    return handle ? b.node(CMPBE_OP_IADD, handle->type, {handle, b.resize(index, handle->type.size)}) : nullptr;
  };
  handles.image = element(handles.image);
  handles.sampler = element(handles.sampler);
  if (!handles.image) return std::nullopt;
  return handles;
}

// The record is made in the arena because the value stored under the id keeps pointing at it after
// the call.
bool set_handles(spirv_translator& t, uint32_t result, const Handles& handles) {
  auto* record = t.context.arena.make<spirv_access_record>();
  spirv_access_record_init(*record, handles.image, spirv_access_kind::Opaque);
  record->extra_part = handles.sampler;
  record->extra_part2 = handles.table;
  spirv_value_record value{};
  value.kind = spirv_value_kind::Pointer;
  value.access = record;
  return cmpbep_spirv_set_record(t, result, value);
}

// The OpTypeImage behind the type of an image or sampled-image id.
std::optional<spirv_image_shape> shape_of(spirv_translator& t, uint32_t id) {
  if (!t.id_in_bounds(id) || t.id(id).operand_count == 0) return std::nullopt;
  // Operand 0 of an instruction with a result type is that type, so this steps from the value to
  // its type.
  uint32_t type = t.id(id).operands[0];
  if (!t.id_in_bounds(type)) return std::nullopt;
  // Fetched before `type` moves on from a sampled image to the image within, so the opaque word is
  // that of the type the id really has. The combined flag is masked out at the end, which leaves
  // the same form of word for both.
  const spirv_type_record* record = cmpbep_spirv_type_record_of(t, type);
  if (t.id(type).opcode == op(Op::OpTypeSampledImage) && t.id(type).operand_count > 1) type = t.id(type).operands[1];
  const spirv_id_entry& image = t.id(type);
  if (image.opcode != op(Op::OpTypeImage) || image.operand_count <= kSampled || !record || !record->opaque)
    return std::nullopt;
  return spirv_image_shape{static_cast<spv::Dim>(image.operands[kDim]), image.operands[kArrayed] != 0,
                           image.operands[kDepth] == kDepthImage,       image.operands[kMultisampled] != 0,
                           image.operands[kSampled] == kWithSampler,    *record->opaque & ~SPIRV_OPAQUE_COMBINED};
}

// Whether a 16-bit lane holds every texel of the image that `id` stands for.
bool texels_fit_half(const spirv_translator& t, uint32_t id) {
  // Every doubt is answered with false, which only costs the narrow width: the read then stays at
  // 32 bits.
  if (!t.id_in_bounds(id) || t.id(id).operand_count == 0) return false;
  uint32_t type = t.id(id).operands[0];
  if (!t.id_in_bounds(type)) return false;
  if (t.id(type).opcode == op(Op::OpTypeSampledImage) && t.id(type).operand_count > 1) type = t.id(type).operands[1];
  if (!t.id_in_bounds(type)) return false;
  const spirv_id_entry& image = t.id(type);
  // The format is the last operand used here, so the count has to exceed its index. An unknown
  // format is not in the list and counts as not fitting.
  if (image.opcode != op(Op::OpTypeImage) || image.operand_count <= kFormat) return false;
  return std::ranges::find(kHalfExactFormats, static_cast<spv::ImageFormat>(image.operands[kFormat])) !=
         std::end(kHalfExactFormats);
}

// Whatever is not marked as an integer is treated as float.
DataClass class_of(const spirv_scalar_description& scalar) {
  if (scalar.kind == spirv_scalar_kind::Signed) return DataClass::Signed;
  if (scalar.kind == spirv_scalar_kind::Unsigned) return DataClass::Unsigned;
  return DataClass::Float;
}

// Reports a node that cannot be set as lack of memory. Callers therefore have to check their
// operands first, or a missing value would be logged under the wrong cause.
bool made(spirv_translator& t, uint32_t result, Node* node) {
  return cmpbep_spirv_set_node(t, result, node) || cmpbep_spirv_out_of_memory(t);
}

bool translate_sampled_image(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kCoordinate) return cmpbep_spirv_invalid(t, "OpSampledImage without its sampler\n");
  const std::optional<Handles> image = handles_of(t, words[kImage]);
  // In this instruction the word after the image is the sampler, not a coordinate.
  const std::optional<Handles> sampler = handles_of(t, words[kCoordinate]);
  if (!image || !sampler) return cmpbep_spirv_invalid(t, "OpSampledImage of operands that are no handles\n");
  // The sampler was looked up as a handle in its own right, so its handle is in `image` and moves
  // to the second place here. The table comes from the image.
  return set_handles(t, words[kResult], {image->image, sampler->image, image->table});
}

bool translate_image(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kImage) return cmpbep_spirv_invalid(t, "OpImage without its operand\n");
  const std::optional<Handles> sampled = handles_of(t, words[kImage]);
  if (!sampled) return cmpbep_spirv_invalid(t, "OpImage of an operand that is no handle\n");
  // Drops the sampler but keeps the table, so that a fetch or a size query on the bare image still
  // has it.
  return set_handles(t, words[kResult], {sampled->image, nullptr, sampled->table});
}

bool is_gather(Op opcode) { return opcode == Op::OpImageGather || opcode == Op::OpImageDrefGather; }

// Kept apart from the depth-compare test, which also decides that a result has a single lane: a
// gather with a reference compares too but returns four.
bool has_reference(Op opcode) {
  return cmpbep_spirv_sample_is_depth_compare(opcode) || opcode == Op::OpImageDrefGather;
}

// The image operands of a lookup as nodes; false after a logged failure.
bool read_operands(spirv_translator& t, std::span<const uint32_t> words, spirv_image_operand_nodes& nodes) {
  const std::optional<spirv_image_operand_ids> ids = cmpbep_spirv_image_operand_ids(words);
  if (!ids) return cmpbep_spirv_invalid(t, "Image operands that are cut short or unknown\n");
  // No SPIR-V id is 0, so 0 can stand for an operand that was not given.
  const auto node = [&t](uint32_t id) { return id != 0 ? cmpbep_spirv_operand_node(t, id) : nullptr; };
  nodes.bias = node(ids->bias);
  nodes.lod = node(ids->lod);
  nodes.dx = node(ids->dx);
  nodes.dy = node(ids->dy);
  // The constant and the dynamic offset share one slot, and the constant one is taken when it is
  // present.
  nodes.offset = node(ids->const_offset != 0 ? ids->const_offset : ids->offset);
  nodes.sample = node(ids->sample);
  if (ids->const_offsets != 0) {
    const spirv_value_record* offsets = cmpbep_spirv_operand_record(t, ids->const_offsets);
    // The four offsets belong to the four texels of a gather, so any other number of members is
    // refused before the loop indexes them.
    if (!offsets || offsets->kind != spirv_value_kind::Aggregate || offsets->aggregate.member_count != 4)
      return cmpbep_spirv_invalid(t, "ConstOffsets that are not four offsets\n");
    for (unsigned i = 0; i < 4; ++i) nodes.const_offsets[i] = offsets->aggregate.members[i].node;
  }
  return true;
}

bool translate_sample(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const Op form = static_cast<Op>(opcode);
  // OpImageSampleImplicitLod has {type, result, image, coordinate} and may have its operand mask
  // at word 4. A gather or a form with a reference uses that word itself, which moves the mask to
  // word 5.
  const unsigned first_operand = has_reference(form) || is_gather(form) ? kFifth : kFourth;
  // A count equal to `first_operand` is accepted, since the image operands are optional. The test
  // also keeps the offset of the later subspan() within the words.
  if (words.size() < first_operand) return cmpbep_spirv_invalid(t, "Image lookup without its operands\n");
  const std::optional<spirv_image_shape> shape = shape_of(t, words[kImage]);
  const std::optional<Handles> handles = handles_of(t, words[kImage]);
  const spirv_scalar_description* component = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!shape || !handles || !component) return cmpbep_spirv_invalid(t, "Image lookup of an operand that is no image\n");

  spirv_sample_request request{};
  request.opcode = form;
  request.shape = *shape;
  request.result_class = class_of(*component);
  const bool one_lane = cmpbep_spirv_sample_is_depth_compare(form);
  Type type = cmpbep_spirv_sample_type(request.result_class, component->width == spirv_width_code::Bits16, one_lane);
  // Asked once for the image and once for the result, so the precision of either id can narrow the
  // type.
  type = cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_spirv_relaxed_type(t, words[kImage], type));
  request.type = type;
  request.image = handles->image;
  request.sampler = handles->sampler;
  request.table = handles->table;
  request.coordinate = cmpbep_spirv_operand_node(t, words[kCoordinate]);
  if (has_reference(form)) request.reference = cmpbep_spirv_operand_node(t, words[kFourth]);
  // The component is the id of a constant and must be a number by now. OpImageDrefGather has its
  // reference in the same word and so no component.
  if (form == Op::OpImageGather)
    request.gather_component = static_cast<uint32_t>(spirv_constant_component(t, words[kFourth], 0));
  // A fetch addresses texels directly and is the one form that works on an image alone.
  if (form != Op::OpImageFetch && !request.sampler)
    return cmpbep_spirv_invalid(t, "Image lookup of an image without its sampler\n");
  if (!request.coordinate || (has_reference(form) && !request.reference))
    return cmpbep_spirv_invalid(t, "Image lookup operand without a value\n");
  // Has logged its own failure, so nothing more is reported here.
  if (!read_operands(t, words.subspan(first_operand), request.operands)) return false;
  return made(t, words[kResult], cmpbep_spirv_emit_sample(cmpbep_spirv_builder(t), request));
}

// The sign of a storage image's texels: the component's, unless the image operands at `operands` say otherwise.
bool is_signed_access(const spirv_scalar_description& component, std::span<const uint32_t> words, unsigned operands) {
  // Without image operands the mask is 0, and the sign of the component stands.
  const uint32_t mask = words.size() > operands ? words[operands] : 0;
  return cmpbep_spirv_image_is_signed(component.kind == spirv_scalar_kind::Signed, mask);
}

// Takes one of two ways: a subpass input is read at the position of the fragment, a storage image
// at the coordinate of the instruction.
bool translate_read(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kCoordinate) return cmpbep_spirv_invalid(t, "OpImageRead without its coordinate\n");
  const std::optional<spirv_image_shape> shape = shape_of(t, words[kImage]);
  const std::optional<Handles> handles = handles_of(t, words[kImage]);
  const spirv_scalar_description* component = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!shape || !handles || !component) return cmpbep_spirv_invalid(t, "OpImageRead of an operand that is no image\n");
  const bool is_integer =
      component->kind == spirv_scalar_kind::Signed || component->kind == spirv_scalar_kind::Unsigned;
  const bool is_signed = is_integer && is_signed_access(*component, words, kFourth);
  // Starts at 32-bit lanes whatever the width of the component; only the storage image path below
  // may narrow it.
  const Type read = cmpbep_type_make(is_integer ? Kind::Int : Kind::Float, Size::B32, component->lanes);

  if (shape->dim == spv::Dim::SubpassData) {
    const uint32_t mask = words.size() > kFourth ? words[kFourth] : 0;
    Node* sample = nullptr;
    if (mask == static_cast<uint32_t>(spv::ImageOperandsMask::Sample)) {
      // The mask at word 4 promises a sample index at word 5, so the instruction must be long
      // enough to have it.
      if (words.size() <= kFifth) return cmpbep_spirv_invalid(t, "Sample image operand without its index\n");
      sample = cmpbep_spirv_operand_node(t, words[kFifth]);
      if (!sample) return cmpbep_spirv_invalid(t, "Sample index without a value\n");
    }
    Builder b = cmpbep_spirv_builder(t);
    // For a subpass input the second part of the handle record serves as the index passed with the
    // read, and a 16-bit 0 takes its place when the record has none.
    Node* index = handles->sampler ? handles->sampler : cmpbep_const_int(b, 0, 1, Size::B16);
    const spirv_subpass_read request{read, handles->image, index, cmpbep_spirv_subpass_position(b, sample), is_signed};
    const std::vector<uint32_t> indices(t.input_attachment_indices.begin(), t.input_attachment_indices.end());
    Node* texel = cmpbep_spirv_subpass_read(b, indices, request);
    // The read may leave the builder in another block than the one it began in. Without this step
    // the instructions that follow would be added to the old block.
    t.current_block = b.block();
    return made(t, words[kResult], texel);
  }
  Node* coordinate = cmpbep_spirv_operand_node(t, words[kCoordinate]);
  if (!coordinate) return cmpbep_spirv_invalid(t, "Image coordinate without a value\n");
  const Type relaxed = cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_spirv_relaxed_type(t, words[kImage], read));
  // Relaxed precision alone is not enough: an image of format Rgba16f may be read in 16-bit lanes,
  // while one of R32f keeps 32 bits even if it is decorated.
  const Type type = texels_fit_half(t, words[kImage]) ? relaxed : read;
  return made(
      t, words[kResult],
      cmpbep_spirv_emit_image_read(cmpbep_spirv_builder(t), *shape, type, is_signed, handles->image, coordinate));
}

bool translate_write(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kTexel) return cmpbep_spirv_invalid(t, "OpImageWrite without its texel\n");
  const std::optional<spirv_image_shape> shape = shape_of(t, words[kWriteImage]);
  const std::optional<Handles> handles = handles_of(t, words[kWriteImage]);
  // There is no result type to go by, so the component is that of the texel being written.
  const spirv_scalar_description* component = cmpbep_spirv_value_scalar(t, words[kTexel]);
  if (!shape || !handles || !component) return cmpbep_spirv_invalid(t, "OpImageWrite of an operand that is no image\n");
  const bool is_integer =
      component->kind == spirv_scalar_kind::Signed || component->kind == spirv_scalar_kind::Unsigned;
  const bool is_signed = is_integer && is_signed_access(*component, words, kWriteOperands);
  Node* coordinate = cmpbep_spirv_operand_node(t, words[kWriteCoordinate]);
  // Needs the sign settled above: a 16-bit 0xFFFF becomes 0xFFFFFFFF when signed and 0x0000FFFF
  // when unsigned.
  Node* texel = cmpbep_spirv_operand_extended(t, words[kTexel], Size::B32, is_signed);
  if (!coordinate || !texel) return cmpbep_spirv_invalid(t, "OpImageWrite operand without a value\n");
  // A write has no result id to store a node under, so made() does not apply; a null node is still
  // reported as lack of memory.
  return cmpbep_spirv_emit_image_write(cmpbep_spirv_builder(t), *shape, is_signed, handles->image, coordinate, texel) !=
             nullptr ||
         cmpbep_spirv_out_of_memory(t);
}

bool translate_query(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (words.size() <= kImage) return cmpbep_spirv_invalid(t, "Image query without its image\n");
  const Op form = static_cast<Op>(opcode);
  const std::optional<spirv_image_shape> shape = shape_of(t, words[kImage]);
  const std::optional<Handles> handles = handles_of(t, words[kImage]);
  const spirv_scalar_description* result = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!shape || !handles || !result) return cmpbep_spirv_invalid(t, "Image query of an operand that is no image\n");
  const Builder b = cmpbep_spirv_builder(t);
  // Sizes and counts are integers with as many lanes as the declared result, for instance three
  // for the size of a 2D array.
  const Type type = cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_type_with_lanes(kI32, result->lanes));
  // Levels and samples are single counts that depend on neither shape nor level, so they branch
  // off before the level is read. The last argument tells the two apart.
  if (form == Op::OpImageQueryLevels || form == Op::OpImageQuerySamples)
    return made(
        t, words[kResult],
        cmpbep_spirv_emit_image_count(b, type, handles->image, handles->table, form == Op::OpImageQuerySamples));
  // Stays null for OpImageQuerySize, which names no level.
  Node* lod = nullptr;
  if (form == Op::OpImageQuerySizeLod) {
    if (words.size() <= kCoordinate) return cmpbep_spirv_invalid(t, "OpImageQuerySizeLod without its level\n");
    lod = cmpbep_spirv_operand_node(t, words[kCoordinate]);
    if (!lod) return cmpbep_spirv_invalid(t, "Image level without a value\n");
  }
  return made(t, words[kResult], cmpbep_spirv_emit_image_size(b, *shape, type, handles->image, handles->table, lod));
}

bool translate_lod_query(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kCoordinate) return cmpbep_spirv_invalid(t, "OpImageQueryLod without its coordinate\n");
  const std::optional<spirv_image_shape> shape = shape_of(t, words[kImage]);
  const std::optional<Handles> handles = handles_of(t, words[kImage]);
  const spirv_scalar_description* result = cmpbep_spirv_scalar_of(t, words[kResultType]);
  // The level that a lookup would use depends on the sampler too, so a bare image is refused.
  if (!shape || !handles || !result || !handles->sampler)
    return cmpbep_spirv_invalid(t, "OpImageQueryLod of an operand that is no sampled image\n");
  Node* coordinate = cmpbep_spirv_operand_node(t, words[kCoordinate]);
  if (!coordinate) return cmpbep_spirv_invalid(t, "Image coordinate without a value\n");
  // The answer is made of float levels, unlike the integer results of the other queries.
  const Type type = cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_type_with_lanes(kF32, result->lanes));
  return made(t, words[kResult],
              cmpbep_spirv_emit_lod_query(cmpbep_spirv_builder(t), *shape, type, handles->image, handles->sampler,
                                          handles->table, coordinate));
}

bool translate_texel_pointer(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kCoordinate) return cmpbep_spirv_invalid(t, "OpImageTexelPointer without its coordinate\n");
  // The operand is a pointer to an image variable and not a loaded image, so its access record is
  // used for an address and handles_of() is not involved.
  spirv_access_record* access = cmpbep_spirv_variable_access(t, words[kImage]);
  const spirv_id_entry* pointer = t.id_in_bounds(words[kImage]) && t.id(words[kImage]).operand_count > 0
                                      ? &t.id(t.id(words[kImage]).operands[0])
                                      : nullptr;
  if (!access || !pointer) return false;
  // The shape is that of the image that the pointer points at.
  const spirv_type_record* type = cmpbep_spirv_type_record_of(t, t.id(words[kImage]).operands[0]);
  // OpTypePointer has its own id, the storage class and then the type pointed at, hence operand 2.
  // With fewer operands the 0 names no image type, and the test below refuses it.
  const uint32_t image_type = pointer->operand_count > 2 ? pointer->operands[2] : 0;
  if (!type || !type->pointer || !cmpbep_spirv_id_is(t, image_type, op(Op::OpTypeImage)))
    return cmpbep_spirv_invalid(t, "OpImageTexelPointer of a pointer to no image\n");
  const spirv_id_entry& image = t.id(image_type);
  // Only dimension, arraying and multisampling are taken from the type. Depth, sampler use and the
  // opaque word are filled in with false and 0, so the address emitter cannot rely on them here.
  const spirv_image_shape shape{static_cast<spv::Dim>(image.operands[kDim]),
                                image.operands[kArrayed] != 0,
                                false,
                                image.operands[kMultisampled] != 0,
                                false,
                                0};
  Node* coordinate = cmpbep_spirv_operand_node(t, words[kCoordinate]);
  if (!coordinate) return cmpbep_spirv_invalid(t, "Texel coordinate without a value\n");
  const Builder b = cmpbep_spirv_builder(t);
  // The address is formed from a copy, so that whatever is changed in the record on the way does
  // not reach the variable's own, which later instructions use again.
  spirv_access_record copy = *access;
  return made(t, words[kResult],
              cmpbep_spirv_emit_texel_address(b, shape, spirv_access_record_address(copy, b.block()), coordinate));
}

constexpr spirv_dispatch_row row(Op opcode, spirv_translate_function translate) {
  return {static_cast<uint32_t>(opcode), translate};
}

// Eleven opcodes share translate_sample and four share translate_query; both tell them apart by
// the opcode argument, which the other translators ignore.
constexpr spirv_dispatch_row kRows[] = {
    row(Op::OpImageTexelPointer, translate_texel_pointer),
    row(Op::OpSampledImage, translate_sampled_image),
    row(Op::OpImageSampleImplicitLod, translate_sample),
    row(Op::OpImageSampleExplicitLod, translate_sample),
    row(Op::OpImageSampleDrefImplicitLod, translate_sample),
    row(Op::OpImageSampleDrefExplicitLod, translate_sample),
    row(Op::OpImageSampleProjImplicitLod, translate_sample),
    row(Op::OpImageSampleProjExplicitLod, translate_sample),
    row(Op::OpImageSampleProjDrefImplicitLod, translate_sample),
    row(Op::OpImageSampleProjDrefExplicitLod, translate_sample),
    row(Op::OpImageFetch, translate_sample),
    row(Op::OpImageGather, translate_sample),
    row(Op::OpImageDrefGather, translate_sample),
    row(Op::OpImageRead, translate_read),
    row(Op::OpImageWrite, translate_write),
    row(Op::OpImage, translate_image),
    row(Op::OpImageQuerySizeLod, translate_query),
    row(Op::OpImageQuerySize, translate_query),
    row(Op::OpImageQueryLevels, translate_query),
    row(Op::OpImageQuerySamples, translate_query),
    row(Op::OpImageQueryLod, translate_lod_query),
};

}  // namespace

// The table has static storage, so the rows stay valid for as long as the program runs.
spirv_dispatch_rows cmpbep_spirv_image_rows() { return kRows; }

}  // namespace quor
