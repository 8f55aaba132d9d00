/*
 * Pins the byte form of the interface types that symbols carry and checks that the reader restores
 * them. One set of linked sample records feeds both tests, through a table that pairs each type
 * with a name. The first test serialises a context with a typed symbol and one with the same
 * symbol untyped, cuts away the bytes the two streams share, and compares what is left with stored
 * hex. The second puts all the types into one context, writes it, reads it back and writes it
 * again, expecting identical bytes, then looks at single fields in the context that was read.
 */
#include "compiler/shader/lir/serialize.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

using ScalarType = cmpbe_chunk_TPGE_scalar_type;
using ScalarSize = cmpbe_chunk_TPGE_scalar_size;
using Precision = cmpbe_chunk_TPGE_precision;

// Records of every kind of interface type. They outlive the contexts whose symbols point at them.
struct InterfaceRecords {
  cmpbe_chunk_TPAC counter{.offset = 12};
  // Reached through pointers from the array, the pointer and the first structure member, so a
  // change to any field here alters the expected hex of the array, both blocks, the pointer and
  // the structure as well as its own.
  cmpbe_chunk_TPGE basic{ScalarType::Int, 3, ScalarSize::Bits16, Precision::Medium, 8, {}, 2};
  cmpbe_chunk_TPAR array{.array_size = 5, .element_type = {.tpge = &basic}};
  cmpbe_chunk_TPPO pointer{ScalarSize::Bits64, cmpbe_chunk_TPPO_address_space::Local, {.tpge = &basic}};
  cmpbe_chunk_TPQU queue{ScalarSize::Bits8};
  cmpbe_chunk_TPPR read_pipe{ScalarSize::Bits32};
  cmpbe_chunk_TPPW write_pipe{ScalarSize::Bits64};
  cmpbe_chunk_TPSA sampler{.kind = 41};
  // Holds its element type by value rather than through a pointer, so it does not depend on
  // `basic`. The second structure member points here, which puts these bytes into the block and
  // the structure too.
  cmpbe_chunk_TPMA matrix{3, true, 48, {ScalarType::Float, 4, ScalarSize::Bits32, Precision::High, 16, {}, 0}};
  // One member of a basic type and one of a matrix type, so that writing a member has to follow
  // two different kinds of nested type.
  cmpbe_chunk_TPSE members[2] = {{cmpbe_chunk_STRI::of("m"), 0, 0, 4, {}, 7, 9, {.tpge = &basic}},
                                 {cmpbe_chunk_STRI::of("n"), 48, 0, 0, {}, 0, 0, {.tpma = &matrix}}};
  cmpbe_chunk_TPST structure{.stride = 64, .nof_members = 2, .type_name = cmpbe_chunk_STRI::of("L"), .tpse = members};
  // Sets a binding together with the flag for it; the read-back test looks for the 3 again.
  cmpbe_chunk_TPSE bound_member{.name = cmpbe_chunk_STRI::of("t"),
                                .binding = 3,
                                .flags = cmpbe_chunk_symbol_flags(SymbolFlag::HasBinding),
                                .type = {.tpsa = &sampler}};
  cmpbe_chunk_TPST bound_structure{.nof_members = 1, .type_name = cmpbe_chunk_STRI::of("T"), .tpse = &bound_member};
  cmpbe_chunk_STRI instance_name = cmpbe_chunk_STRI::of("f");
  // Takes only the first of the two members and has an instance name, while `block` takes both
  // members and has none.
  cmpbe_chunk_TPIB named_block{{}, cmpbe_chunk_TPIB_kind::Storage, 96, 1, members, &instance_name};
  cmpbe_chunk_TPIB block{{}, cmpbe_chunk_TPIB_kind::Output, 16, 2, members, nullptr};
};

// The records point at one another by address, so a copied InterfaceRecords would still refer to
// the members of the one it was copied from.
class SerialisedInterfaceTypes : public LirTest {
 protected:
  // This symbol has no type and must be created with the same arguments as the one in type_bytes;
  // any other difference between the two would end up in the extracted bytes.
  SerialisedInterfaceTypes() { cmpbep_symbol_create(*context_, "s", Space::Uniform, 16, 4); }

