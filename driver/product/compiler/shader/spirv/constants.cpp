// Reads the bits of constant components, for sizes, indices and the operands of specialisation constant operations.

#include "compiler/shader/spirv/constants.h"

#include <vulkan/vulkan_core.h>
#include <spirv/unified1/spirv.hpp11>

#include <cstring>

#include "compiler/shader/lir/fold.h"
#include "compiler/shader/spirv/arithmetic.h"
#include "compiler/shader/spirv/specialisation_ops.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "gpu/arith/soft_float.h"

namespace quor {
namespace {

using spv::Op;

constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }
constexpr uint32_t kWideLiteralBits = 32;
// Words 0 and 1 of a constant's operands are its result type and result id, so its own content
// starts at word 2: the constituents of a composite, or the operation of an OpSpecConstantOp,
// whose operands follow from word 3.
constexpr uint32_t kFirstConstituent = 2;
constexpr uint32_t kSpecOperation = 2;
constexpr uint32_t kSpecFirstOperand = 3;

// Shifts the unused high bits out: one byte gives ~0 >> 56 = 0xFF, eight bytes shift by 0 and keep
// all 64. The size must be at least one byte, as a shift by 64 is undefined.
uint64_t ones(lir::Size size) { return ~uint64_t{0} >> (64 - 8 * cmpbep_size_class_bytes(size)); }

uint64_t cut(uint64_t bits, lir::Size size) { return bits & ones(size); }

// The component type of an id's type, or nothing when the id has no scalar components.
struct ComponentType {
  lir::Type type;
  bool is_signed;
};

// Operand 0 is read as the result type, hence the test for an id without operands. Structures and
// other types without a scalar description give nothing, and callers then work without a width.
std::optional<ComponentType> component_type_of(spirv_translator& t, uint32_t id) {
  if (!t.id_in_bounds(id) || t.id(id).operand_count == 0) return std::nullopt;
  const spirv_type_record* record = cmpbep_spirv_type_record_of(t, t.id(id).operands[0]);
  if (record == nullptr || record->scalar == nullptr) return std::nullopt;
  // The lanes are dropped to one, so that lane_bits() and the cut to size speak of a single
  // component.
  return ComponentType{cmpbep_type_with_lanes(cmpbep_spirv_scalar_lir_type(*record->scalar), 1),
                       record->scalar->kind == spirv_scalar_kind::Signed};
}

// The literal of an OpConstant or OpSpecConstant: one word, or two (low word first) above 32 bits.
uint64_t literal(const spirv_id_entry& entry, const std::optional<ComponentType>& type) {
  constexpr uint32_t kLow = 2, kHigh = 3;
  if (entry.operand_count <= kLow) return 0;
  uint64_t value = entry.operands[kLow];
  // The high word counts only when the type is known to be wider than 32 bits. Words {2, 1} of a
  // 64-bit constant give (1 << 32) | 2.
  if (type && type->type.lane_bits() > kWideLiteralBits && entry.operand_count > kHigh)
    value |= uint64_t{entry.operands[kHigh]} << 32;
  return value;
}

// The value that the specialisation data give for the id's SpecId, and its width in bits.
struct Override {
  uint64_t bits;
  unsigned width;
};

// The first map entry with the id's SpecId decides: when its bytes do not fit in the data, the
// search ends there and the default of the constant stands.
std::optional<Override> specialised(const spirv_translator& t, const spirv_id_entry& entry) {
  const VkSpecializationInfo* info = t.specialization;
  uint32_t spec_id = 0;
  if (info == nullptr ||
      !spirv_decoration_set_find(entry.decorations, static_cast<uint32_t>(spv::Decoration::SpecId), &spec_id))
    return std::nullopt;
  for (uint32_t index = 0; index < info->mapEntryCount && info->pMapEntries != nullptr; ++index) {
    const VkSpecializationMapEntry& map = info->pMapEntries[index];
    if (map.constantID != spec_id) continue;
    // Sizes other than 1, 2 and 8 are read as four bytes, so the copy below never exceeds the
    // eight bytes of `bits`. The offset is tested before it is subtracted, which keeps the
    // difference from wrapping: with 8 bytes of data and offset 6, a four-byte entry finds only 2
    // and is refused.
    const size_t bytes = map.size == 1 || map.size == 2 || map.size == 8 ? map.size : 4;
    // An entry whose bytes lie outside the data gives nothing.
    if (info->pData == nullptr || map.offset > info->dataSize || bytes > info->dataSize - map.offset)
      return std::nullopt;
    // Zeroed first, because the copy fills only `bytes` of the eight. memcpy also allows an offset
    // of any alignment.
    uint64_t bits = 0;
    std::memcpy(&bits, static_cast<const uint8_t*>(info->pData) + map.offset, bytes);
    return Override{bits, static_cast<unsigned>(bytes * 8)};
  }
  return std::nullopt;
}

// An overriding value brought to the component's type.
uint64_t convert(const Override& value, const ComponentType& type) {
  const lir::Type target = type.type;
  // A 64-bit value skips the mask, since a shift by 64 is undefined.
  const uint64_t bits = value.width == 64 ? value.bits : value.bits & ((uint64_t{1} << value.width) - 1);
  // True is all ones in the component's size, the same form that OpConstantTrue gets in the walk.
  if (target.is_bool()) return bits != 0 ? ones(target.size) : 0;
  if (target.is_float()) {
    // A float of one byte has no format: it is read as the low byte of a half float.
    const unsigned width = value.width < 16 ? 16 : value.width;
    const gpu::FloatFormat from = gpu::float_format(width);
    const gpu::FloatFormat to = gpu::float_format(target.lane_bits());
    // Equal widths keep their bits untouched; only a real change of format goes through the
    // rounding conversion.
    if (width == target.lane_bits()) return cut(bits, target.size);
    return cut(gpu::soft_convert(from, bits, {to, gpu::Rounding::NearestEven}), target.size);
  }
  // Sign extension by flipping the sign bit and subtracting it: 0xFE of 8 bits becomes 0x7E, less
  // 0x80 is -2, cut to 0xFFFFFFFE for a 32-bit target. The signedness is the target's, as the map
  // entry carries none.
  if (type.is_signed && value.width < 64) {
    const uint64_t sign = uint64_t{1} << (value.width - 1);
    return cut((bits ^ sign) - sign, target.size);
  }
  return cut(bits, target.size);
}

// Serves one query: `component` recurses into a composite by one flat index, `extract` loops along
// a path of nested indices and ends in `component` once it reaches something it cannot step into.
class ConstantWalk {
 public:
  explicit ConstantWalk(spirv_translator& translator) : t_(translator) {}

