/*
 * Builds type records by hand, hangs them on varying symbols and asks the linker's two questions
 * about an input and an output: whether they match as interface variables, and whether the
 * locations they occupy overlap. The fixture's builders nest, so that an array or a block takes
 * the types that other builders return, and variable() joins the finished type to a symbol. The
 * records point to one another and live in storage that the fixture owns, so they hold for the
 * whole of a test. Matching goes by name, location and type, while overlap goes by the components
 * that each side takes.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "compiler/shader/lir/context.h"
#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/link.h"

namespace quor::lir {
namespace {

using ScalarType = cmpbe_chunk_TPGE_scalar_type;

class InterfaceMatching : public testing::Test {
 protected:
  InterfaceMatching() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    context_ = cmpbep_context_create({.options = &options_});
  }

  // `component` is the first component of its location that the vector takes: 2 lanes from
  // component 2 take components 2 and 3. With 64-bit scalars each lane takes two components.
  cmpbe_chunk_TYPE* vector(ScalarType kind, uint8_t lanes, uint8_t component = 0,
                           cmpbe_chunk_TPGE_scalar_size size = cmpbe_chunk_TPGE_scalar_size::Bits32) {
    cmpbe_chunk_TPGE& basic = records_.emplace_back().basic;
    basic = {.scalar_type = kind, .vector_size = lanes, .scalar_size = size, .component = component};
    return type_of(&basic, nullptr, nullptr);
  }

  // Columns come first, then rows. A column is a float vector of `rows` lanes, and its record is
  // copied into the matrix record.
  cmpbe_chunk_TYPE* matrix(uint8_t columns, uint8_t rows) {
    cmpbe_chunk_TPMA& record = records_.emplace_back().matrix;
    record = {.nof_columns = columns, .column_type = *vector(ScalarType::Float, rows)->tpge};
    cmpbe_chunk_TYPE& type = records_.emplace_back().type;
    type = {.tpma = &record};
    return &type;
  }

  // A member without a location of its own takes one from its place in the aggregate, which is why
  // the default is no location and not 0.
  struct Member {
    cmpbe_chunk_TYPE* type;
    uint16_t location = kNoSymbolLocation;
    uint32_t semantics = 0;  // Non-zero for a built-in.
  };

  // A block, or a structure, of the members in their order.
  cmpbe_chunk_TYPE* aggregate(bool is_block, std::initializer_list<Member> members) {
    // Each aggregate gets its own array, because the record made below keeps a pointer to the
    // elements.
    std::vector<cmpbe_chunk_TPSE>& array = member_arrays_.emplace_back();
    for (const Member& member : members) {
      array.push_back({.name = cmpbe_chunk_STRI::of("m"),
                       .location = member.location,
                       .semantics = member.semantics,
                       .type = *member.type});
    }
    // From here on the array must not grow: its data pointer goes into the record, and another
    // push_back could move the elements.
    const auto count = static_cast<uint32_t>(array.size());
    cmpbe_chunk_TYPE& type = records_.emplace_back().type;
    // A block and a structure hold the same list of members; they differ in the field of the type
    // that points to the record, and only the structure has a type name.
    if (is_block) {
      cmpbe_chunk_TPIB& record = records_.emplace_back().block;
      record = {.nof_members = count, .tpse = array.data()};
      type = {.tpib = &record};
    } else {
      cmpbe_chunk_TPST& record = records_.emplace_back().structure;
      record = {.nof_members = count, .type_name = cmpbe_chunk_STRI::of("S"), .tpse = array.data()};
      type = {.tpst = &record};
    }
    return &type;
  }

  // The type has only its array field set. The element type is copied into the array record, so
  // the element may itself be an array, a matrix or an aggregate.
  cmpbe_chunk_TYPE* array(cmpbe_chunk_TYPE* element, uint32_t length) {
    cmpbe_chunk_TPAR& levels = records_.emplace_back().array;
    levels = {.array_size = length, .element_type = *element};
    return type_of(nullptr, &levels, nullptr);
  }

  // A block of one vec4 member at `location`.
  cmpbe_chunk_TYPE* block(uint16_t location) {
    // The location goes on the member and not on the symbol, which is where a test of the first
    // member's location has to look.
    cmpbe_chunk_TPSE& member = records_.emplace_back().member;
    member = {.name = cmpbe_chunk_STRI::of("colour"), .location = location, .type = *vector(ScalarType::Float, 4)};
    cmpbe_chunk_TPIB& record = records_.emplace_back().block;
    record = {.nof_members = 1, .tpse = &member};
    return type_of(nullptr, nullptr, &record);
  }

  Symbol* variable(std::string_view name, cmpbe_chunk_TYPE* type, uint64_t location = key::kNoLocation) {
    Symbol* symbol = cmpbep_symbol_create(*context_, name, Space::Varying, 1, 16);
    symbol->type = type;
    // Without a location the key is left unset, so that the symbol has no entry rather than one
    // with a special value.
    if (location != key::kNoLocation) cmpbep_metadata_set_int(symbol->metadata, key::kLocation, location);
    return symbol;
  }

 private:
  // One element type for records of all kinds, so that a single deque can own them. An element
  // starts as `type`, and assigning to another member makes that one active. The members must stay
  // trivially destructible, or the union would lose its destructor.
  union Record {
    Record() : type{} {}
    cmpbe_chunk_TYPE type;
    cmpbe_chunk_TPGE basic;
    cmpbe_chunk_TPAR array;
    cmpbe_chunk_TPSE member;
    cmpbe_chunk_TPIB block;
    cmpbe_chunk_TPMA matrix;
    cmpbe_chunk_TPST structure;
  };

  // Each caller passes one pointer and null for the rest, so the field that is set tells the kind
  // of the type.
  cmpbe_chunk_TYPE* type_of(cmpbe_chunk_TPGE* basic, cmpbe_chunk_TPAR* levels, cmpbe_chunk_TPIB* record) {
    cmpbe_chunk_TYPE& type = records_.emplace_back().type;
    type = {.tpar = levels, .tpge = basic, .tpib = record};
    return &type;
  }

  // Declared ahead of context_, which is given the address of the options: members are destroyed
  // in reverse order, so the options outlive the context.
  cmpbe_options options_;
  ContextPtr context_;
  // A deque leaves its elements in place when it grows at the end. The records hold pointers to
  // one another, and a vector would leave those dangling once it reallocated.
  std::deque<Record> records_;
  std::deque<std::vector<cmpbe_chunk_TPSE>> member_arrays_;
};

TEST_F(InterfaceMatching, VariablesMatchByLocationOrNameAndByKind) {
  struct Case {
    const char* name;
    uint64_t input_location, output_location;
    const char* output_name;
    ScalarType input_kind, output_kind;
    bool matches;
  };
  constexpr uint64_t kNone = key::kNoLocation;
  // A location on both sides decides, whatever the names. A location on one side only is a
  // mismatch even though the names agree. Signed and unsigned integers count as one kind, and
  // floats as another.
  const Case cases[] = {
      {"same name, no locations", kNone, kNone, "v", ScalarType::Float, ScalarType::Float, true},
      {"other name, no locations", kNone, kNone, "w", ScalarType::Float, ScalarType::Float, false},
      {"same location, other name", 3, 3, "w", ScalarType::Float, ScalarType::Float, true},
      {"other location, same name", 3, 4, "v", ScalarType::Float, ScalarType::Float, false},
      {"one located", 3, kNone, "v", ScalarType::Float, ScalarType::Float, false},
      {"signed and unsigned", kNone, kNone, "v", ScalarType::Uint, ScalarType::Int, true},
      {"float and integer", kNone, kNone, "v", ScalarType::Float, ScalarType::Int, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Symbol* input = variable("v", vector(c.input_kind, 4), c.input_location);
    const Symbol* output = variable(c.output_name, vector(c.output_kind, 4), c.output_location);
    EXPECT_EQ(cmpbep_interface_symbols_match(input, output, false), c.matches);
  }
}

TEST_F(InterfaceMatching, ArraysAndViews) {
  const Symbol* input = variable("v", vector(ScalarType::Float, 4));
  Symbol* per_view = variable("v", array(vector(ScalarType::Float, 4), 2));
  // An array of 2 does not match a plain vector at first. Once the output is marked as
  // view-dependent its outer array level counts as one element for each view, and the vec4 inside
  // is what has to match.
  EXPECT_FALSE(cmpbep_interface_symbols_match(input, per_view, false));
  cmpbep_metadata_set_bool(per_view->metadata, key::kIsViewDependent);
  EXPECT_TRUE(cmpbep_interface_symbols_match(input, per_view, false));

  const Symbol* pair = variable("a", array(vector(ScalarType::Float, 2), 2));
  EXPECT_TRUE(cmpbep_interface_symbols_match(pair, variable("a", array(vector(ScalarType::Float, 2), 2)), false));
  // The array length is part of the match: 2 against 3 fails with equal names and elements.
  EXPECT_FALSE(cmpbep_interface_symbols_match(pair, variable("a", array(vector(ScalarType::Float, 2), 3)), false));
}

// Blocks of the shading language go by their block names; blocks of SPIR-V by the location of their first member.
TEST_F(InterfaceMatching, BlocksMatchByBlockNameOrFirstLocation) {
  Symbol* input = variable("in_instance", block(kNoSymbolLocation));
  Symbol* output = variable("out_instance", block(kNoSymbolLocation));
  // The symbols keep different names, so only this shared string can make them match.
  for (Symbol* symbol : {input, output}) cmpbep_metadata_set_string(symbol->metadata, key::kIsNamedName, "Block");
  EXPECT_TRUE(cmpbep_interface_symbols_match(input, output, false));
  // A plain variable that happens to be called "Block" must not pair with a block of that block
  // name.
  EXPECT_FALSE(cmpbep_interface_symbols_match(input, variable("Block", vector(ScalarType::Float, 4)), false));

  EXPECT_TRUE(cmpbep_interface_symbols_match(variable("a", block(2)), variable("b", block(2)), true));
  EXPECT_FALSE(cmpbep_interface_symbols_match(variable("a", block(2)), variable("b", block(5)), true));
}

// SPIR-V stages pair by the components of their locations, whatever holds a variable on either side.
TEST_F(InterfaceMatching, SpirvVariablesShareLocationsComponentByComponent) {
  using Size = cmpbe_chunk_TPGE_scalar_size;
  constexpr ScalarType kFloat = ScalarType::Float;
  constexpr uint64_t kNone = key::kNoLocation;
  struct Case {
    const char* name;
    cmpbe_chunk_TYPE* input;
    // kNone for an aggregate whose members carry the locations themselves.
    uint64_t input_location;
    cmpbe_chunk_TYPE* output;
    uint64_t output_location;
    bool overlaps;
  };
  // A 64-bit vector of 3 at location 2 takes 6 components, four in location 2 and two in location
  // 3, so location 4 is free. An array of 3 or a matrix of 3 columns at location 1 takes 1, 2 and
  // 3. The structure at 5 puts its scalar at 5 and the two matrix columns at 6 and 7, so 8 is past
  // it. In the pair of blocks, the output's second member follows location 5 and so meets the
  // input's member at 6.
  const Case cases[] = {
      {"loose vectors at one location", vector(kFloat, 4), 3, vector(kFloat, 2), 3, true},
      {"loose vectors at two locations", vector(kFloat, 4), 3, vector(kFloat, 4), 4, false},
      {"components beside each other", vector(kFloat, 2, 2), 0, vector(kFloat, 2), 0, false},
      {"the last component of a vector", vector(kFloat, 1, 3), 0, vector(kFloat, 4), 0, true},
      {"the second location of a 64-bit vector", vector(kFloat, 1), 3, vector(kFloat, 3, 0, Size::Bits64), 2, true},
      {"past a 64-bit vector", vector(kFloat, 1), 4, vector(kFloat, 3, 0, Size::Bits64), 2, false},
      {"the last element of an array", vector(kFloat, 1), 3, array(vector(kFloat, 2), 3), 1, true},
      {"past an array", vector(kFloat, 1), 4, array(vector(kFloat, 2), 3), 1, false},
      {"a matrix column", vector(kFloat, 3), 3, matrix(3, 3), 1, true},
      {"a member that takes the location after the one before it", vector(kFloat, 1), 4,
       aggregate(true, {{vector(kFloat, 4), 3}, {vector(kFloat, 1)}}), kNone, true},
      {"a member that declares its own location", vector(kFloat, 1), 4,
       aggregate(true, {{vector(kFloat, 4), 3}, {vector(kFloat, 1), 7}}), kNone, false},
      {"a structure's members after a matrix", vector(kFloat, 2), 7,
       aggregate(false, {{vector(kFloat, 1)}, {matrix(2, 2)}}), 5, true},
      {"past a structure", vector(kFloat, 2), 8, aggregate(false, {{vector(kFloat, 1)}, {matrix(2, 2)}}), 5, false},
      {"a block's member read by another block", aggregate(true, {{vector(kFloat, 2), 6}}), kNone,
       aggregate(true, {{vector(kFloat, 4), 5}, {vector(kFloat, 2)}}), kNone, true},
      {"built-in members take no location", vector(kFloat, 4), 0,
       aggregate(true, {{vector(kFloat, 4), kNoSymbolLocation, 1}}), kNone, false},
      {"variables without locations", vector(kFloat, 4), kNone, vector(kFloat, 4), kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two names always differ, so an overlap can come only from the locations.
    const Symbol* input = variable("i", c.input, c.input_location);
    const Symbol* output = variable("o", c.output, c.output_location);
    EXPECT_EQ(cmpbep_interface_locations_overlap(input, output), c.overlaps);
    // Overlap is symmetric, so the swapped call must give the same answer whichever side holds the
    // aggregate.
    EXPECT_EQ(cmpbep_interface_locations_overlap(output, input), c.overlaps);
  }
}

}  // namespace
}  // namespace quor::lir
