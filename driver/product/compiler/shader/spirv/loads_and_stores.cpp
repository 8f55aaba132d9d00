// Loads and stores of whole values: a value of any type is walked down to its scalars and vectors, each of which is
// one element load or store through a copy of the access record positioned on it.

#include <algorithm>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/access_chains.h"
#include "compiler/shader/spirv/elements.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/values.h"

namespace quor {

using namespace lir;

namespace {

ShaderKind kind_of(const spirv_translator& t) { return t.context.kind(); }

// One lane of a description, for the lanes that live apart.
spirv_scalar_description one_lane(spirv_scalar_description numeric) {
  // The lane count and the aligned size must change together: the aligned size of the whole vector
  // would be too large for a lane that is moved by itself.
  numeric.lanes = 1;
  // The width's numeric value serves as an exponent, held at 3: a value of 0 gives 1 byte, 2 gives
  // 4 bytes, and nothing gives more than 8.
  numeric.aligned_size = 1u << std::min<uint32_t>(static_cast<uint32_t>(numeric.width), 3);
  return numeric;
}

// Where the element that the record reaches lies, for an element moved by `op`.
spirv_element_place place_of(spirv_translator& t, spirv_access_record& access, Opcode op,
                             const spirv_scalar_description& numeric) {
  spirv_element_place at{};
  // The size comes from the element type that `op` moves, not from the aligned size, so that the
  // checked address covers the bytes the access touches.
  const uint32_t bytes = cmpbep_type_size_bytes(cmpbep_spirv_element_type(op, numeric));
  // Uniform memory is reached by a handle and an address, so both are filled in. The other kinds
  // have an address alone, and it is asked for together with the byte count of the access.
  if (access.kind == spirv_access_kind::Uniform) {
    at.address = spirv_access_record_address(access, t.current_block);
    at.index = access.handle;
  } else {
    at.address = spirv_access_record_checked_address(access, t.current_block, bytes);
  }
  // A record may carry alignment 0; the element then counts as aligned to 1 byte, which is true of
  // any address.
  at.alignment = std::max<uint32_t>(access.alignment, 1);
  at.vertex = access.vertex_index;
  at.booleans_as_integers = access.kind == spirv_access_kind::Robust;
  at.builtin = access.builtin;
  return at;
}

}  // namespace

// Builds one load in the current block at the place the record has reached. The result is handed
// on as it comes, null included, so a caller has to test it.
Node* cmpbep_spirv_load_element(spirv_translator& translator, Opcode op, const spirv_scalar_description& numeric,
                                uint8_t flags, spirv_access_record& access) {
  return cmpbep_spirv_load_element_at(Builder(translator.current_block), op, numeric, flags,
                                      place_of(translator, access, op, numeric));
}

// The store counterpart: the place is worked out in the same way, and the returned node serves
// callers only as a sign of success.
Node* cmpbep_spirv_store_element(spirv_translator& translator, Opcode op, const spirv_scalar_description& numeric,
                                 uint8_t flags, spirv_access_record& access, Node* value) {
  return cmpbep_spirv_store_element_at(Builder(translator.current_block), op, numeric, flags,
                                       place_of(translator, access, op, numeric), value);
}

namespace {

// Walks one value for one load or store. Aggregates recurse through load_parts and store_parts,
// matrices fall apart into columns or rows, and numeric values end in load_element or
// store_element. Each step moves a copy of the access record, so siblings start from the same
// position and the caller's record is not advanced from one to the next.
class Mover {
 public:
  Mover(spirv_translator& t, bool interface, uint8_t flags) : t_(t), interface_(interface), flags_(flags) {}

  // Dispatches on whichever description the type record carries. `result` is written only after
  // everything below it has been loaded, so a failed load leaves it as it was. `depth` starts at 0
  // and grows by one per nested structure or array, which bounds the recursion on deeply nested
  // types.
  bool load(spirv_value_record& result, const spirv_type_record& type, spirv_access_record& access, uint32_t depth) {
    if (depth >= kSpirvMaxTypeDepth) return cmpbep_spirv_invalid(t_, "Types nest too deeply\n");
    if (type.scalar) return set_node(result, load_numeric(*type.scalar, access));
    if (type.matrix) return load_matrix(result, *type.matrix, access);
    if (type.block || type.plain_struct || type.array) return load_parts(result, type, access, depth);
    if (type.opaque) return load_handle(result, access);
    if (type.pointer) return load_address(result, *type.pointer, access);
    return cmpbep_spirv_invalid(t_, "Loads of this type are not built\n");
  }

