#include <gtest/gtest.h>

#include <deque>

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

  cmpbe_chunk_TYPE* vector(ScalarType kind, uint8_t lanes) {
    cmpbe_chunk_TPGE& basic = records_.emplace_back().basic;
    basic = {.scalar_type = kind, .vector_size = lanes, .scalar_size = cmpbe_chunk_TPGE_scalar_size::Bits32};
    return type_of(&basic, nullptr, nullptr);
  }

  cmpbe_chunk_TYPE* array(cmpbe_chunk_TYPE* element, uint32_t length) {
    cmpbe_chunk_TPAR& levels = records_.emplace_back().array;
    levels = {.array_size = length, .element_type = *element};
    return type_of(nullptr, &levels, nullptr);
  }

  // A block of one vec4 member at `location`.
  cmpbe_chunk_TYPE* block(uint16_t location) {
    cmpbe_chunk_TPSE& member = records_.emplace_back().member;
    member = {.name = cmpbe_chunk_STRI::of("colour"), .location = location, .type = *vector(ScalarType::Float, 4)};
    cmpbe_chunk_TPIB& record = records_.emplace_back().block;
    record = {.nof_members = 1, .tpse = &member};
    return type_of(nullptr, nullptr, &record);
  }

  Symbol* variable(std::string_view name, cmpbe_chunk_TYPE* type, uint64_t location = key::kNoLocation) {
    Symbol* symbol = cmpbep_symbol_create(*context_, name, Space::Varying, 1, 16);
    symbol->type = type;
    if (location != key::kNoLocation) cmpbep_metadata_set_int(symbol->metadata, key::kLocation, location);
    return symbol;
  }

 private:
  union Record {
    Record() : type{} {}
    cmpbe_chunk_TYPE type;
    cmpbe_chunk_TPGE basic;
    cmpbe_chunk_TPAR array;
    cmpbe_chunk_TPSE member;
    cmpbe_chunk_TPIB block;
  };

  cmpbe_chunk_TYPE* type_of(cmpbe_chunk_TPGE* basic, cmpbe_chunk_TPAR* levels, cmpbe_chunk_TPIB* record) {
    cmpbe_chunk_TYPE& type = records_.emplace_back().type;
    type = {.tpar = levels, .tpge = basic, .tpib = record};
    return &type;
  }

  cmpbe_options options_;
  ContextPtr context_;
  std::deque<Record> records_;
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
  EXPECT_FALSE(cmpbep_interface_symbols_match(input, per_view, false));
  cmpbep_metadata_set_bool(per_view->metadata, key::kIsViewDependent);
  EXPECT_TRUE(cmpbep_interface_symbols_match(input, per_view, false));

  const Symbol* pair = variable("a", array(vector(ScalarType::Float, 2), 2));
  EXPECT_TRUE(cmpbep_interface_symbols_match(pair, variable("a", array(vector(ScalarType::Float, 2), 2)), false));
  EXPECT_FALSE(cmpbep_interface_symbols_match(pair, variable("a", array(vector(ScalarType::Float, 2), 3)), false));
}

// Blocks of the shading language go by their block names; blocks of SPIR-V by the location of their first member.
TEST_F(InterfaceMatching, BlocksMatchByBlockNameOrFirstLocation) {
  Symbol* input = variable("in_instance", block(kNoSymbolLocation));
  Symbol* output = variable("out_instance", block(kNoSymbolLocation));
  for (Symbol* symbol : {input, output}) cmpbep_metadata_set_string(symbol->metadata, key::kIsNamedName, "Block");
  EXPECT_TRUE(cmpbep_interface_symbols_match(input, output, false));
  EXPECT_FALSE(cmpbep_interface_symbols_match(input, variable("Block", vector(ScalarType::Float, 4)), false));

  EXPECT_TRUE(cmpbep_interface_symbols_match(variable("a", block(2)), variable("b", block(2)), true));
  EXPECT_FALSE(cmpbep_interface_symbols_match(variable("a", block(2)), variable("b", block(5)), true));
}

}  // namespace
}  // namespace quor::lir
