// Records the capabilities that a module declares, with those that they imply, and checks what its execution modes and
// decorations require of them.

#include "compiler/shader/spirv/capabilities.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <bit>

#include "compiler/shader/spirv/spirv_ids.h"

namespace quor {
namespace {

using spv::Capability;

// The capabilities that are recorded; any other is accepted and left out.
struct CapabilityRange {
  // Both ends belong to the range, so a single capability is written with the same number twice.
  uint32_t first;
  uint32_t last;
};
// {7, 9} takes in 7, 8 and 9, while 6 lies in no range and is passed over. Only declared
// capabilities go through this list; implied ones are set directly.
constexpr CapabilityRange kRecorded[] = {
    {0, 5},       {7, 9},       {11, 11},     {13, 15},     {22, 22},     {24, 25},     {28, 31},     {34, 35},
    {39, 40},     {43, 53},     {55, 56},     {61, 68},     {4423, 4423}, {4427, 4427}, {4431, 4431}, {4433, 4437},
    {4439, 4439}, {4441, 4442}, {4448, 4450}, {4464, 4468}, {5254, 5254}, {5291, 5291}, {5301, 5312}, {5345, 5347},
};

// Declaring any capability of the range also sets all those of the list.
struct Implication {
  CapabilityRange capabilities;
  // An initializer_list does not own its elements. These live as long as the constant table that
  // is written in braces below; a list kept from a temporary would dangle.
  std::initializer_list<Capability> implied;
};

constexpr auto cap = [](Capability c) { return static_cast<uint32_t>(c); };

// The implications are not followed from row to row, so a row has to spell out its whole chain:
// VariablePointers names VariablePointersStorageBuffer and also the Matrix and Shader that this
// one implies. A range covers every number between its two ends, so check the numeric values of
// the enumerators before widening one.
const Implication kImplications[] = {
    {{cap(Capability::Shader), cap(Capability::Shader)}, {Capability::Matrix}},
    {{cap(Capability::Geometry), cap(Capability::Tessellation)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::ImageGatherExtended), cap(Capability::ImageGatherExtended)},
     {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::SampledImageArrayDynamicIndexing), cap(Capability::StorageImageArrayDynamicIndexing)},
     {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::SampleRateShading), cap(Capability::SampleRateShading)},
     {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::Int8), cap(Capability::InputAttachment)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::Sampled1D), cap(Capability::Sampled1D)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::SampledCubeArray), cap(Capability::SampledBuffer)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::ImageMSArray), cap(Capability::TransformFeedback)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::StorageImageReadWithoutFormat), cap(Capability::StorageImageWriteWithoutFormat)},
     {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::MultiView), cap(Capability::MultiView)}, {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::VariablePointersStorageBuffer), cap(Capability::VariablePointersStorageBuffer)},
     {Capability::Matrix, Capability::Shader}},
    {{cap(Capability::Vector16), cap(Capability::Float16Buffer)}, {Capability::Kernel}},
    {{cap(Capability::ImageBasic), cap(Capability::ImageBasic)}, {Capability::Kernel}},
    {{cap(Capability::ImageReadWrite), cap(Capability::ImageMipmap)}, {Capability::ImageBasic, Capability::Kernel}},
    {{cap(Capability::GeometryPointSize), cap(Capability::GeometryPointSize)},
     {Capability::Matrix, Capability::Shader, Capability::Geometry}},
    {{cap(Capability::ShaderViewportIndexLayerEXT), cap(Capability::ShaderViewportIndexLayerEXT)},
     {Capability::MultiViewport, Capability::Matrix, Capability::Shader, Capability::Geometry}},
    {{cap(Capability::ImageCubeArray), cap(Capability::ImageCubeArray)},
     {Capability::SampledCubeArray, Capability::Matrix, Capability::Shader}},
    {{cap(Capability::Image1D), cap(Capability::Image1D)},
     {Capability::Sampled1D, Capability::Matrix, Capability::Shader}},
    {{cap(Capability::ImageBuffer), cap(Capability::ImageBuffer)},
     {Capability::SampledBuffer, Capability::Matrix, Capability::Shader}},
    {{cap(Capability::GroupNonUniformVote), cap(Capability::GroupNonUniformQuad)}, {Capability::GroupNonUniform}},
    {{cap(Capability::UniformAndStorageBuffer16BitAccess), cap(Capability::UniformAndStorageBuffer16BitAccess)},
     {Capability::StorageBuffer16BitAccess}},
    {{cap(Capability::VariablePointers), cap(Capability::VariablePointers)},
     {Capability::VariablePointersStorageBuffer, Capability::Matrix, Capability::Shader}},
    {{cap(Capability::UniformAndStorageBuffer8BitAccess), cap(Capability::UniformAndStorageBuffer8BitAccess)},
     {Capability::StorageBuffer8BitAccess}},
};

