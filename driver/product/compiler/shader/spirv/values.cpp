// Looks up the value of each operand: constants made where they are used, relaxed-precision values, function
// parameters, and the names of LIR functions and symbols.

#include "compiler/shader/spirv/values.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <cctype>
#include <string>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/spirv_ids.h"

namespace quor {

using namespace lir;

namespace {

using spv::Op;

constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }
// Words 0 and 1 of a constant's operands are its result type and result id. The constituents start
// at word 2, as does the literal of an OpSpecConstant.
constexpr uint32_t kFirstConstituent = 2;
// Lanes past the fourth are not read from constituents and keep the 0 they start with.
constexpr uint32_t kMaxVectorConstituents = 4;
// The bounds of a null robust pointer: an address that reaches nothing, and no bytes.
constexpr uint64_t kNullBounds[] = {0x8000000000000000, 0};

// Gives the type in which a value is held: 16 bits instead of 32 when RelaxedPrecision decorates
// its id. Nodes and declared types may therefore differ in size, so whatever builds a node for an
// id must take its type from here.
Type relaxed_type(const spirv_translator& t, uint32_t id, Type type) {
  const bool relaxed =
      t.id_in_bounds(id) &&
      spirv_decoration_set_has(t.id(id).decorations, static_cast<uint32_t>(spv::Decoration::RelaxedPrecision));
  // Only 32-bit floats and integers narrow; a bool or a 64-bit number keeps its size even when
  // decorated.
  if (relaxed && type.size == Size::B32 && (type.is_float() || type.is_int()))
    return cmpbep_type_with_size_class(type, Size::B16);
  return type;
}

// A constant made at its declared type, and narrowed like any other value when RelaxedPrecision decorates it: its
// literal holds the bits of the declared type.
Node* relaxed_constant(const spirv_translator& t, uint32_t id, Node* constant, bool is_signed) {
  // The full-size constant has to exist before it is narrowed. The float 1.0 has the literal
  // 0x3f800000, and taking that literal directly as 16 bits would keep only its low half, 0.
  if (constant == nullptr) return nullptr;
  const Type relaxed = relaxed_type(t, id, constant->type);
  if (relaxed.size == constant->type.size) return constant;
  // The conversion goes into the constant's own block, which need not be the translator's current
  // one.
  return Builder(constant->block).resize(constant, relaxed.size, is_signed);
}

// Makes one node of a value by the opcode: undefined, zero, or a phi for every other opcode. The
// phi gets only its type here, so its sources have to be added afterwards.
Node* leaf(const Builder& b, uint32_t opcode, Type type) {
  if (opcode == op(Op::OpUndef)) return cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, type);
  if (opcode == op(Op::OpConstantNull)) return cmpbep_const_zero(b, type);
  return b.phi(type);
}

