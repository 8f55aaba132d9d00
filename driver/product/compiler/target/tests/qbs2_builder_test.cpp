#include "compiler/target/mc/qbs2_builder.h"

#include <gmock/gmock.h>

#include "compiler/target/mc/qbs2_object_writer.h"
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

  const QBS2LinkedEntry& entry(llvm::StringRef name) {
    const QBS2LinkedEntry* found = builder.findEntry(builder.symbol(name));
    EXPECT_NE(found, nullptr) << name.str();
    return *found;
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

  llvm::cantFail(builder.linkEntries());
  ASSERT_EQ(builder.entries().size(), 2u);
  const QBS2LinkedEntry& first = entry("first");
  EXPECT_EQ(distanceAt(first, 0), 64);
  EXPECT_EQ(distanceAt(first, 32), -32);
  EXPECT_EQ(distanceAt(first, 64), 256 + 8 - 64);
  using Offset = std::pair<SymbolId, uint32_t>;
  EXPECT_THAT(builder.dataSectionOffsets(),
              testing::ElementsAre(Offset(builder.symbol("first"), 256), Offset(builder.symbol("second"), 256)));
  EXPECT_EQ(load_unaligned<uint64_t>(&first.code[256]), 260u);
  const std::vector<QBS2Relocation>& relocations = builder.relocations().find(first.symbol)->second;
  ASSERT_EQ(relocations.size(), 1u);
  EXPECT_FALSE(relocations[0].is32);
  EXPECT_EQ(distanceAt(entry("second"), 0), 32);
  EXPECT_TRUE(builder.externalRefs().empty());
}

TEST_F(QBS2BuilderTest, TheLoaderCanCompleteExternalReferences) {
  builder.beginFunction("main");
  addMove(Operand::external(builder.symbol("outside"), false, 4));
  llvm::cantFail(builder.linkEntries());
  std::vector<uint8_t> code = entry("main").code;
  for (const QBS2ExternalRef& place : builder.externalRefs().find(builder.symbol("outside"))->second) {
    ASSERT_TRUE(applyFixup(place.kind, code, place.offset, 0x89abcdef + place.addend));
  }
  EXPECT_EQ(decodeClause(code).clause.tuples[0][Pipe::Fma].sources[0], Operand::constant(0x89abcdf3));
}

TEST_F(QBS2BuilderTest, FailsInsteadOfDroppingCode) {
  builder.beginFunction("main");
  addAddressOf("nowhere");
  EXPECT_THAT(llvm::toString(builder.linkEntries()), HasSubstr("Reference to undefined symbol 'nowhere'"));
  addMove(Operand::temporary(3));
  EXPECT_THAT(llvm::toString(builder.linkEntries()), HasSubstr("Invalid use of temporary t3"));
}

TEST_F(QBS2BuilderTest, TheDeferredFillsGetWhatLinkingFound) {
  builder.beginData("table", 64);
  builder.addZeros(8);
  builder.beginFunction("main");
  addAddressOf("callee");
  builder.defineLabel(builder.symbol("resume"));
  addMove(Operand::external(builder.symbol("outside"), true, 4));
  builder.beginFunction("callee");
  addAddressOf("table");

  SymbolId main = builder.symbol("main"), outside = builder.symbol("outside");
  QBS2DeferredFills& fills = builder.fills();
  size_t codeSize = 0;
  std::vector<uint32_t> dataOffsets;
  std::optional<uint32_t> resume, missing = 7;
  std::vector<QBS2ExternalRef> references;
  fills.codeCallbacks.try_emplace(main, [&](llvm::ArrayRef<uint8_t> code) { codeSize = code.size(); });
  fills.dataSectionOffsetCallbacks.try_emplace(main, [&](uint32_t offset) { dataOffsets.push_back(offset); });
  fills.symbolOffsetCallbacks.try_emplace({main, builder.symbol("resume")}, [&](auto offset) { resume = offset; });
  fills.symbolOffsetCallbacks.try_emplace({main, builder.symbol("elsewhere")}, [&](auto offset) { missing = offset; });
  fills.externalRefCallbacks.try_emplace(
      outside, [&](llvm::ArrayRef<QBS2ExternalRef> places) { references.assign(places.begin(), places.end()); });
  fills.externalRefCallbacks.try_emplace(builder.symbol("unreferenced"), [](auto) { FAIL(); });

  llvm::cantFail(builder.linkEntries());
  std::string text;
  llvm::raw_string_ostream out(text);
  llvm::cantFail(QBS2ObjectWriter(builder, out).runFills());
  EXPECT_EQ(codeSize, 144u);  // main, callee, then the table at its alignment
  EXPECT_THAT(dataOffsets, testing::ElementsAre(128));
  EXPECT_EQ(resume, 32u);
  EXPECT_EQ(missing, std::nullopt);
  ASSERT_FALSE(references.empty());
  for (const QBS2ExternalRef& place : references) {
    EXPECT_EQ(place.addend, 4u);
    EXPECT_TRUE(place.high);
    EXPECT_GE(place.offset, 32u);
  }

  // A function that another calls is linked into its caller, and has no entry of its own to fill.
  fills.codeCallbacks.try_emplace(builder.symbol("callee"), [](auto) { FAIL(); });
  EXPECT_THAT(llvm::toString(QBS2ObjectWriter(builder, out).runFills()),
              HasSubstr("Function 'callee' is no entry point"));
}

}  // namespace
}  // namespace quor