  // For a composite the index picks a constituent, whose own component 0 is the result: index 1 of
  // a vector reads operand word 3. Scalar constants ignore the index, so a scalar answers alike
  // for every lane.
  uint64_t component(uint32_t id, uint32_t index) {
    // Constants are defined before their uses, so a deeper walk is a module that defines one through itself.
    if (!t_.id_in_bounds(id) || depth_ >= kSpirvMaxTypeDepth) return 0;
    ++depth_;
    const spirv_id_entry& entry = t_.id(id);
    const std::optional<ComponentType> type = component_type_of(t_, id);
    uint64_t value = 0;
    switch (static_cast<Op>(entry.opcode)) {
      case Op::OpConstant: value = literal(entry, type); break;
      case Op::OpConstantTrue: value = type ? ones(type->type.size) : ~uint64_t{0}; break;
      case Op::OpConstantFalse: value = 0; break;
      case Op::OpConstantComposite:
      case Op::OpSpecConstantComposite:
        // The sum is made in 64 bits, so that a huge index cannot wrap round to a valid word; an
        // index past the constituents gives 0.
        value = kFirstConstituent + uint64_t{index} < entry.operand_count
                    ? component(entry.operands[kFirstConstituent + index], 0)
                    : 0;
        break;
      case Op::OpSpecConstantOp: value = cmpbep_spirv_spec_op_component(t_, id, index); break;
      // Also reached by ids that are no constants and by OpConstantNull, which both come out as 0.
      default: value = specialisation_constant(entry, type); break;
    }
    --depth_;
    // Cutting here lets the cases above leave stray high bits, such as those of a narrow negative
    // literal that the module stores sign-extended.
    return type ? cut(value, type->type.size) : value;
  }