  // The bytes that this type adds to the stream of a context that holds one symbol.
  std::string type_bytes(cmpbe_chunk_TYPE& type) {
    const ContextPtr with = cmpbep_context_create({.options = &options_});
    cmpbep_symbol_create(*with, "s", Space::Uniform, 16, 4)->type = &type;
    // The shared context is only read here, so each call measures against the same untyped stream.
    const std::vector<uint8_t> without_bytes = cmpbep_context_serialize(*context_);
    const std::vector<uint8_t> with_bytes = cmpbep_context_serialize(*with);
    // A writer that refused the type wrote nothing.
    if (with_bytes.size() <= without_bytes.size()) return {};
    // The prefix is matched first and as far as it goes. If the type's first bytes equal those
    // that follow it in the plain stream, the slice shifts but keeps its length: with 1 2 3
    // against 1 2 4 2 3, the prefix is 1 2, the suffix is 3, and the slice is 4 2, even if 2 4 was
    // what went in.
    size_t prefix = 0, suffix = 0;
    while (prefix < without_bytes.size() && with_bytes[prefix] == without_bytes[prefix]) ++prefix;
    // The sum keeps a byte of the plain stream from counting in both prefix and suffix. For 1 2 2
    // 3 against 1 2 2 2 3 the prefix is 3 and the suffix stops at 1, leaving one 2; unbounded, the
    // suffix would reach 4 and leave nothing.
    while (prefix + suffix < without_bytes.size() &&
           with_bytes[with_bytes.size() - 1 - suffix] == without_bytes[without_bytes.size() - 1 - suffix]) {
      ++suffix;
    }
    std::string hex;
    // Never empty here: prefix and suffix together are at most the length of the plain stream, and
    // the typed stream is longer.
    for (size_t i = prefix; i < with_bytes.size() - suffix; ++i) {
      // Room for two hex digits and the terminator.
      char digits[sizeof "ff"];
      std::snprintf(digits, sizeof digits, "%02x", with_bytes[i]);
      hex += digits;
    }
    return hex;
  }

  // Declared ahead of `types`, whose initialiser takes the addresses of its members.
  InterfaceRecords records;
  // One of each part of a type record, in the record's order, the block with and without its instance name.
  std::vector<std::pair<const char*, cmpbe_chunk_TYPE>> types = {
      {"atomic counter", {.tpac = &records.counter}},
      {"array", {.tpar = &records.array}},
      {"basic", {.tpge = &records.basic}},
      {"named block", {.tpib = &records.named_block}},
      {"block", {.tpib = &records.block}},
      {"matrix", {.tpma = &records.matrix}},
      {"pointer", {.tppo = &records.pointer}},
      {"queue", {.tpqu = &records.queue}},
      {"read pipe", {.tppr = &records.read_pipe}},
      {"write pipe", {.tppw = &records.write_pipe}},
      {"sampler", {.tpsa = &records.sampler}},
      {"structure", {.tpst = &records.structure}},
      {"structure with a bound sampler", {.tpst = &records.bound_structure}},
  };
};

