/*
 * Builds the table that joins one pipeline stage's outputs to the next stage's inputs, and
 * measures how many locations a type takes. interface_kind_of gives each varying a kind, and
 * link_varyings decides by that kind whether an entry is matched or passed on as kPlain. The
 * merged array holds the producer's outputs first, then the inputs that found no partner or need
 * none. A matched input adds no entry; it writes its slot into the output's entry. The table lives
 * in the caller's scratch allocator, so that memory must outlast the link list.
 */
#include "vulkan/src/resources/stage_interface.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "compiler/shader/support/builtin_ids.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

using namespace interface_kind;

constexpr size_t kLongestName = 1024;

struct kind_row {
  BuiltinId builtin;
  uint8_t kind;
};
// The container's built-in varyings and the kinds of their entries.
constexpr kind_row kKinds[] = {
    {BuiltinId::XfbPosition, kPositionVarying},   {BuiltinId::XfbPointSize, kPointSizeVarying},
    {BuiltinId::Position, kTilerPosition},        {BuiltinId::PointSize, kTilerPointSize},
    {BuiltinId::PrimitiveId, kPrimitiveId},       {BuiltinId::PointCoord, kPointCoord},
    {BuiltinId::FragCoord, kFragCoord},           {BuiltinId::FrontFacing, kFrontFacing},
    {BuiltinId::IndexBuffer, kIndexStream},       {BuiltinId::TessLevelOuter, kTessLevelOuter},
    {BuiltinId::TessLevelInner, kTessLevelInner}, {BuiltinId::PrimitiveIdOut, kGeometryPrimitiveId},
    {BuiltinId::TessCoord, kTessCoord},           {BuiltinId::Layer, kLayer},
    {BuiltinId::BoundingBox, kBoundingBox},       {BuiltinId::PositionFifoAttributes, kPositionFifoAttributes},
    {BuiltinId::ClipDistance, kSkipped},          {BuiltinId::CullDistance, kSkipped},
};

bool is_user(uint8_t kind) { return kind == kUser || kind == kUserQualified; }

// Whether a producer's built-in reaches the merged list.
bool keeps_output(const interface_entry& output, shader_stage producer, shader_stage consumer) {
  // False does not remove the output: link_varyings relabels it kPlain, and no input that looks
  // for a partner has that kind.
  const bool to_fragment = consumer == shader_stage::fragment;
  switch (output.kind) {
    // Position can exist twice, packed and for the tiler. Towards the fragment stage the tiler's
    // copy keeps its kind, towards other stages the packed one does, and a capture keeps either.
    case kPositionVarying: return !to_fragment || output.captured();
    case kTilerPosition: return to_fragment || output.captured();
    case kTilerPointSize: return output.captured() || (producer == shader_stage::vertex && to_fragment);
    case kPointSizeVarying: return output.captured();
    case kPrimitiveId:
      return producer != shader_stage::vertex ||
             (consumer != shader_stage::tess_control && consumer != shader_stage::geometry) || output.captured();
    default: return true;
  }
}

// Whether a consumer's input is passed on unmatched.
bool is_plain_input(const interface_entry& input, shader_stage producer, shader_stage consumer) {
  switch (input.kind) {
    case kPlain:
    case kTilerPosition:
    case kTilerPointSize:
    case kPointSizeVarying: return true;
    // Towards the fragment stage keeps_output has made an uncaptured packed position plain, so
    // this input does not look for it.
    case kPositionVarying: return consumer == shader_stage::fragment;
    case kPrimitiveId:
      // The same stage pairs for which keeps_output drops the vertex stage's primitive id; the two
      // conditions must change together.
      return producer == shader_stage::vertex &&
             (consumer == shader_stage::tess_control || consumer == shader_stage::geometry);
    default: return false;
  }
}

uint8_t as_stage_input(uint8_t kind) {
  if (kind == kTilerPosition) return kPositionVarying;
  return kind == kTilerPointSize ? kPointSizeVarying : kind;
}

// A null name equals nothing, not even another null.
bool same_name(const char* a, const char* b) { return a && b && std::strncmp(a, b, kLongestName) == 0; }

// The input alone decides the rule. Without a declared location, name and flat index must agree,
// so index 0 never feeds index 1 of the same name. With one, location and first component must
// agree, so two varyings can share location 1 at components 0 and 2.
bool user_match(const interface_entry& output, const interface_entry& input) {
  if (output.kind != input.kind) return false;
  if (input.declared_location < 0) return same_name(output.name, input.name) && output.flat_index == input.flat_index;
  return output.declared_location == input.declared_location && output.qualifier == input.qualifier;
}

}  // namespace

