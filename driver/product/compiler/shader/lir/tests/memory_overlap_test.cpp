/*
 * Checks when two memory accesses may touch the same bytes. Each address is split into a base
 * node, an optional index node and an optional constant offset; the first access also comes as a
 * load node, the second only as a type. With one base, the offsets and type sizes decide. With
 * two, the answer hangs on what the bases are: symbols, immediates, buffer slots or image
 * variables. An answer of false is a promise, so a distance that is not known from a shared base
 * gives true.
 */
#include "compiler/shader/lir/memory_overlap.h"

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

class MemoryOverlap : public LirTest {
 protected:
  Node* access(Type type, Space space) {
    return b.load(type, cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "x", space, 64, 4)), 4);
  }
  // Builds the load of a buffer pointer from a constant slot of a builtin uniform. A different
  // slot_type gives the same slot number through a different operand, which DistinctBases uses to
  // get two unlike loads of one slot.
  Node* buffer_slot(uint32_t slot, BuiltinId builtin = BuiltinId::NonRmuBuffer, Type slot_type = kI32) {
    Symbol* buffer = cmpbep_builtin_uniform_get(*context_, builtin);
    return b.node(CMPBE_OP_UNIFORM_LOAD, kGlobalPointer,
                  {b.node(CMPBE_OP_SYMBOL_BASE, kI32, {}, buffer), cmpbep_const_splat(b, slot_type, slot)});
  }

  // The base class is constructed first, so context_ already exists when new_function runs here.
  const Builder b{new_function()->entry};
};

TEST_F(MemoryOverlap, OffsetsFromOneBase) {
  Node* base = cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "buffer", Space::Global, 64, 4));
  Node* index = cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kI32);
  const Type vec4 = cmpbep_type_with_lanes(kF32, 4);
  // A vec4 at 0 covers bytes 0 to 15, so a float at 12 meets it and one at 16 does not. An absent
  // offset, or an index on one side only, leaves the distance unknown and gives true even at 64.
  // The same index on both sides cancels out, and the offsets decide again.
  const struct {
    Type first, second;
    std::optional<int64_t> first_offset, second_offset;
    bool first_indexed, second_indexed;
    bool may_overlap;
  } cases[] = {
      {kF32, kF32, 0, 4, false, false, false},  {kF32, kF32, 0, 2, false, false, true},
      {kF32, kF32, 8, 8, false, false, true},   {kF32, kF32, 4, 0, false, false, false},
      {vec4, kF32, 0, 12, false, false, true},  {vec4, kF32, 0, 16, false, false, false},
      {kF32, vec4, 16, 0, false, false, false}, {kF32, kF32, {}, 64, false, false, true},
      {kF32, kF32, 0, 64, true, false, true},   {kF32, kF32, 0, 64, true, true, false},
      {kF32, kF32, 0, 2, true, true, true},
  };
  for (const auto& row : cases) {
    // The load is of the bare base in every row; the row's offset and index reach the query only
    // through the split addresses.
    Node* first = b.load(row.first, base, 4);
    const cmpbep_split_address a{base, row.first_indexed ? index : nullptr, row.first_offset};
    const cmpbep_split_address c{base, row.second_indexed ? index : nullptr, row.second_offset};
    EXPECT_EQ(cmpbep_mem_access_may_overlap(first, a, row.second, c), row.may_overlap)
        << row.first_offset.value_or(-1) << " and " << row.second_offset.value_or(-1);
  }
}

// Offsets are in bytes in every space, so wide accesses in the varying space cover more than one byte.
TEST_F(MemoryOverlap, EverySpaceCoversTheBytesOfTheType) {
  Node* base = cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "v", Space::Varying, 64, 4));
  Node* first = b.load(kF32, base, 4);
  // Bytes 0 to 3 share three with 1 to 4, and none with 4 to 7.
  EXPECT_TRUE(cmpbep_mem_access_may_overlap(first, {base, nullptr, 0}, kF32, {base, nullptr, 1}));
  EXPECT_FALSE(cmpbep_mem_access_may_overlap(first, {base, nullptr, 0}, kF32, {base, nullptr, 4}));
}