// Builds a tree of records in the shape of the type, with `leaf` supplying the nodes at its ends.
// A null `value` gets a new record from the arena, while a given one is overwritten. The result is
// null when the type nests too deeply or has none of the handled descriptions, at this level or at
// one below.
spirv_value_record* make_value(spirv_translator& t, spirv_value_record* value, uint32_t id, uint32_t opcode,
                               const spirv_type_record& record, Block* block, uint32_t depth) {
  // Bounds the recursion. The outermost type is depth 0, so exactly kSpirvMaxTypeDepth levels are
  // accepted.
  if (depth >= kSpirvMaxTypeDepth) {
    cmpbep_spirv_invalid(t, "Types nest deeper than %u levels\n", depth);
    return nullptr;
  }
  if (value == nullptr) value = t.context.arena.make<spirv_value_record>();
  *value = {};
  const Builder b(block);
  if (record.scalar != nullptr) {
    value->kind = spirv_value_kind::Node;
    value->node = leaf(b, opcode, relaxed_type(t, id, cmpbep_spirv_scalar_lir_type(*record.scalar)));
    return value;
  }
  if (record.matrix != nullptr) {
    value->kind = spirv_value_kind::Matrix;
    // `columns` is a fixed array of kMaxColumns, so the count is clamped before the loop writes to
    // it.
    value->column_count = std::min<uint16_t>(record.matrix->columns, spirv_value_record::kMaxColumns);
    const Type column = relaxed_type(t, id, cmpbep_spirv_scalar_lir_type(record.matrix->column));
    for (uint16_t k = 0; k < value->column_count; ++k) value->columns[k] = leaf(b, opcode, column);
    return value;
  }
  if (record.opaque != nullptr) {
    value->kind = spirv_value_kind::Node;
    value->node = leaf(b, opcode, cmpbep_spirv_handle_type(t));
    return value;
  }
  if (record.pointer != nullptr) {
    const spirv_pointer_description& pointer = *record.pointer;
    // The value holds only a pointer to the access record, which therefore comes from the arena to
    // outlive this call.
    auto* access = t.context.arena.make<spirv_access_record>();
    // Bounds are carried only with robustness enabled, and then only for storage and workgroup
    // pointers; every other pointer becomes a Plain access of a bare address.
    const bool robust =
        t.context.options.enable_robustness && (pointer.pointer_class == spirv_pointer_class::Storage ||
                                                pointer.pointer_class == spirv_pointer_class::Workgroup);
    const bool workgroup = pointer.pointer_class == spirv_pointer_class::Workgroup;
    // Comes before the general robust case so that the bounds are exactly kNullBounds, and not
    // whatever a zero of the whole pointer would split into.
    if (robust && opcode == op(Op::OpConstantNull)) {
      spirv_access_record_init(*access, cmpbep_const_zero(b, cmpbep_spirv_pointer_lir_type(t, pointer, false)),
                               workgroup ? spirv_access_kind::RobustWorkgroup : spirv_access_kind::Robust);
      access->bounds = cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(kI64, 2), kNullBounds);
    } else if (robust) {
      Node* bounds = nullptr;
      Node* extra = nullptr;
      // Base, bounds and extra start as a single node and are then split. For a phi this means one
      // phi per pointer, whose sources must be whole pointers too, not bare addresses.
      Node* whole = leaf(b, opcode, cmpbep_spirv_pointer_lir_type(t, pointer, true));
      Node* base = cmpbep_spirv_split_pointer_value(whole, &bounds, &extra, block, workgroup);
      spirv_access_record_init_parts(*access, base, bounds, extra);
    } else {
      spirv_access_record_init(*access, leaf(b, opcode, cmpbep_spirv_pointer_lir_type(t, pointer, false)),
                               spirv_access_kind::Plain);
    }
    value->kind = spirv_value_kind::Pointer;
    value->access = access;
    return value;
  }
  const spirv_member_entry* members = nullptr;
  uint32_t count = 0;
  if (record.array != nullptr) {
    // A length of 0 skips the loop below and gives an aggregate without elements.
    count = record.array->length;
  } else if (record.plain_struct != nullptr || record.block != nullptr) {
    members = record.plain_struct != nullptr ? record.plain_struct->members : record.block->members;
    count = record.plain_struct != nullptr ? record.plain_struct->member_count : record.block->member_count;
  } else {
    return nullptr;
  }
  std::span<spirv_value_record> elements = t.context.arena.make_array<spirv_value_record>(count);
  for (uint32_t index = 0; index < count; ++index) {
    const spirv_type_record& element = members != nullptr ? members[index].type : record.array->element;
    // Elements have no id of their own, so 0 is passed, and a RelaxedPrecision decoration on the
    // aggregate's id does not reach them. One element that fails makes the whole value fail.
    if (make_value(t, &elements[index], 0, opcode, element, block, depth + 1) == nullptr) return nullptr;
  }
  value->kind = spirv_value_kind::Aggregate;
  value->aggregate = {elements.data(), count};
  return value;
}

// The literal of an OpConstant or the default of an OpSpecConstant constituent; 0 for any other.
uint64_t default_literal(spirv_translator& t, uint32_t id) {
  if (!t.id_in_bounds(id)) return 0;
  const spirv_id_entry& entry = t.id(id);
  if (entry.opcode == op(Op::OpConstant)) return spirv_constant_component(t, id, 0);
  if (entry.opcode != op(Op::OpSpecConstant) || entry.operand_count <= kFirstConstituent) return 0;
  // The low word comes first. A 64-bit default of 1.0 has the words 0 and 0x3ff00000, which join
  // to 0x3ff0000000000000; a 32-bit default has no second word and keeps a zero upper half.
  uint64_t value = entry.operands[kFirstConstituent];
  constexpr uint32_t kHighWord = kFirstConstituent + 1;
  if (entry.operand_count > kHighWord) value |= uint64_t{entry.operands[kHighWord]} << 32;
  return value;
}