  // Follows the same order of cases as load, so a value is taken apart the way it was put
  // together. The value's kind is tested before its node, columns or members are read, because
  // those hold something only for their own kind.
  bool store(const spirv_type_record& type, spirv_access_record& access, const spirv_value_record& value,
             uint32_t depth) {
    if (depth >= kSpirvMaxTypeDepth) return cmpbep_spirv_invalid(t_, "Types nest too deeply\n");
    if (type.scalar) return value.kind == spirv_value_kind::Node && store_numeric(*type.scalar, access, value.node);
    if (type.matrix) return value.kind == spirv_value_kind::Matrix && store_matrix(*type.matrix, access, value);
    if (type.block || type.plain_struct || type.array) return store_parts(type, access, value, depth);
    if (type.opaque) return store_handle(type, access, value);
    if (type.pointer) return store_address(access, value);
    return cmpbep_spirv_invalid(t_, "Stores of this type are not built\n");
  }

 private:
  Block* block() const { return t_.current_block; }
  Builder builder() const { return Builder(t_.current_block); }

  // A null node is taken as a failed allocation. The record is cleared first, since it may be a
  // reused one that still holds fields of another kind.
  bool set_node(spirv_value_record& result, Node* node) {
    if (!node) return cmpbep_spirv_out_of_memory(t_);
    result = {};
    result.kind = spirv_value_kind::Node;
    result.node = node;
    return true;
  }

  // Uniform memory has a load opcode of its own, matching the handle that place_of fills in for
  // it; elsewhere the opcode depends on the description, the interface flag and the shader kind.
  Opcode load_opcode(const spirv_scalar_description& numeric, const spirv_access_record& access) const {
    if (access.kind == spirv_access_kind::Uniform) return CMPBE_OP_UNIFORM_LOAD;
    return cmpbep_spirv_load_opcode(numeric, interface_, kind_of(t_));
  }

  Node* load_element(Opcode op, const spirv_scalar_description& numeric, spirv_access_record& access) {
    return cmpbep_spirv_load_element(t_, op, numeric, flags_, access);
  }

  Node* store_element(Opcode op, const spirv_scalar_description& numeric, spirv_access_record& access, Node* value) {
    return cmpbep_spirv_store_element(t_, op, numeric, flags_, access, value);
  }

  // Loads a scalar or vector as one element when its lanes are adjacent. With a stride pending on
  // the record the lanes lie apart, so each is loaded alone and the vector is built from them.
  // Null stands for any failure, which callers report as out of memory.
  Node* load_numeric(const spirv_scalar_description& numeric, spirv_access_record& access) {
    const Opcode op = load_opcode(numeric, access);
    spirv_access_record copy = access;
    if (copy.has_pending_stride) {
      const spirv_scalar_description lane = one_lane(numeric);
      spirv_access_record_note_alignment(copy, lane.aligned_size);
      std::vector<Node*> lanes;
      for (unsigned i = 0; i < numeric.lanes; ++i) {
        // The copy moves on from lane to lane, so the offsets add up: with a pending stride of 16,
        // three lanes are read at 0, 16 and 32. The first lane is already in place and needs no
        // step.
        if (i > 0 && !spirv_access_record_add_offset(copy, block(), copy.pending_stride)) return nullptr;
        Node* value = load_element(op, lane, copy);
        if (!value) return nullptr;
        lanes.push_back(value);
      }
      return builder().vector(lanes);
    }
    spirv_access_record_note_alignment(copy, numeric.aligned_size);
    // The component counts only for inputs of a vertex shader; for everything else the load starts
    // at lane 0 and gives the vector as it is.
    const unsigned first = interface_ && kind_of(t_) == ShaderKind::Vertex ? numeric.component : 0;
    if (first == 0) return load_element(op, numeric, copy);
    // A vertex input that starts at a later component is loaded from component 0 and cut.
    spirv_scalar_description from_zero = numeric;
    // Two lanes at component 1 make a load of 3 lanes, of which the swizzle keeps lanes 1 and 2.
    // The load never grows past 4 lanes.
    from_zero.lanes = static_cast<uint8_t>(std::min<unsigned>(numeric.lanes + first, 4));
    Node* whole = load_element(op, from_zero, copy);
    if (!whole) return nullptr;
    return cmpbep_node_new_swizzle(builder(), cmpbep_type_with_lanes(whole->type, numeric.lanes),
                                   cmpbep_lanes_sequence(first, numeric.lanes), whole);
  }