bool in_range(const CapabilityRange& range, uint32_t capability) {
  return capability >= range.first && capability <= range.last;
}

// What each execution mode below 32 requires: one of the capabilities, and one of the execution models.
struct ModeRequirement {
  std::initializer_list<Capability> capabilities;     // Empty: none.
  std::initializer_list<spv::ExecutionModel> models;  // Empty: any.
};

using spv::ExecutionModel;
// The rows of the table below copy these named lists, which copies the reference and not the
// elements. The constants must therefore live as long as the table does.
const std::initializer_list<ExecutionModel> kTessellationModels = {ExecutionModel::TessellationControl,
                                                                   ExecutionModel::TessellationEvaluation};
const std::initializer_list<ExecutionModel> kTessellationAndGeometry = {
    ExecutionModel::TessellationControl, ExecutionModel::TessellationEvaluation, ExecutionModel::Geometry};
const std::initializer_list<ExecutionModel> kFragment = {ExecutionModel::Fragment};
const std::initializer_list<ExecutionModel> kGeometry = {ExecutionModel::Geometry};
const std::initializer_list<ExecutionModel> kKernel = {ExecutionModel::Kernel};

// Indexed by the number of the mode, so the position of a row is its meaning. The empty row at 13
// holds the place of a number without a mode and keeps LocalSize at 17; removing or inserting a
// row would shift every requirement after it.
const ModeRequirement kModeRequirements[] = {
    {{Capability::Geometry}, kGeometry},                                           // Invocations
    {{Capability::Tessellation}, kTessellationModels},                             // SpacingEqual
    {{Capability::Tessellation}, kTessellationModels},                             // SpacingFractionalEven
    {{Capability::Tessellation}, kTessellationModels},                             // SpacingFractionalOdd
    {{Capability::Tessellation}, kTessellationModels},                             // VertexOrderCw
    {{Capability::Tessellation}, kTessellationModels},                             // VertexOrderCcw
    {{Capability::Shader}, kFragment},                                             // PixelCenterInteger
    {{Capability::Shader}, kFragment},                                             // OriginUpperLeft
    {{Capability::Shader}, kFragment},                                             // OriginLowerLeft
    {{Capability::Shader}, kFragment},                                             // EarlyFragmentTests
    {{Capability::Tessellation}, kTessellationModels},                             // PointMode
    {{Capability::TransformFeedback}, {}},                                         // Xfb
    {{Capability::Shader}, kFragment},                                             // DepthReplacing
    {{}, {}},                                                                      // unassigned
    {{Capability::Shader}, kFragment},                                             // DepthGreater
    {{Capability::Shader}, kFragment},                                             // DepthLess
    {{Capability::Shader}, kFragment},                                             // DepthUnchanged
    {{}, {ExecutionModel::GLCompute, ExecutionModel::Kernel}},                     // LocalSize
    {{Capability::Kernel}, kKernel},                                               // LocalSizeHint
    {{Capability::Geometry}, kGeometry},                                           // InputPoints
    {{Capability::Geometry}, kGeometry},                                           // InputLines
    {{Capability::Geometry}, kGeometry},                                           // InputLinesAdjacency
    {{Capability::Geometry, Capability::Tessellation}, kTessellationAndGeometry},  // Triangles
    {{Capability::Geometry}, kGeometry},                                           // InputTrianglesAdjacency
    {{Capability::Tessellation}, kTessellationModels},                             // Quads
    {{Capability::Tessellation}, kTessellationModels},                             // Isolines
    {{Capability::Geometry, Capability::Tessellation}, kTessellationAndGeometry},  // OutputVertices
    {{Capability::Geometry}, kGeometry},                                           // OutputPoints
    {{Capability::Geometry}, kGeometry},                                           // OutputLineStrip
    {{Capability::Geometry}, kGeometry},                                           // OutputTriangleStrip
    {{Capability::Kernel}, kKernel},                                               // VecTypeHint
    {{Capability::Kernel}, kKernel},                                               // ContractionOff
};