TEST_F(MemoryOverlap, DistinctBases) {
  Symbol* symbol = cmpbep_symbol_create(*context_, "a", Space::Global, 64, 4);
  Node* a = cmpbep_node_new_symbol_ref(b, symbol);
  Node* same_symbol = cmpbep_node_new_symbol_ref(b, cmpbep_type_make_pointer(Size::B32, Space::Global), symbol);
  Node* other = cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "b", Space::Global, 64, 4));
  // Both immediates are made with the same numbers, yet each counts as a base of its own.
  Node* stack = cmpbep_node_new_immediate(b, 16, 4);
  Node* other_stack = cmpbep_node_new_immediate(b, 16, 4);
  Node* computed = b.iadd(a, cmpbep_const_int(b, 4));
  // This one load stands for the first access whatever x is, so the expected answers rest on the
  // bases and offsets passed in.
  Node* access = b.load(kF32, a, 4);
  const auto overlap = [&](Node* x, Node* y, std::optional<int64_t> x_offset, std::optional<int64_t> y_offset) {
    return cmpbep_mem_access_may_overlap(access, {x, nullptr, x_offset}, kF32, {y, nullptr, y_offset});
  };
  EXPECT_FALSE(overlap(a, other, 0, 0));
  EXPECT_FALSE(overlap(a, stack, 0, 0));
  // Distinct bases settle this alone, so even unknown offsets give false.
  EXPECT_FALSE(overlap(stack, other_stack, {}, {}));
  EXPECT_TRUE(overlap(a, same_symbol, 0, 0));
  // Two references to one symbol count as one base, so their offsets are compared: 0 to 3 against
  // 8 to 11.
  EXPECT_FALSE(overlap(a, same_symbol, 0, 8));
  // The second address is 68 bytes past the first, but a sum used as a base is not resolved to its
  // symbol, so the answer stays true.
  EXPECT_TRUE(overlap(a, computed, 0, 64));
  EXPECT_FALSE(overlap(buffer_slot(3), buffer_slot(5), 0, 0));
  // Loads of one slot that are not the same node meet whatever the offsets.
  EXPECT_TRUE(overlap(buffer_slot(3), buffer_slot(3, BuiltinId::NonRmuBuffer, kI64), 0, 64));
  EXPECT_FALSE(overlap(buffer_slot(3), buffer_slot(3), 0, 64));
}

// Two image variables may be bound to one image; a `restrict` one is the only way to its texels.
TEST_F(MemoryOverlap, ImageVariablesMeetUnlessOneIsRestrict) {
  const auto variable = [&](std::string_view name, Space space, bool restrict_qualified) {
    Symbol* symbol = cmpbep_symbol_create(*context_, name, space, 8, 4);
    cmpbep_metadata_set_bool(symbol->metadata, key::kSymRestrict, restrict_qualified);
    return cmpbep_node_new_symbol_ref(b, symbol);
  };
  Node* written = variable("written", Space::Image, false);
  Node* read = variable("read", Space::Image, false);
  Node* only = variable("only", Space::Image, true);
  Node* buffer = variable("buffer", Space::Global, false);
  Node* access = b.load(kF32, written, 4);
  const auto overlap = [&](Node* x, Node* y) {
    return cmpbep_mem_access_may_overlap(access, {x, nullptr, 0}, kF32, {y, nullptr, 0});
  };
  // Each pairing of plain images is asked both ways round, and the restrict variable stands once
  // on each side: one restrict is enough to keep two images apart.
  EXPECT_TRUE(overlap(written, read));
  EXPECT_TRUE(overlap(read, written));
  EXPECT_FALSE(overlap(written, only));
  EXPECT_FALSE(overlap(only, read));
  EXPECT_FALSE(overlap(written, buffer));
}

TEST_F(MemoryOverlap, SlotsOfTheInternalUniformBuffer) {
  EXPECT_EQ(cmpbep_match_builtin_buffer_slot(buffer_slot(7)), 7u);
  EXPECT_EQ(cmpbep_match_builtin_buffer_slot(buffer_slot(7, BuiltinId::NonRmuPerViewBuffer)), std::nullopt);
  Node* load = buffer_slot(7);
  // Operand 1 is the slot number. Once it is no longer a constant, the load matches no slot,
  // though the builtin is still the right one.
  cmpbep_node_replace_operand(load, 1, cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kI32));
  EXPECT_EQ(cmpbep_match_builtin_buffer_slot(load), std::nullopt);
}

}  // namespace
}  // namespace quor::lir