  // Mirrors load_numeric, with one store per lane when a stride is pending. A null value, such as
  // a vector that could not be built, ends the store here, before anything is emitted for it.
  bool store_numeric(const spirv_scalar_description& numeric, spirv_access_record& access, Node* value) {
    if (!value) return false;
    const Opcode op = cmpbep_spirv_store_opcode(numeric, interface_, kind_of(t_));
    spirv_access_record copy = access;
    if (copy.has_pending_stride) {
      const spirv_scalar_description lane = one_lane(numeric);
      spirv_access_record_note_alignment(copy, lane.aligned_size);
      for (unsigned i = 0; i < numeric.lanes; ++i) {
        // Steps as the load does, so lane i lands i strides after the first.
        if (i > 0 && !spirv_access_record_add_offset(copy, block(), copy.pending_stride)) return false;
        if (!store_element(op, lane, copy, builder().lane(value, i))) return cmpbep_spirv_out_of_memory(t_);
      }
      return true;
    }
    spirv_access_record_note_alignment(copy, numeric.aligned_size);
    return store_element(op, numeric, copy, value) != nullptr || cmpbep_spirv_out_of_memory(t_);
  }

  // Rows of a row-major matrix lie a matrix stride apart, each with its columns side by side: each row is loaded
  // whole, and column j gathers lane j of every row.
  bool cmpbep_spirv_load_row_major(const spirv_matrix_description& matrix, spirv_access_record& access,
                                   std::vector<Node*>& columns) {
    // A matrix of 4 columns with 3 lanes each and a stride of 16 takes three loads of 4 lanes, at
    // offsets 0, 16 and 32. Column 2 is then lane 2 of each of the three rows.
    const Builder b = builder();
    spirv_scalar_description row = matrix.column;
    // A row has as many lanes as the matrix has columns, and there are as many rows as a column
    // has lanes.
    row.lanes = matrix.columns;
    std::vector<Node*> rows;
    for (unsigned i = 0; i < matrix.column.lanes; ++i) {
      spirv_access_record copy = access;
      // The lanes of a row are adjacent, so a stride left pending on the record does not hold for
      // them.
      copy.has_pending_stride = false;
      // The product is formed in 64 bits, so a large stride cannot wrap round at 32 bits before it
      // reaches the record.
      if (!spirv_access_record_add_offset(copy, block(), uint64_t{i} * matrix.stride)) return false;
      spirv_access_record_note_alignment(copy, row.aligned_size);
      Node* value = load_element(load_opcode(row, copy), row, copy);
      if (!value) return cmpbep_spirv_out_of_memory(t_);
      rows.push_back(value);
    }
    for (unsigned j = 0; j < matrix.columns; ++j) {
      std::vector<Node*> lanes;
      for (Node* value : rows) lanes.push_back(b.lane(value, j));
      columns.push_back(b.vector(lanes));
    }
    return true;
  }

  // Turns the columns into rows and stores each row as one vector. `count` may be smaller than the
  // matrix's own column count; the rows are then shorter, and the memory of the remaining columns
  // is not written.
  bool cmpbep_spirv_store_row_major(const spirv_matrix_description& matrix, spirv_access_record& access,
                                    const spirv_value_record& value, unsigned count) {
    const Builder b = builder();
    spirv_scalar_description row = matrix.column;
    row.lanes = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < matrix.column.lanes; ++i) {
      std::vector<Node*> lanes;
      for (unsigned j = 0; j < count; ++j) lanes.push_back(b.lane(value.columns[j], i));
      spirv_access_record copy = access;
      // store_numeric would otherwise take the row for lanes that lie apart and spread them by the
      // pending stride.
      copy.has_pending_stride = false;
      if (!spirv_access_record_add_offset(copy, block(), uint64_t{i} * matrix.stride)) return false;
      if (!store_numeric(row, copy, b.vector(lanes))) return false;
    }
    return true;
  }