uint8_t interface_kind_of(uint32_t builtin_code, uint32_t qualifier_word) {
  if (builtin_code == to_underlying(BuiltinId::None))
    return qualifier_word & kQualifiedUserBit ? kUserQualified : kUser;
  for (const kind_row& row : kKinds) {
    if (to_underlying(row.builtin) == builtin_code) return row.kind;
  }
  // An unlisted built-in is still matched, by kind, with an output that is also kOther.
  return kOther;
}

Result link_varyings(varying_link_list& links, shader_stage consumer, shader_stage producer,
                     std::span<const interface_entry> inputs, std::span<const interface_entry> outputs,
                     scratch_allocator& scratch) {
  if (links.count >= varying_link_list::kMaxLinks) return Result::BadInput;
  const size_t capacity = outputs.size() + inputs.size();
  // Each output and each input adds at most one entry, so the sum of both is enough. Two empty
  // interfaces still ask for one element, because a null result is reported as OutOfMemory.
  auto* merged = static_cast<interface_entry*>(
      scratch.alloc(std::max<size_t>(capacity, 1) * sizeof(interface_entry), alignof(interface_entry)));
  auto* matched = static_cast<bool*>(scratch.alloc(std::max<size_t>(capacity, 1), alignof(bool)));
  if (!merged || !matched) return Result::OutOfMemory;
  std::uninitialized_value_construct_n(matched, capacity);

  uint32_t count = 0;
  for (const interface_entry& output : outputs) {
    // A captured output stays even without a slot, since the capture still needs its entry.
    if (output.output_slot < 0 && !output.captured()) continue;
    merged[count] = output;
    // An output that the next stage does not take still has its place in the stage's table of outputs, which stays
    // disabled: the stage may write it, as it writes the copies of its position and point size for a capture.
    if (!keeps_output(output, producer, consumer)) merged[count].kind = kPlain;
    ++count;
  }
  // The search below stops here, so an input appended to the array is never taken for an output.
  const uint32_t output_count = count;

  for (interface_entry input : inputs) {
    if (input.input_slot < 0) continue;
    // A stage after the vertex stage reads the position and point size of its input vertices from the copies that
    // the stage before wrote beside the tiler's.
    if (consumer != shader_stage::fragment) input.kind = as_stage_input(input.kind);
    if (is_plain_input(input, producer, consumer)) {
      input.kind = kPlain;
      merged[count++] = input;
      continue;
    }
    // A geometry stage's output carries the kind kGeometryPrimitiveId, so the input takes that
    // kind too or the comparison of kinds would fail.
    if (input.kind == kPrimitiveId && producer == shader_stage::geometry) input.kind = kGeometryPrimitiveId;
    interface_entry* match = nullptr;
    for (uint32_t i = 0; i < output_count && !match; ++i) {
      interface_entry& output = merged[i];
      // A built-in output serves one input, so several of one kind pair up in order. A user output
      // is not held back by matched and can be found again.
      const bool fits = is_user(input.kind) ? user_match(output, input) : output.kind == input.kind && !matched[i];
      if (!fits) continue;
      match = &output;
      matched[i] = true;
    }
    if (!match) {
      merged[count++] = input;
      continue;
    }
    // A vec4 output may feed a vec3 input, but a vec3 output feeding a vec4 input fails. The
    // list's count has not moved yet, so a failed link adds no table.
    if (match->base_type != input.base_type || match->components < input.components) return Result::BadInput;
    // The lower precision class of the two sides wins, except that a captured output keeps the
    // class its producer gave it.
    if (!match->captured()) match->precision_class = std::min(match->precision_class, input.precision_class);
    match->input_slot = input.input_slot;
  }

  links.tables[links.count++] = {producer, consumer, count, merged};
  return Result::Ok;
}

// Members count by offset plus span, and the largest end wins, so their order does not matter. A
// vector at offset 0 and a four-column matrix at offset 1 give max(1, 5) = 5, and an array of
// three such structures gives 15, or 3 with blocks_as_one. An interface block is measured by its
// members in either mode; only structures collapse to one.
uint32_t type_location_span(const cmpbe_chunk_TYPE& type, bool blocks_as_one) {
  if (type.tpar) return type.tpar->array_size * type_location_span(type.tpar->element_type, blocks_as_one);
  const auto members_span = [&](std::span<const cmpbe_chunk_TPSE> members) {
    uint32_t span = 0;
    for (const cmpbe_chunk_TPSE& member : members)
      span = std::max(span, member.offset + type_location_span(member.type, blocks_as_one));
    return span;
  };
  if (type.tpst) return blocks_as_one ? 1 : members_span(type.tpst->members());
  if (type.tpib) return members_span(type.tpib->members());
  if (type.tpma) return type.tpma->nof_columns;
  return 1;
}

}  // namespace quor::vulkan
