// Splits variables that hold handles among data into their parts, and finds the part of each member.

#include "compiler/shader/spirv/handle_parts.h"

#include <algorithm>
#include <span>

#include "compiler/shader/spirv/layout.h"

namespace quor {
namespace {

// Walks the tree of a type, sorts its leaves into handles and data, and rebuilds the tree with the
// leaves that are wanted. The plain walks only answer questions: which parts occur, and whether
// the handles are of one kind. PartBuilder makes arena copies of the arrays and structures on the
// way and leaves the given descriptions as they were. Every walk counts its depth and gives up at
// kSpirvMaxTypeDepth. Except in the data part, offsets, sizes and strides of the copies are counts
// of handles.
constexpr uint32_t bit(spirv_part part) { return static_cast<uint32_t>(part); }

std::span<const spirv_member_entry> members_of(const spirv_type_record& record) {
  if (record.block != nullptr) return {record.block->members, record.block->member_count};
  if (record.plain_struct != nullptr) return {record.plain_struct->members, record.plain_struct->member_count};
  return {};
}

// Joins the bits of all leaves: { sampler2D t; vec4 c; } gives 2 | 1 = 3. A structure without
// members, or one nested too deeply, adds 0.
uint32_t parts_of(const spirv_type_record& record, uint32_t depth) {
  if (depth >= kSpirvMaxTypeDepth) return 0;
  if (record.opaque != nullptr) return bit(spirv_part::Handles);
  if (record.array != nullptr) return parts_of(record.array->element, depth + 1);
  if (record.block == nullptr && record.plain_struct == nullptr) return bit(spirv_part::Data);
  uint32_t parts = 0;
  for (const spirv_member_entry& member : members_of(record)) parts |= parts_of(member.type, depth + 1);
  return parts;
}

// Whether every handle of the type is of the kind of `first`, which the first one found sets.
bool handles_agree(const spirv_type_record& record, const uint32_t*& first, uint32_t depth) {
  if (depth >= kSpirvMaxTypeDepth) return false;
  if (record.opaque != nullptr) {
    const auto combined = [](uint32_t word) { return (word & SPIRV_OPAQUE_COMBINED) != 0; };
    const auto sampler = [](uint32_t word) { return word == SPIRV_OPAQUE_SAMPLER; };
    // A separate image is neither kind, so a single one makes the whole type fail.
    if (!combined(*record.opaque) && !sampler(*record.opaque)) return false;
    if (first == nullptr) first = record.opaque;
    // Compares the combined flag alone: combined words that differ in other bits still agree, and
    // the caller gets the word of the first.
    return combined(*first) == combined(*record.opaque);
  }
  if (record.array != nullptr) return handles_agree(record.array->element, first, depth + 1);
  // A data leaf has no members, and all_of over nothing is true, so data never spoil the
  // agreement. If the type has no handle at all, `first` stays null.
  return std::ranges::all_of(members_of(record), [&](const spirv_member_entry& member) {
    return handles_agree(member.type, first, depth + 1);
  });
}

// What a member keeps: the part's members alone, or all of them where they lie by their handles.
enum class Keep : uint8_t { Data, Handles, AllByHandles };

class PartBuilder {
 public:
  PartBuilder(spirv_translator& translator, Keep keep) : t_(translator), keep_(keep) {}

  // Nothing is returned when no leaf is kept or the nesting is too deep. A data leaf also yields
  // nothing under AllByHandles; structure() then puts it back.
  std::optional<spirv_type_part> build(const spirv_type_record& record, uint32_t depth) {
    if (depth >= kSpirvMaxTypeDepth) return std::nullopt;
    if (record.opaque != nullptr)
      return keep_ == Keep::Data ? std::nullopt : std::optional<spirv_type_part>({record, 1});
    if (record.array != nullptr) return array(record, depth);
    if (record.block != nullptr || record.plain_struct != nullptr) return structure(record, depth);
    return keep_ == Keep::Data ? std::optional<spirv_type_part>({record, 0}) : std::nullopt;
  }