  // Gives a list of columns whichever way the matrix lies in memory, so users of the value need
  // not know its majority.
  bool load_matrix(spirv_value_record& result, const spirv_matrix_description& matrix, spirv_access_record& access) {
    std::vector<Node*> columns;
    spirv_type_record indexed{};
    // The access helper indexes into a type record, so the matrix description is wrapped in one.
    // The cast is there only because the record's field is a pointer to non-const.
    indexed.matrix = const_cast<spirv_matrix_description*>(&matrix);
    if (matrix.row_major) {
      if (!cmpbep_spirv_load_row_major(matrix, access, columns)) return false;
    } else {
      for (unsigned i = 0; i < matrix.columns; ++i) {
        // A fresh copy per column keeps each position relative to the start of the matrix; one
        // shared record would add up the offsets of the earlier columns.
        spirv_access_record copy = access;
        if (!cmpbep_spirv_member_access(block(), i, nullptr, false, matrix.stride, indexed, copy)) return false;
        Node* value = load_numeric(matrix.column, copy);
        if (!value) return cmpbep_spirv_out_of_memory(t_);
        columns.push_back(value);
      }
    }
    // The value holds its columns in a fixed array, so the count has to be tested before the copy
    // below. A matrix without columns is refused too.
    if (columns.empty() || columns.size() > spirv_value_record::kMaxColumns)
      return cmpbep_spirv_invalid(t_, "A matrix of %zu columns\n", columns.size());
    result = {};
    result.kind = spirv_value_kind::Matrix;
    std::ranges::copy(columns, result.columns.begin());
    result.column_count = static_cast<uint16_t>(columns.size());
    return true;
  }

  bool store_matrix(const spirv_matrix_description& matrix, spirv_access_record& access,
                    const spirv_value_record& value) {
    spirv_type_record indexed{};
    indexed.matrix = const_cast<spirv_matrix_description*>(&matrix);
    // A value with fewer columns than the type stores just those it has, and surplus columns are
    // ignored, so neither side is read past its end.
    const unsigned count = std::min<unsigned>(value.column_count, matrix.columns);
    if (matrix.row_major) return cmpbep_spirv_store_row_major(matrix, access, value, count);
    for (unsigned i = 0; i < count; ++i) {
      spirv_access_record copy = access;
      if (!cmpbep_spirv_member_access(block(), i, nullptr, false, matrix.stride, indexed, copy)) return false;
      if (!store_numeric(matrix.column, copy, value.columns[i])) return false;
    }
    return true;
  }

  // The members of a structure, or the elements of an array, each with the record positioned on it.
  struct Part {
    const spirv_type_record* type;
    uint32_t stride;  // The member's offset, or the element's stride.
  };
  // Lets load_parts and store_parts treat structures and arrays alike. An array of 3 with a stride
  // of 16 gives three equal parts of 16; a structure with members at 0 and 12 gives the parts 0
  // and 12. The parts point into `type`, which must outlive them.
  std::vector<Part> parts_of(const spirv_type_record& type) const {
    std::vector<Part> parts;
    if (type.array) {
      const uint32_t stride = cmpbep_spirv_type_stride(t_, type.array->element, false);
      // Elements share one type and one stride; the position of each comes from the index that is
      // passed along with it.
      parts.assign(type.array->length, Part{&type.array->element, stride});
      return parts;
    }
    const uint32_t count = type.block ? type.block->member_count : type.plain_struct->member_count;
    const spirv_member_entry* members = type.block ? type.block->members : type.plain_struct->members;
    for (uint32_t i = 0; i < count; ++i) parts.push_back({&members[i].type, members[i].offset});
    return parts;
  }

  bool load_parts(spirv_value_record& result, const spirv_type_record& type, spirv_access_record& access,
                  uint32_t depth) {
    const std::vector<Part> parts = parts_of(type);
    // The members live in the context's arena, because the result only points at them and is used
    // after this call returns.
    std::span<spirv_value_record> members = t_.context.arena.make_array<spirv_value_record>(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      spirv_access_record copy = access;
      // The whole type goes along with the number, since that number is an offset for a structure
      // but a stride for an array.
      if (!cmpbep_spirv_member_access(block(), static_cast<int64_t>(i), nullptr, false, parts[i].stride, type, copy))
        return cmpbep_spirv_out_of_memory(t_);
      // Each nested level adds one to the depth that load tests. An aggregate without parts skips
      // the loop and gives an empty aggregate.
      if (!load(members[i], *parts[i].type, copy, depth + 1)) return false;
    }
    result = {};
    result.kind = spirv_value_kind::Aggregate;
    result.aggregate = {members.data(), static_cast<uint32_t>(members.size())};
    return true;
  }