// Good only for decorations numbered below 64, as a larger shift is undefined; mask_bit is the one
// to use for numbers read from a module.
constexpr uint64_t bit(spv::Decoration decoration) { return uint64_t{1} << static_cast<uint32_t>(decoration); }

// The decoration's bit when it is one of the mask, else 0.
uint64_t mask_bit(uint32_t decoration) {
  // Shifting by 64 or more is undefined in C++. The 0 returned instead tells the conflict check
  // that nothing was added.
  if (decoration >= 64) return 0;
  return (uint64_t{1} << decoration) & kSpirvMaskDecorations;
}

// Both of a pair, or either of them twice.
bool conflicts(uint64_t existing, uint64_t added, uint64_t pair) {
  // Take a pair with bits 0x30. Existing 0x10 and added 0x20 join to 0x30, so both are present;
  // existing 0x10 and added 0x10 overlap, so one came twice. Existing 0x10 with an added bit
  // outside the pair passes both tests.
  return ((existing | added) & pair) == pair || (existing & added & pair) != 0;
}

// A failed add does not say why, so the set is asked: if it is full the module is at fault,
// otherwise memory ran out.
bool decoration_failure(spirv_reader& reader, const spirv_decoration_set& set) {
  if (spirv_decoration_set_full(set)) return cmpbep_spirv_invalid(reader, "Too many decorations on one id\n");
  return cmpbep_spirv_out_of_memory(reader);
}

// Adds one decoration to a set after the conflict check, and tells the translator.
bool add_decoration(spirv_reader& reader, spirv_decoration_set& set, std::span<const uint32_t> decoration) {
  // The check comes before the set is touched, so a refused decoration is neither stored nor
  // passed on. The span must not be empty, as its first word is the decoration number.
  if (!cmpbep_spirv_check_decoration_conflicts(reader, set.mask, mask_bit(decoration[0]))) return false;
  if (!spirv_decoration_set_add(set, decoration.data(), *reader.module_arena)) return decoration_failure(reader, set);
  // The whole span goes to the translator, parameters included, which is more than apply_group can
  // give it.
  return reader.cmpbep_spirv_decorate(decoration);
}

// Applies the decorations of a group to a set, as OpGroupDecorate does.
bool apply_group(spirv_reader& reader, const spirv_decoration_set& group, spirv_decoration_set& target) {
  // Tests the whole mask of the group in one call. With an empty mask there is nothing new that
  // could conflict.
  if (group.mask != 0 && !cmpbep_spirv_check_decoration_conflicts(reader, target.mask, group.mask)) return false;
  // A set holds decorations in two forms, bits of the mask and pointers to words. Both have to be
  // carried over: the bits at once here, the words one by one in the loop.
  spirv_decoration_set_add_mask(target, group.mask);
  for (const uint32_t* words : spirv_decoration_set_words(group)) {
    if (!spirv_decoration_set_add(target, words, *reader.module_arena)) return decoration_failure(reader, target);
    // The words of a decoration run to the end of its instruction, which the set does not keep: the translator
    // reads only the decoration number here.
    if (!reader.cmpbep_spirv_decorate(std::span(words, 1))) return false;
  }
  return true;
}

}  // namespace

// A number beyond the bit set counts as not declared, so callers may pass any value.
bool cmpbep_spirv_has_capability(const spirv_reader& reader, uint32_t capability) {
  return capability < spirv_reader::kCapabilityBits && reader.capabilities.test(capability);
}

// Sets the bit itself and then those it implies, in a single pass over the table. ImageCubeArray,
// for instance, also sets SampledCubeArray, Matrix and Shader from its one row. The search does
// not stop at a match, so several rows may apply to one capability.
void cmpbep_spirv_enable_capability(spirv_reader& reader, uint32_t capability) {
  // Too large a number is dropped without an error; it could not be stored.
  if (capability >= spirv_reader::kCapabilityBits) return;
  reader.capabilities.set(capability);
  for (const Implication& implication : kImplications) {
    if (!in_range(implication.capabilities, capability)) continue;
    for (Capability implied : implication.implied) reader.capabilities.set(static_cast<uint32_t>(implied));
  }
}