 private:
  std::optional<spirv_type_part> array(const spirv_type_record& record, uint32_t depth) {
    const std::optional<spirv_type_part> element = build(record.array->element, depth + 1);
    if (!element) return std::nullopt;
    auto* array = t_.context.arena.make<spirv_array_description>(*record.array);
    array->element = element->record;
    // An array of length 0 counts as one element. The product is formed in 64 bits and then
    // clamped: 3 elements of 2 handles give 6.
    const uint32_t handles = spirv_size_clamp(uint64_t{std::max<uint32_t>(array->length, 1)} * element->handles);
    // The stride of the array as an element of another.
    const std::optional<uint32_t> stride =
        keep_ == Keep::Data ? cmpbep_spirv_layout_get(t_, record.array) : std::optional<uint32_t>(handles);
    // The layout is stored per description, and the copy is a new one, so its stride must be
    // recorded again. In sampler2D[3][4] the inner array gets 4, and the outer one holds 12
    // handles.
    if (stride) cmpbep_spirv_layout_set(t_, array, *stride);
    spirv_type_record made{};
    made.array = array;
    return spirv_type_part{made, handles};
  }

  std::optional<spirv_type_part> structure(const spirv_type_record& record, uint32_t depth) {
    ArenaVector<spirv_member_entry> kept{t_.context.arena};
    uint32_t handles = 0;
    for (const spirv_member_entry& member : members_of(record)) {
      std::optional<spirv_type_part> part = build(member.type, depth + 1);
      // Keeps the member at its index, so that an access chain still finds it, with no handles
      // counted.
      if (!part && keep_ == Keep::AllByHandles) part = spirv_type_part{member.type, 0};
      if (!part) continue;
      spirv_member_entry& entry = kept.emplace_back(member);
      entry.type = part->record;
      // Set before the handles of the member are added. { sampler2D t; vec4 c; sampler2D u[2]; }
      // laid out by handles has the offsets 0, 1 and 1 and the size 3.
      if (keep_ != Keep::Data) entry.offset = handles;
      handles += part->handles;
    }
    if (kept.empty()) return std::nullopt;
    // Taken only after the loop, because a growing vector may move its entries.
    spirv_member_entry* members = kept.data();
    const auto count = static_cast<uint32_t>(kept.size());
    spirv_type_record made{};
    if (record.block != nullptr) {
      made.block = t_.context.arena.make<spirv_block_description>(*record.block);
      made.block->members = members;
      made.block->member_count = count;
      if (keep_ != Keep::Data) made.block->size = handles;
    } else {
      made.plain_struct = t_.context.arena.make<spirv_struct_description>(*record.plain_struct);
      made.plain_struct->members = members;
      made.plain_struct->member_count = count;
      if (keep_ != Keep::Data) made.plain_struct->size = handles;
    }
    return spirv_type_part{made, handles};
  }

  spirv_translator& t_;
  const Keep keep_;
};

}  // namespace

uint32_t cmpbep_spirv_parts_of(const spirv_type_record& record) { return parts_of(record, 0); }

const uint32_t* cmpbep_spirv_handle_kind(const spirv_type_record& record) {
  const uint32_t* first = nullptr;
  return handles_agree(record, first, 0) ? first : nullptr;
}

std::optional<spirv_type_part> cmpbep_spirv_type_part(spirv_translator& translator, const spirv_type_record& record,
                                                      spirv_part part) {
  return PartBuilder(translator, part == spirv_part::Data ? Keep::Data : Keep::Handles).build(record, 0);
}

spirv_type_record cmpbep_spirv_handle_layout(spirv_translator& translator, const spirv_type_record& record) {
  const std::optional<spirv_type_part> laid_out = PartBuilder(translator, Keep::AllByHandles).build(record, 0);
  // Falls back to the given record when nothing was built, as for plain data.
  return laid_out ? laid_out->record : record;
}

}  // namespace quor