  bool store_parts(const spirv_type_record& type, spirv_access_record& access, const spirv_value_record& value,
                   uint32_t depth) {
    if (value.kind != spirv_value_kind::Aggregate) return false;
    const std::vector<Part> parts = parts_of(type);
    // The shorter of the two counts wins: a value of 3 members stored to an array of 4 leaves the
    // fourth element unwritten.
    const size_t count = std::min<size_t>(parts.size(), value.aggregate.member_count);
    for (size_t i = 0; i < count; ++i) {
      spirv_access_record copy = access;
      if (!cmpbep_spirv_member_access(block(), static_cast<int64_t>(i), nullptr, false, parts[i].stride, type, copy))
        return cmpbep_spirv_out_of_memory(t_);
      if (!store(*parts[i].type, copy, value.aggregate.members[i], depth + 1)) return false;
    }
    return true;
  }

  // A handle variable is its own value; a handle kept in memory is read and split into its parts.
  bool load_handle(spirv_value_record& result, spirv_access_record& access) {
    // The result refers to this record after the call, so it is allocated in the arena. For an
    // opaque access the copy is already the whole answer and no load is built; otherwise its parts
    // are replaced below.
    auto* record = t_.context.arena.make<spirv_access_record>(access);
    if (access.kind != spirv_access_kind::Opaque) {
      const Type type = cmpbep_spirv_handle_type(t_);
      const Builder b = builder();
      Node* address = spirv_access_record_address(access, block());
      Node* handle =
          access.kind == spirv_access_kind::Uniform
              ? b.node(CMPBE_OP_UNIFORM_LOAD, type, {access.handle, address})
              : cmpbe_build1_with_imm_ordered(b, CMPBE_OP_LOAD, type, std::max<uint32_t>(access.alignment, 1), address);
      if (!handle) return cmpbep_spirv_out_of_memory(t_);
      // The flags are set by hand, because this load is built here and does not pass through
      // load_element.
      cmpbep_node_set_imm2_byte(handle, flags_);
      Node* second = nullptr;
      Node* third = nullptr;
      // The first part is returned and the other two come back through the pointers; together they
      // make a record that describes the handle itself, not the memory it was read from.
      Node* first = cmpbep_spirv_split_pointer_value(handle, &second, &third, block(), false);
      spirv_access_record_init_parts(*record, first, second, third);
    }
    result = {};
    result.kind = spirv_value_kind::Pointer;
    result.access = record;
    return true;
  }

  // A physical storage buffer address kept in memory is read as a 64-bit global pointer, on which access chains build.
  // A robust pointer, which is stored as its address and its bounds, is read with its bounds.
  bool load_address(spirv_value_record& result, const spirv_pointer_description& pointee_pointer,
                    spirv_access_record& access) {
    const Type robust = cmpbep_spirv_robust_handle(t_, pointee_pointer);
    // The handle type tells the two forms apart: one of three lanes is a robust pointer, and
    // anything else is read as a plain address.
    const bool is_robust = robust.lanes == kRobustParts;
    spirv_access_record copy = access;
    spirv_access_record_note_alignment(copy, kAddressBytes);
    const Builder b = builder();
    Node* address = spirv_access_record_address(copy, block());
    const Type type = is_robust ? robust : kGlobalPointer;
    Node* pointer =
        copy.kind == spirv_access_kind::Uniform
            ? b.node(CMPBE_OP_UNIFORM_LOAD, type, {copy.handle, address})
            : cmpbe_build1_with_imm_ordered(b, CMPBE_OP_LOAD, type, std::max<uint32_t>(copy.alignment, 1), address);
    if (!pointer) return cmpbep_spirv_out_of_memory(t_);
    cmpbep_node_set_imm2_byte(pointer, flags_);
    // This starts as an empty record and not as a copy of `access`, which describes where the
    // pointer is kept, while the new one describes what the pointer leads to.
    auto* record = t_.context.arena.make<spirv_access_record>();
    if (is_robust) {
      Node* bounds = nullptr;
      Node* extra = nullptr;
      const bool workgroup = pointee_pointer.pointer_class == spirv_pointer_class::Workgroup;
      Node* base = cmpbep_spirv_split_pointer_value(pointer, &bounds, &extra, block(), workgroup);
      spirv_access_record_init_parts(*record, base, bounds, extra);
    } else {
      // Without bounds the loaded address is the whole pointer, and later accesses go through it
      // as plain ones.
      spirv_access_record_init(*record, pointer, spirv_access_kind::Plain);
    }
    result = {};
    result.kind = spirv_value_kind::Pointer;
    result.access = record;
    return true;
  }