// Builds a composite constant from its constituents into `value`. Vectors fold into one constant
// node, while matrices and aggregates fetch each constituent through cmpbep_spirv_value, which may
// come back here for nested composites. Types without parts give null.
spirv_value_record* composite(spirv_translator& t, uint32_t id, const spirv_type_record& type, Block* block,
                              spirv_value_record& value) {
  const spirv_id_entry& entry = t.id(id);
  const std::span<const uint32_t> constituents = entry.operand_words().subspan(kFirstConstituent);
  const Builder b(block);
  if (type.scalar != nullptr) {
    const Type lir_type = cmpbep_spirv_scalar_lir_type(*type.scalar);
    std::vector<uint64_t> lanes(lir_type.lanes, 0);
    for (size_t lane = 0; lane < lanes.size() && lane < constituents.size() && lane < kMaxVectorConstituents; ++lane) {
      // A true lane has all its bits set, not just the lowest.
      lanes[lane] = lir_type.is_bool()
                        ? (cmpbep_spirv_id_is(t, constituents[lane], op(Op::OpConstantTrue)) ? lir_type.lane_ones() : 0)
                        : default_literal(t, constituents[lane]);
    }
    value.kind = spirv_value_kind::Node;
    value.node = relaxed_constant(t, id, cmpbep_const_from_lanes64(b, lir_type, lanes),
                                  type.scalar->kind == spirv_scalar_kind::Signed);
    return &value;
  }
  if (type.matrix != nullptr) {
    const uint16_t columns = std::min<uint16_t>(type.matrix->columns, spirv_value_record::kMaxColumns);
    std::array<Node*, spirv_value_record::kMaxColumns> nodes{};
    for (uint16_t k = 0; k < columns; ++k) {
      // A matrix with fewer constituents than columns is refused, whereas a short vector is filled
      // with zeros.
      if (k >= constituents.size()) return nullptr;
      spirv_value_record* column = cmpbep_spirv_value(t, constituents[k], block);
      if (column == nullptr || column->kind != spirv_value_kind::Node) return nullptr;
      // The node is taken at once, because the column's record may be rewritten by the next
      // lookup. A matrix that names the same column id twice thus still gets a valid node for
      // each.
      nodes[k] = column->node;
    }
    // Written only after every column has been found, so a failure above leaves the record as it
    // was.
    value = {};
    value.kind = spirv_value_kind::Matrix;
    value.column_count = columns;
    value.columns = nodes;
    return &value;
  }
  if (type.array == nullptr && type.plain_struct == nullptr && type.block == nullptr) return nullptr;
  const uint32_t count = static_cast<uint32_t>(constituents.size());
  std::span<spirv_value_record> elements = t.context.arena.make_array<spirv_value_record>(count);
  for (uint32_t index = 0; index < count; ++index) {
    // The constituent's record is rewritten at its next use: the aggregate keeps a copy.
    spirv_value_record* element = cmpbep_spirv_value(t, constituents[index], block);
    if (element == nullptr) return nullptr;
    // The copy is shallow. Nested constant aggregates still stay intact, since each pass through
    // here allocates a new element array and does not reuse the old one.
    elements[index] = *element;
  }
  value = {};
  value.kind = spirv_value_kind::Aggregate;
  value.aggregate = {elements.data(), count};
  return &value;
}

}  // namespace

// Starts the recursion at depth 0. `id` serves only to look up RelaxedPrecision; the leaves follow
// the `opcode` argument, which is not compared with the opcode recorded for the id.
spirv_value_record* cmpbep_spirv_make_value(spirv_translator& translator, spirv_value_record* value, uint32_t id,
                                            uint32_t opcode, const spirv_type_record& record, Block* block) {
  return make_value(translator, value, id, opcode, record, block, 0);
}