// The pointee's decorations must already be complete when this is asked. SPIR-V places the
// annotations before the types and variables, which makes that possible.
spirv_block_kind cmpbep_spirv_block_kind(uint32_t storage_class, const spirv_decoration_set& pointee) {
  switch (static_cast<spv::StorageClass>(storage_class)) {
    case spv::StorageClass::Input: return spirv_block_kind::Input;
    // The Uniform class alone does not settle the kind: a pointee decorated BufferBlock is the
    // older way to declare a storage buffer, and without that decoration it is a uniform block.
    case spv::StorageClass::Uniform:
      return spirv_decoration_set_has(pointee, static_cast<uint32_t>(spv::Decoration::BufferBlock))
                 ? spirv_block_kind::StorageBlock
                 : spirv_block_kind::UniformBlock;
    case spv::StorageClass::PushConstant: return spirv_block_kind::UniformBlock;
    case spv::StorageClass::StorageBuffer:
    case spv::StorageClass::PhysicalStorageBuffer: return spirv_block_kind::StorageBlock;
    default: return spirv_block_kind::Other;
  }
}

// Works on masks, so one call serves a single new decoration as well as a whole group. A
// decoration that mask_bit turns into 0 adds nothing to the tests and passes unless the existing
// ones already fail.
bool cmpbep_spirv_check_decoration_conflicts(spirv_reader& reader, uint64_t existing, uint64_t added) {
  using spv::Decoration;
  if (conflicts(existing, added, bit(Decoration::RowMajor) | bit(Decoration::ColMajor)))
    return cmpbep_spirv_invalid(reader, "Duplicate matrix layout decorations\n");
  if (conflicts(existing, added, bit(Decoration::Centroid) | bit(Decoration::Sample)))
    return cmpbep_spirv_invalid(reader, "Duplicate sampling decorations\n");
  if (conflicts(existing, added, bit(Decoration::NoPerspective) | bit(Decoration::Flat)))
    return cmpbep_spirv_invalid(reader, "Duplicate interpolation decorations\n");
  // Unlike the pairs above, this decoration and the next are refused on their own, with no second
  // one needed.
  if ((existing | added) & bit(Decoration::GLSLPacked))
    return cmpbep_spirv_invalid(reader, "GLSLPacked decoration is not supported in Vulkan SPIR-V\n");
  if ((existing | added) & bit(Decoration::GLSLShared))
    return cmpbep_spirv_invalid(reader, "GLSLShared decoration is not supported in Vulkan SPIR-V\n");
  return true;
}

// Returns true for every capability, known or not. One that is not recorded shows only later, when
// a check such as that of the execution modes asks for it.
bool cmpbep_spirv_validate_capability(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t capability = operands[0];
  if (std::ranges::any_of(kRecorded, [&](const CapabilityRange& range) { return in_range(range, capability); }))
    cmpbep_spirv_enable_capability(reader, capability);
  return true;
}

// Checks a mode against the table and then hands it to the reader. The capabilities, the entry
// function and the execution model have to be known by this time, because all three are consulted
// here.
bool cmpbep_spirv_validate_execution_mode(spirv_reader& reader, std::span<const uint32_t> operands) {
  // Modes of other entry points are accepted unchecked and not passed on, since only the chosen
  // entry function is translated.
  if (operands[0] != reader.entry_function) return true;
  const uint32_t mode = operands[1];
  // Modes from 32 on have no row; they skip both requirements and go straight to the reader.
  if (mode < std::size(kModeRequirements)) {
    const ModeRequirement& requirement = kModeRequirements[mode];
    // One capability of the list is enough: Triangles is accepted with Geometry or with
    // Tessellation. An empty list asks for nothing.
    const bool has_capability =
        requirement.capabilities.size() == 0 || std::ranges::any_of(requirement.capabilities, [&](Capability c) {
          return cmpbep_spirv_has_capability(reader, static_cast<uint32_t>(c));
        });
    if (!has_capability)
      return cmpbep_spirv_invalid(reader, "Required capability not set for execution mode '%u'.\n", mode);
    // Judged apart from the capabilities, so a mode can fail here although its capability is
    // declared: OutputVertices with Tessellation set is still refused for a fragment shader.
    const bool has_model =
        requirement.models.size() == 0 || std::ranges::any_of(requirement.models, [&](ExecutionModel model) {
          return static_cast<uint32_t>(model) == reader.execution_model;
        });
    if (!has_model)
      return cmpbep_spirv_invalid(reader, "Required execution model not set for execution mode '%u'.\n", mode);
  }
  // Drops the id of the entry point, so the reader sees the mode first and its literals after it.
  return reader.cmpbep_spirv_execution_mode(operands.subspan(1));
}

