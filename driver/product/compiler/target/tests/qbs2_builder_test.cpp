#include "compiler/target/mc/qbs2_builder.h"

#include <gmock/gmock.h>

#include "gpu/isa/decoder.h"

namespace quor {
namespace {

using namespace gpu::isa;
using testing::HasSubstr;

class QBS2BuilderTest : public testing::Test {
 protected:
  // One clause of 32 bytes.
  void addMove(Operand source) {
    builder.addClause(clauseOfInstruction({Opcode::MOV_I32, Operand::reg(0), {source}}, kDefaultFeatures));
  }
  void addAddressOf(llvm::StringRef name, int64_t addend = 0) {
    addMove(Operand::address(builder.symbol(name), false, addend));
  }

  static int64_t distanceAt(const QBS2LinkedEntry& entry, size_t offset) {
    return decodeClause(std::span(entry.code).subspan(offset)).clause.tuples[0][Pipe::Fma].sources[0].value;
  }

  QBS2Builder builder{kDefaultFeatures};
};

TEST_F(QBS2BuilderTest, EachEntryGetsItsCalleesAndThenItsData) {
  builder.beginData("a_table", 256);
  builder.addAddress(builder.symbol("a_table"), 4, 8);
  builder.beginData("unused", 4);
  builder.addZeros(4);
  builder.beginFunction("callee");
  addAddressOf("a_table", 8);
  builder.beginFunction("first");
  addAddressOf("callee");
  addAddressOf("first");
  builder.beginFunction("second");
  addAddressOf("callee");

  LinkedProgram program = llvm::cantFail(builder.link());
  ASSERT_EQ(program.entries.size(), 2u);
  const QBS2LinkedEntry& first = program.entries["first"];
  EXPECT_EQ(distanceAt(first, 0), 64);
  EXPECT_EQ(distanceAt(first, 32), -32);
  EXPECT_EQ(distanceAt(first, 64), 256 + 8 - 64);
  EXPECT_EQ(first.dataSectionOffset, 256u);
  EXPECT_EQ(load_unaligned<uint64_t>(&first.code[256]), 260u);
  ASSERT_EQ(first.relocations.size(), 1u);
  EXPECT_FALSE(first.relocations[0].is32);
  EXPECT_EQ(distanceAt(program.entries["second"], 0), 32);
  EXPECT_TRUE(program.externalReferences.empty());
}

TEST_F(QBS2BuilderTest, TheLoaderCanCompleteExternalReferences) {
  builder.beginFunction("main");
  addMove(Operand::external(builder.symbol("outside"), false, 4));
  LinkedProgram program = llvm::cantFail(builder.link());
  std::vector<uint8_t> code = program.entries["main"].code;
  for (const cmpbe_chunk_FIXP& place : program.externalReferences["outside"]) {
    ASSERT_TRUE(applyFixup(FixupKind(place.kind), code, place.offset, 0x89abcdef + place.value));
  }
  EXPECT_EQ(decodeClause(code).clause.tuples[0][Pipe::Fma].sources[0], Operand::constant(0x89abcdf3));
}

TEST_F(QBS2BuilderTest, FailsInsteadOfDroppingCode) {
  builder.beginFunction("main");
  addAddressOf("nowhere");
  EXPECT_THAT(llvm::toString(builder.link().takeError()), HasSubstr("Reference to undefined symbol 'nowhere'"));
  addMove(Operand::temporary(3));
  EXPECT_THAT(llvm::toString(builder.link().takeError()), HasSubstr("Invalid use of temporary t3"));
}

}  // namespace
}  // namespace quor