// Decides by opcode alone. OpConstantNull counts whatever its type is, so true does not prove that
// the type is scalar. Composites, OpUndef and OpSpecConstantOp do not count.
bool cmpbep_spirv_is_scalar_constant_opcode(uint32_t opcode) {
  switch (static_cast<Op>(opcode)) {
    case Op::OpConstantTrue:
    case Op::OpConstantFalse:
    case Op::OpConstant:
    case Op::OpConstantNull:
    case Op::OpSpecConstantTrue:
    case Op::OpSpecConstantFalse:
    case Op::OpSpecConstant: return true;
    default: return false;
  }
}

// Constants are built anew in the requested block at each use, while any other id returns the
// record already stored for it. Ordinary constants reuse the id's record, so a caller that needs
// one after asking for the same id again must copy it first.
spirv_value_record* cmpbep_spirv_value(spirv_translator& translator, uint32_t id, Block* block) {
  if (!translator.id_in_bounds(id)) {
    cmpbep_spirv_check_id(translator, id);
    return nullptr;
  }
  if (block == nullptr) block = translator.current_block;
  const uint32_t opcode = translator.id(id).opcode;
  // The range test relies on SPIR-V numbering these opcodes in a row, from OpConstantTrue (41) to
  // OpConstantNull (46). The specialization constants have their own range, 48 to 52, and OpUndef
  // lies apart at 1.
  if (opcode == op(Op::OpUndef) || (opcode >= op(Op::OpConstantTrue) && opcode <= op(Op::OpConstantNull)))
    return cmpbep_spirv_materialize_constant(translator, id, block);
  if (opcode >= op(Op::OpSpecConstantTrue) && opcode <= op(Op::OpSpecConstantOp))
    return cmpbep_spirv_spec_constant(translator, id, block);
  return &translator.value(id);
}

// Rewrites the id's own record with nodes placed in `block`, or in the current block when it is
// null. With neither block it returns null without a message, so callers must test the result.
spirv_value_record* cmpbep_spirv_materialize_constant(spirv_translator& translator, uint32_t id, Block* block) {
  if (block == nullptr) block = translator.current_block;
  if (block == nullptr || !translator.id_in_bounds(id)) return nullptr;
  const spirv_id_entry& entry = translator.id(id);
  const spirv_type_record* type =
      entry.operand_count > 0 ? cmpbep_spirv_type_record_of(translator, entry.operands[0]) : nullptr;
  if (type == nullptr) {
    cmpbep_spirv_invalid(translator, "Constant %u has no type\n", id);
    return nullptr;
  }
  spirv_value_record& value = translator.value(id);
  const Builder b(block);
  switch (static_cast<Op>(entry.opcode)) {
    case Op::OpUndef:
    case Op::OpConstantNull: return cmpbep_spirv_make_value(translator, &value, id, entry.opcode, *type, block);
    case Op::OpConstantTrue:
    case Op::OpConstantFalse:
    case Op::OpConstant: {
      if (type->scalar == nullptr) return nullptr;
      const Type lir_type = cmpbep_spirv_scalar_lir_type(*type->scalar);
      value = {};
      value.kind = spirv_value_kind::Node;
      value.node = entry.opcode == op(Op::OpConstant)
                       ? relaxed_constant(translator, id,
                                          cmpbep_const_splat(b, lir_type, spirv_constant_component(translator, id, 0)),
                                          type->scalar->kind == spirv_scalar_kind::Signed)
                       : cmpbep_const_bool_splat(b, lir_type, entry.opcode == op(Op::OpConstantTrue));
      return value.node != nullptr ? &value : nullptr;
    }
    case Op::OpConstantComposite:
    case Op::OpConstantSampler: return composite(translator, id, *type, block, value);
    default: return nullptr;
  }
}