  uint64_t extract(uint32_t id, const spirv_index_cursor* cursor) {
    uint32_t held = 0;  // Indices of the current cursor used already.
    for (uint32_t steps = 0; steps < kSpirvMaxTypeDepth; ++steps) {
      // A loop and not a single step, because a cursor in the chain may hold no indices at all.
      while (cursor != nullptr && held == cursor->count) {
        cursor = cursor->next;
        held = 0;
      }
      if (cursor == nullptr || !t_.id_in_bounds(id)) return component(id, 0);
      const spirv_id_entry& entry = t_.id(id);
      if (entry.opcode == op(Op::OpConstantComposite) || entry.opcode == op(Op::OpSpecConstantComposite)) {
        // Stepping into a composite consumes one index; the outer loop then goes on with the
        // constituent and the rest of the path.
        const uint64_t constituent = kFirstConstituent + uint64_t{cursor->indices[held++]};
        if (constituent >= entry.operand_count) return 0;
        id = entry.operands[constituent];
        continue;
      }
      // Anything else cannot be entered, so the next index is handed over as the component number.
      if (entry.opcode != op(Op::OpSpecConstantOp) || entry.operand_count <= kSpecFirstOperand)
        return component(id, cursor->indices[held]);
      const uint32_t operation = entry.operands[kSpecOperation];
      if (operation == op(Op::OpCompositeExtract)) {
        // The extraction's own indices come first, then those of the cursor.
        cursor = chain(entry, kSpecFirstOperand + 1, cursor, held);
        held = 0;
        id = entry.operands[kSpecFirstOperand];
        continue;
      }
      if (operation == op(Op::OpCompositeInsert)) {
        constexpr uint32_t kObject = kSpecFirstOperand, kComposite = kSpecFirstOperand + 1;
        if (entry.operand_count <= kComposite) return 0;
        // With an insertion at {1}, the path {1, 2} continues in the object with {2} left, while
        // {0, 2} continues in the composite with both indices still to use.
        id = inserted_matches(entry, kComposite + 1, &cursor, &held) ? entry.operands[kObject]
                                                                     : entry.operands[kComposite];
        continue;
      }
      return component(id, cursor->indices[held]);
    }
    // A chain of this length cannot come from a valid module.
    return 0;
  }

 private:
  // The module's default is read first and replaced only when the specialisation data name the
  // constant's SpecId.
  uint64_t specialisation_constant(const spirv_id_entry& entry, const std::optional<ComponentType>& type) {
    uint64_t value = 0;
    switch (static_cast<Op>(entry.opcode)) {
      case Op::OpSpecConstantTrue: value = type ? ones(type->type.size) : 1; break;
      case Op::OpSpecConstantFalse: value = 0; break;
      case Op::OpSpecConstant: value = literal(entry, type); break;
      default: return 0;
    }
    // Without a component type there is no width to convert an override to, so the default stands.
    if (!type) return value;
    const std::optional<Override> given = specialised(t_, entry);
    if (!given) return value;
    return convert(*given, *type);
  }

  // A cursor over the literal indices from `first` on, followed by what is left of `rest`.
  const spirv_index_cursor* chain(const spirv_id_entry& entry, uint32_t first, const spirv_index_cursor* rest,
                                  uint32_t held) {
    // The remainder is a new cursor that starts at the first unused index; the caller's own cursor
    // is not changed.
    auto* left = rest != nullptr ? t_.context.arena.make<spirv_index_cursor>(
                                       spirv_index_cursor{rest->indices + held, rest->next, rest->count - held})
                                 : nullptr;
    // Tested before subtracting, so an extraction without indices gives an empty cursor instead of
    // a wrapped count. The new cursor points into the instruction's own words and copies none of
    // them.
    const uint32_t count = entry.operand_count > first ? entry.operand_count - first : 0;
    return t_.context.arena.make<spirv_index_cursor>(spirv_index_cursor{entry.operands + first, left, count});
  }