// Streams written before keep their meaning: each record kind in the bytes it has always had.
TEST_F(SerialisedInterfaceTypes, KeepTheirBytes) {
  const std::map<std::string_view, std::string_view> expected = {
      {"atomic counter", "0d9b02128f0212fd010c030c1313"},
      {"array",
       "0d9b0212900212ec010c03050d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080ded010c03000de"
       "e010c030213131313"},
      {"basic", "0d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080ded010c03000dee010c03021313"},
      {"named block",
       "0d9b0212920212f7010c03000df2010cf4010d8e020c03600dfc010c03010d990212fa010c086d000dfd010c03000d9e020c03040def010"
       "c03000df8010c03070d8d020c03090d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080ded010c03"
       "000dee010c03021313130df0010c0866001313"},
      {"block",
       "0d9b0212920212f7010c03000df2010cf6010d8e020c03100dfc010c03020d990212fa010c086d000dfd010c03000d9e020c03040def010"
       "c03000df8010c03070d8d020c03090d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080ded010c03"
       "000dee010c03021313130d990212fa010c086e000dfd010c03300d9e020c03000def010c03000df8010c03000d8d020c03000d9b0212930"
       "212fb010c03030df1010c320df9010c03300d91021288020c89020d9d020c03040d83020c86020dfe010c80020d8e020c03100ded010c03"
       "000dee010c0300131313130d1313"},
      {"matrix",
       "0d9b0212930212fb010c03030df1010c320df9010c03300d91021288020c89020d9d020c03040d83020c86020dfe010c80020d8e020c031"
       "00ded010c03000dee010c0300131313"},
      {"pointer",
       "0d9b021294021283020c87020de7010ceb010d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080de"
       "d010c03000dee010c030213131313"},
      {"queue", "0d9b021297021283020c84021313"},
      {"read pipe", "0d9b021295021283020c86021313"},
      {"write pipe", "0d9b021296021283020c87021313"},
      {"sampler", "0d9b0212980212f2010c03291313"},
      {"structure",
       "0d9b02129a02128e020c03400dfc010c03020d9c020c084c000d990212fa010c086d000dfd010c03000d9e020c03040def010c03000df80"
       "10c03070d8d020c03090d9b021291021288020c8a020d9d020c03030d83020c85020dfe010c81020d8e020c03080ded010c03000dee010c"
       "03021313130d990212fa010c086e000dfd010c03300d9e020c03000def010c03000df8010c03000d8d020c03000d9b0212930212fb010c0"
       "3030df1010c320df9010c03300d91021288020c89020d9d020c03040d83020c86020dfe010c80020d8e020c03100ded010c03000dee010c"
       "0300131313131313"},
      {"structure with a bound sampler",
       "0d9b02129a02128e020c03000dfc010c03010d9c020c0854000d990212fa010c0874000dfd010c03000d9e020c03000def010c0380100df"
       "80"
       "10c03000d9f020c03030d8d020c03000d9b0212980212f2010c03291313131313"},
  };
  // A type added to `types` needs an entry under the same name, as `at` throws for a missing one.
  // A refused type gives an empty string, which fails against its entry, and the loop goes on to
  // report the other types.
  for (auto& [name, type] : types) EXPECT_EQ(type_bytes(type), expected.at(name)) << name;
}

// The reader takes every record kind back as the writer wrote it.
TEST_F(SerialisedInterfaceTypes, ReadBackAsWritten) {
  cmpbep_node_new_return(Builder(new_function()->entry));
  for (auto& [name, type] : types) {
    // Each symbol is named after its type, so that the lookups below can find it in the context
    // that was read.
    cmpbep_symbol_create(*context_, name, Space::Uniform, 16, 4)->type = &type;
  }
  const std::vector<uint8_t> bytes = cmpbep_context_serialize(*context_);
  // An empty stream means that the writer refused something, so the test stops before handing it
  // to the reader.
  ASSERT_FALSE(bytes.empty());
  const ContextPtr read = cmpbep_context_deserialize(bytes, {});
  ASSERT_TRUE(read);
  // Equal bytes show that the reader lost nothing the writer puts out, but not that the writer put
  // out every field. The checks below therefore compare fields of the read context with the values
  // set in the records.
  EXPECT_EQ(cmpbep_context_serialize(*read), bytes);
  const cmpbe_chunk_TYPE* block = cmpbep_symbol_find(*read, "named block", Space::Uniform)->type;
  // Stops the test before the next lines follow these pointers.
  ASSERT_TRUE(block && block->tpib && block->tpib->instance_name);
  EXPECT_EQ(block->tpib->instance_name->view(), "f");
  EXPECT_EQ(block->tpib->members()[0].type.tpge->component, records.basic.component);
  // A block without an instance name must come back with a null pointer, not with an empty name.
  EXPECT_FALSE(cmpbep_symbol_find(*read, "block", Space::Uniform)->type->tpib->instance_name);
  const cmpbe_chunk_TPPO* pointer = cmpbep_symbol_find(*read, "pointer", Space::Uniform)->type->tppo;
  ASSERT_TRUE(pointer && pointer->pointed_type.tpge);
  EXPECT_EQ(pointer->address_space, records.pointer.address_space);
  EXPECT_EQ(cmpbep_symbol_find(*read, "write pipe", Space::Uniform)->type->tppw->scalar_size, ScalarSize::Bits64);
  EXPECT_EQ(cmpbep_symbol_find(*read, "structure with a bound sampler", Space::Uniform)->type->tpst->tpse->binding, 3);
}

}  // namespace
}  // namespace quor::lir