// Id 12 named "light.pos" gives "_12_light_pos", and without a name "_12". The leading id keeps
// names distinct even where the replacement makes them alike: "a.b" and "a_b" on ids 3 and 4
// become "_3_a_b" and "_4_a_b".
std::string_view cmpbep_spirv_id_name(spirv_translator& translator, uint32_t id) {
  std::string name = "_" + std::to_string(id);
  const char* given = translator.id_in_bounds(id) ? translator.id(id).name : nullptr;
  if (given != nullptr) {
    name += '_';
    name += given;
  }
  for (char& c : name) {
    // std::isalnum is undefined for negative values, which bytes above 127 can be where char is
    // signed, hence the cast.
    if (c != '_' && !std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // The local string dies on return, so the view refers to a copy in the arena.
  return _essl_string_dup(translator.context.arena, name);
}

// Follows the indices one level at a time from `start` to the type they reach. When a vector is
// indexed, the result points to the caller's `scalar`, which must live as long as the result. With
// `keep_vectors` the walk stops at the first scalar or vector, ignores the remaining indices and
// leaves `scalar` untouched.
std::optional<spirv_type_record> cmpbep_spirv_type_descend(spirv_translator& translator, const spirv_type_record& start,
                                                           spirv_scalar_description* scalar,
                                                           std::span<const uint32_t> index_ids, bool keep_vectors) {
  spirv_type_record record = start;
  for (const uint32_t index_id : index_ids) {
    if (record.scalar != nullptr) {
      if (keep_vectors) return record;
      *scalar = *record.scalar;
      // The copied description still has the vector's lanes and alignment, so both are reset for
      // one component. A width value of 2 gives an aligned size of 4 and 3 gives 8, which is also
      // the limit.
      scalar->lanes = 1;
      scalar->aligned_size = 1u << std::min<uint32_t>(static_cast<uint32_t>(scalar->width), 3);
      record = {};
      record.scalar = scalar;
    } else if (record.matrix != nullptr) {
      spirv_type_record column{};
      // Points into the matrix description, which must outlive the result. The new record is built
      // separately because `record.matrix` is still needed to reach the column.
      column.scalar = &record.matrix->column;
      record = column;
    } else if (record.array != nullptr) {
      record = record.array->element;
    } else if (record.plain_struct != nullptr || record.block != nullptr) {
      // Only a structure's index is evaluated, since members differ in type. Array, column and
      // component indices do not affect the type, so they may be dynamic and are not range-checked
      // here.
      const uint64_t member = spirv_constant_component(translator, index_id, 0);
      const uint32_t count =
          record.plain_struct != nullptr ? record.plain_struct->member_count : record.block->member_count;
      // The comparison is unsigned, so an index of -1 becomes a huge number and is refused as
      // well.
      if (member >= count) {
        cmpbep_spirv_invalid(translator, "Member %llu of a structure of %u members\n",
                             static_cast<unsigned long long>(member), count);
        return std::nullopt;
      }
      record = (record.plain_struct != nullptr ? record.plain_struct->members : record.block->members)[member].type;
    } else {
      cmpbep_spirv_invalid(translator, "Index into a type without parts\n");
      return std::nullopt;
    }
  }
  return record;
}

// Derives the type that a chain reaches from its base pointer's pointee and its indices, without
// consulting the chain's declared result type. `chain_id` must already be in bounds. An empty
// result means failure, which is not reported when the base operand is missing or out of bounds.
std::optional<spirv_type_record> cmpbep_spirv_access_chain_type(spirv_translator& translator, uint32_t chain_id,
                                                                spirv_scalar_description* scalar) {
  constexpr uint32_t kBase = 2, kFirstIndex = 3;
  const spirv_id_entry& chain = translator.id(chain_id);
  if (chain.operand_count <= kBase || !translator.id_in_bounds(chain.operands[kBase])) return std::nullopt;
  const spirv_id_entry& base = translator.id(chain.operands[kBase]);
  const spirv_type_record* pointer =
      base.operand_count > 0 ? cmpbep_spirv_type_record_of(translator, base.operands[0]) : nullptr;
  if (pointer == nullptr || pointer->pointer == nullptr) {
    cmpbep_spirv_invalid(translator, "Access chain %u of a base that is no pointer\n", chain_id);
    return std::nullopt;
  }
  // A chain without indices gives an empty span, and the result is then the pointee itself.
  const std::span<const uint32_t> indices = chain.operand_words().subspan(std::min(kFirstIndex, chain.operand_count));
  return cmpbep_spirv_type_descend(translator, pointer->pointer->pointee, scalar, indices, false);
}

}  // namespace quor