// Makes room for at least count members and keeps the names and decorations recorded so far. The
// arrays grow to exactly count, with nothing to spare, and move when they do: a pointer or
// reference into the old ones no longer reaches the live data, so callers index the entry only
// after this call.
bool cmpbep_spirv_grow_members(spirv_reader& reader, spirv_id_entry& entry, uint32_t count) {
  if (count <= entry.member_capacity) return true;
  essl_mempool& arena = *reader.module_arena;
  // The product is formed in 64 bits, so a large count cannot wrap it where size_t has only 32.
  auto* names = static_cast<const char**>(_essl_mempool_alloc(arena, sizeof(const char*) * uint64_t{count}));
  auto* decorations =
      static_cast<spirv_decoration_set*>(_essl_mempool_alloc(arena, sizeof(spirv_decoration_set) * uint64_t{count}));
  // Both allocations are tested before the entry changes, so a failure leaves its old arrays and
  // capacity in place.
  if (names == nullptr || decorations == nullptr) return cmpbep_spirv_out_of_memory(reader);
  // With no capacity yet there are no old arrays to read from.
  if (entry.member_capacity != 0) {
    std::copy_n(entry.member_names, entry.member_capacity, names);
    std::copy_n(entry.member_decorations, entry.member_capacity, decorations);
  }
  entry.member_names = names;
  entry.member_decorations = decorations;
  // Shared by both arrays, which is why names and decorations are always replaced together.
  entry.member_capacity = count;
  return true;
}

// A decoration group is filled this way too: decorations given to the group's id collect in that
// id's set, from where the two group functions copy them. They must therefore come before the
// group is applied.
bool cmpbep_spirv_validate_decorate(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t target = operands[0];
  // The id has to be checked before reader.id looks it up.
  if (!cmpbep_spirv_check_id(reader, target)) return false;
  return add_decoration(reader, reader.id(target).decorations, operands.subspan(1));
}

bool cmpbep_spirv_validate_member_decorate(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t structure = operands[0];
  const uint32_t member = operands[1];
  // The member number sizes an allocation, so it is checked before the arrays grow.
  if (!cmpbep_spirv_check_id(reader, structure) || !cmpbep_spirv_check_member(reader, member)) return false;
  spirv_id_entry& entry = reader.id(structure);
  // Member numbers start at 0, so member 3 needs room for four. The decorations are indexed only
  // after this, as the arrays may have moved.
  if (!cmpbep_spirv_grow_members(reader, entry, member + 1)) return false;
  return add_decoration(reader, entry.member_decorations[member], operands.subspan(2));
}

// Word 0 is the group and every later word a target. The work stops at the first failure, and
// targets handled before it keep what they were given.
bool cmpbep_spirv_validate_group_decorate(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_id(reader, operands[0])) return false;
  const spirv_decoration_set& group = reader.id(operands[0]).decorations;
  for (uint32_t target : operands.subspan(1)) {
    if (!cmpbep_spirv_check_id(reader, target)) return false;
    if (!apply_group(reader, group, reader.id(target).decorations)) return false;
  }
  return true;
}

bool cmpbep_spirv_validate_group_member_decorate(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_id(reader, operands[0])) return false;
  const spirv_decoration_set& group = reader.id(operands[0]).decorations;
  // The words after the group come in pairs of structure and member. Five operands give pairs at 1
  // and 3, and a single word left at the end is passed over.
  for (size_t pair = 1; pair + 1 < operands.size(); pair += 2) {
    const uint32_t structure = operands[pair];
    const uint32_t member = operands[pair + 1];
    if (!cmpbep_spirv_check_id(reader, structure) || !cmpbep_spirv_check_member(reader, member)) return false;
    spirv_id_entry& entry = reader.id(structure);
    // Growing the member arrays leaves the group reference valid, because that refers to the set
    // of an id itself and not to an element of such an array.
    if (!cmpbep_spirv_grow_members(reader, entry, member + 1)) return false;
    if (!apply_group(reader, group, entry.member_decorations[member])) return false;
  }
  return true;
}

}  // namespace quor