  // Whether the insertion's indices equal the next ones of the cursor chain, which are then consumed.
  static bool inserted_matches(const spirv_id_entry& entry, uint32_t first, const spirv_index_cursor** cursor,
                               uint32_t* held) {
    // Works on copies and writes them back only after a full match, since a mismatch must leave
    // the whole path for the composite.
    const spirv_index_cursor* at = *cursor;
    uint32_t position = *held;
    for (uint32_t index = first; index < entry.operand_count; ++index) {
      while (at != nullptr && position == at->count) {
        at = at->next;
        position = 0;
      }
      // An insertion deeper than the indices left reaches no component of them.
      if (at == nullptr || at->indices[position] != entry.operands[index]) return false;
      ++position;
    }
    *cursor = at;
    *held = position;
    return true;
  }

  spirv_translator& t_;
  uint32_t depth_ = 0;
};

// An operand without a component type is passed on as 32 bits wide.
spirv::SpecValue operand_value(spirv_translator& t, uint32_t id, uint32_t component) {
  const std::optional<ComponentType> type = component_type_of(t, id);
  return {spirv_constant_component(t, id, component), type ? type->type.size : lir::Size::B32};
}

}  // namespace

uint64_t spirv_constant_component(spirv_translator& translator, uint32_t id, uint32_t component) {
  ConstantWalk walk(translator);
  return walk.component(id, component);
}

uint64_t spirv_constant_extract(spirv_translator& translator, uint32_t id, const spirv_index_cursor* cursor) {
  ConstantWalk walk(translator);
  return walk.extract(id, cursor);
}

uint64_t cmpbep_spirv_spec_op_component(spirv_translator& translator, uint32_t id, uint32_t component) {
  const spirv_id_entry& entry = translator.id(id);
  // The id must be in bounds, as it is not tested here. This test also makes sure that the subspan
  // from word 3 starts no later than the end of the operands.
  if (entry.operand_count <= kSpecOperation) return 0;
  const auto operation = static_cast<Op>(entry.operands[kSpecOperation]);
  const std::span<const uint32_t> operands = entry.operand_words().subspan(kSpecFirstOperand);
  if (operation == Op::OpCompositeExtract || operation == Op::OpCompositeInsert) {
    // The walk starts at this id and not at its operand, so that `extract` applies the operation's
    // own indices. The cursor and the component it points to live on the stack, which outlasts the
    // call.
    const spirv_index_cursor cursor{&component, nullptr, 1};
    return spirv_constant_extract(translator, id, &cursor);
  }
  if (operation == Op::OpVectorShuffle) {
    constexpr uint32_t kFirstSelector = 2;
    if (operands.size() <= kFirstSelector + component) return 0;
    const uint32_t selector = operands[kFirstSelector + component];
    lir::Type first{};
    bool is_signed = false;
    // A successful type lookup means that the record and its scalar description exist, so neither
    // is tested again.
    const uint32_t first_lanes =
        cmpbep_spirv_component_type(translator, operands[0], &first, &is_signed) && translator.id_in_bounds(operands[0])
            ? cmpbep_spirv_type_record_of(translator, translator.id(operands[0]).operands[0])->scalar->lanes
            : 0;
    // Selectors number the lanes of both vectors in one row: with three lanes in the first,
    // selector 4 is lane 1 of the second.
    return selector < first_lanes ? spirv_constant_component(translator, operands[0], selector)
                                  : spirv_constant_component(translator, operands[1], selector - first_lanes);
  }
  const std::optional<ComponentType> type = component_type_of(translator, id);
  if (!type) return 0;
  // Each operand is read at the same component, which evaluates vector operations lane by lane.
  // Operations with fewer than three operands get empty values for the rest.
  auto value = [&](size_t index) {
    return index < operands.size() ? operand_value(translator, operands[index], component) : spirv::SpecValue{};
  };
  const spirv::SpecResult result{type->type.kind, type->type.size};
  const gpu::Rounding rounding =
      cmpbep_rounding_mode_from_index(cmpbep_spirv_result_rounding(translator, id, type->type.size));
  // An operation that the evaluation has no result for gives 0.
  return spirv::cmpbep_spirv_spec_op_evaluate(operation, result, value(0), value(1), value(2), rounding).value_or(0);
}

// On false the outputs are left as they were.
bool cmpbep_spirv_component_type(spirv_translator& translator, uint32_t id, lir::Type* type, bool* is_signed) {
  const std::optional<ComponentType> found = component_type_of(translator, id);
  if (!found) return false;
  *type = found->type;
  *is_signed = found->is_signed;
  return true;
}

}  // namespace quor