  // Writes a pointer back in the form its record gives: the node's own type decides what is
  // stored.
  bool store_address(spirv_access_record& access, const spirv_value_record& value) {
    // Only a pointer value has a record to store from. A variable is not accepted here, although
    // store_handle takes one.
    spirv_access_record* stored = value.kind == spirv_value_kind::Pointer ? value.access : nullptr;
    if (!stored) return cmpbep_spirv_invalid(t_, "A pointer is stored from a value that is none\n");
    Node* pointer = spirv_access_record_pointer_value(*stored, block());
    if (!pointer) return cmpbep_spirv_out_of_memory(t_);
    spirv_access_record copy = access;
    spirv_access_record_note_alignment(copy, kAddressBytes);
    Node* address = spirv_access_record_address(copy, block());
    return cmpbe_build_memory_access(builder(), CMPBE_OP_STORE, pointer->type, std::max<uint32_t>(copy.alignment, 1),
                                     flags_, address, pointer) != nullptr ||
           cmpbep_spirv_out_of_memory(t_);
  }

  // The size of a 64-bit address, noted as the alignment of a pointer in memory for both forms,
  // plain and robust.
  static constexpr uint32_t kAddressBytes = 8;
  // The lane count by which load_address recognises a robust pointer.
  static constexpr unsigned kRobustParts = 3;

  bool store_handle(const spirv_type_record& type, spirv_access_record& access, const spirv_value_record& value) {
    // A handle arrives either as a pointer value, which is what load_handle gives, or as the
    // variable that holds it; both lead to an access record.
    spirv_access_record* handle = value.kind == spirv_value_kind::Pointer    ? value.access
                                  : value.kind == spirv_value_kind::Variable ? value.variable.access
                                                                             : nullptr;
    if (!handle) return false;
    Node* node = spirv_access_record_pointer_value(*handle, block());
    if (!node) return cmpbep_spirv_out_of_memory(t_);
    spirv_access_record copy = access;
    // The alignment follows the handle's size, which depends on its opaque type, and not the fixed
    // size that pointers use.
    spirv_access_record_note_alignment(copy, cmpbep_spirv_handle_size(t_, *type.opaque));
    Node* address = spirv_access_record_address(copy, block());
    return cmpbe_build_memory_access(builder(), CMPBE_OP_STORE, node->type, std::max<uint32_t>(copy.alignment, 1),
                                     flags_, address, node) != nullptr ||
           cmpbep_spirv_out_of_memory(t_);
  }

  spirv_translator& t_;
  // Takes part in choosing the opcodes and lets the component of a vertex input count.
  bool interface_;
  // Put on every load and store of the walk unchanged.
  uint8_t flags_;
};

}  // namespace

// Nodes need a block to go into, so a call without a current block is an internal error. `result`
// may be null: the load is still built, and its value goes to the translator's scratch record.
bool cmpbep_spirv_load_value(spirv_translator& translator, spirv_value_record* result, const spirv_type_record& type,
                             bool interface, uint8_t flags, spirv_access_record& access) {
  if (!translator.current_block) return cmpbep_spirv_internal_error(translator);
  return Mover(translator, interface, flags).load(result ? *result : *translator.scratch, type, access, 0);
}

// Stores are built part by part, so after a failure those of the earlier parts are already in the
// block; false means that the value was not stored completely.
bool cmpbep_spirv_store_value(spirv_translator& translator, const spirv_type_record& type, bool interface,
                              uint8_t flags, spirv_access_record& access, const spirv_value_record& value) {
  if (!translator.current_block) return cmpbep_spirv_internal_error(translator);
  return Mover(translator, interface, flags).store(type, access, value, 0);
}

}  // namespace quor
