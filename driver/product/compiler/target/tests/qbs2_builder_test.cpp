#include "compiler/target/mc/qbs2_builder.h"

#include <gmock/gmock.h>
#include <llvm/MC/MCAssembler.h>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/mc/code_emitter.h"
#include "compiler/target/mc/qbs2_object_writer.h"
#include "compiler/target/mc/qbs2_streamer.h"
#include "compiler/target/tests/mc_components.h"
#include "gpu/isa/decoder.h"

namespace quor {
namespace {

using namespace gpu::isa;
using testing::HasSubstr;

// A builder in the streamer that fills it, over the target's code emitter and assembler back-end.
class QBS2BuilderTest : public testing::Test {
 protected:
  // One clause of 32 bytes.
  void addMove(Operand source) {
    Features features = llvm::Vestrel::collectIsaFeatures(*mc.Subtarget);
    VestrelClause clause = clauseOfInstruction({Opcode::MOV_I32, Operand::reg(0), {source}}, features);
    streamer->emitInstruction(llvm::VestrelClauseInst(clause, names), *mc.Subtarget);
  }
  void addAddressOf(llvm::StringRef name, int64_t addend = 0) {
    addMove(Operand::address(names.insert(name.str()), false, addend));
  }
  void addValue(llvm::StringRef name, int64_t addend, unsigned size) {
    const llvm::MCExpr* address = llvm::MCSymbolRefExpr::create(mc.Context->getOrCreateSymbol(name), *mc.Context);
    streamer->emitValue(
        llvm::MCBinaryExpr::createAdd(address, llvm::MCConstantExpr::create(addend, *mc.Context), *mc.Context), size);
  }
  llvm::Error link() {
    if (llvm::Error error = streamer->takeError()) return error;
    return builder.linkEntries(streamer->getAssembler());
  }
  QBS2ObjectWriter& writer() { return static_cast<QBS2ObjectWriter&>(streamer->getAssembler().getWriter()); }

  const QBS2LinkedEntry& entry(llvm::StringRef name) {
    const QBS2LinkedEntry* found = builder.findEntry(builder.symbol(name));
    EXPECT_NE(found, nullptr) << name.str();
    return *found;
  }

  static int64_t distanceAt(const QBS2LinkedEntry& entry, size_t offset) {
    return decodeClause(std::span(entry.code).subspan(offset)).clause.tuples[0][Pipe::Fma].sources[0].value;
  }

  static int64_t jumpAt(const QBS2LinkedEntry& entry, size_t offset) {
    const VestrelClause clause = decodeClause(std::span(entry.code).subspan(offset)).clause;
    EXPECT_EQ(clause.getClauseBranch()->opcode, Opcode::JUMP);
    return clause.getClauseBranch()->sources[0].value;
  }

  llvm::QBS2Streamer* makeStreamer() {
    return llvm::createQBS2Streamer(*mc.Context, mc.makeBackend(), out, mc.makeEmitter());
  }

  llvm::Vestrel::TargetMCComponents mc;
  llvm::SmallString<0> bytes;
  llvm::raw_svector_ostream out{bytes};
  std::unique_ptr<llvm::QBS2Streamer> streamer{makeStreamer()};
  QBS2Builder& builder = streamer->getBuilder();
  llvm::UniqueVector<std::string> names;
};

// The loader starts at the beginning of the code; an entry that calls others jumps from there over them to its own
// code, so that every function lies below its callers.
TEST_F(QBS2BuilderTest, EachEntryPutsItsCalleesBelowItAndItsDataLast) {
  builder.beginData("a_table", 256);
  addValue("a_table", 4, 8);
  builder.beginData("unused", 4);
  builder.addZeros(4);
  builder.beginFunction("leaf");
  addAddressOf("a_table", 8);
  builder.beginFunction("callee");
  addAddressOf("leaf");
  builder.beginFunction("first");
  addAddressOf("callee");
  addAddressOf("first");
  builder.beginFunction("second");
  addAddressOf("callee");
  builder.beginFunction("alone");
  addAddressOf("alone");

  llvm::cantFail(link());
  ASSERT_EQ(builder.entries().size(), 3u);
  const QBS2LinkedEntry& first = entry("first");
  EXPECT_EQ(jumpAt(first, 0), 96);
  EXPECT_EQ(distanceAt(first, 32), 256 + 8 - 32);  // leaf
  EXPECT_EQ(distanceAt(first, 64), -32);           // callee
  EXPECT_EQ(distanceAt(first, 96), -32);
  EXPECT_EQ(distanceAt(first, 128), -32);
  using Offset = std::pair<SymbolId, uint32_t>;
  EXPECT_THAT(builder.dataSectionOffsets(),
              testing::IsSupersetOf({Offset(builder.symbol("first"), 256), Offset(builder.symbol("second"), 256)}));
  EXPECT_EQ(load_unaligned<uint64_t>(&first.code[256]), 260u);
  const std::vector<QBS2Relocation>& relocations = builder.relocations().find(first.symbol)->second;
  ASSERT_EQ(relocations.size(), 1u);
  EXPECT_FALSE(relocations[0].is32);
  EXPECT_EQ(jumpAt(entry("second"), 0), 96);
  EXPECT_EQ(distanceAt(entry("second"), 96), -32);
  // An entry that calls nothing starts with its own code.
  EXPECT_EQ(distanceAt(entry("alone"), 0), 0);
  EXPECT_EQ(entry("alone").code.size(), 32u);
  EXPECT_TRUE(builder.externalRefs().empty());
}

TEST_F(QBS2BuilderTest, TheLoaderCanCompleteExternalReferences) {
  builder.beginFunction("main");
  addMove(Operand::external(names.insert("outside"), false, 4));
  llvm::cantFail(link());
  std::vector<uint8_t> code = entry("main").code;
  for (const QBS2ExternalRef& place : builder.externalRefs().find(builder.symbol("outside"))->second) {
    ASSERT_TRUE(applyFixup(place.kind, code, place.offset, 0x89abcdef + place.addend));
  }
  EXPECT_EQ(decodeClause(code).clause.tuples[0][Pipe::Fma].sources[0], Operand::constant(0x89abcdf3));
}

TEST_F(QBS2BuilderTest, FailsInsteadOfDroppingCode) {
  builder.beginFunction("main");
  addAddressOf("nowhere");
  EXPECT_THAT(llvm::toString(link()), HasSubstr("Reference to undefined symbol 'nowhere'"));
  addMove(Operand::temporary(3));
  EXPECT_THAT(llvm::toString(link()), HasSubstr("Invalid use of temporary t3"));
}

// What the object has no place for stops the compile, rather than vanish from it.
TEST_F(QBS2BuilderTest, TheStreamerRefusesWhatTheObjectCannotHold) {
  builder.beginFunction("main");
  llvm::MCSymbol* main = mc.Context->getOrCreateSymbol("main");
  EXPECT_DEATH(streamer->emitValueToAlignment(16, 0, 1, 0), "emitValueToAlignment not implemented yet!");
  EXPECT_DEATH(streamer->emitAssignment(main, llvm::MCConstantExpr::create(4, *mc.Context)),
               "emitAssignment not implemented yet!");
  EXPECT_DEATH(streamer->emitWeakReference(mc.Context->getOrCreateSymbol("alias"), main),
               "emitWeakReference not implemented yet!");
}

// Through LLVM's assembler: without a chunk tree the object is the linked code; a failure writes nothing.
TEST_F(QBS2BuilderTest, FinishingWritesTheObjectOrTheFailure) {
  builder.beginFunction("main");
  addAddressOf("main");
  streamer->Finish();
  llvm::cantFail(streamer->takeError());
  ASSERT_EQ(builder.entries().size(), 1u);
  EXPECT_EQ(llvm::ArrayRef<uint8_t>(llvm::arrayRefFromStringRef(bytes)), builder.entries()[0].code);

  bytes.clear();
  streamer.reset(makeStreamer());
  streamer->getBuilder().beginFunction("main");
  addMove(Operand::temporary(3));
  streamer->Finish();
  EXPECT_THAT(llvm::toString(streamer->takeError()), HasSubstr("Invalid use of temporary t3"));
  EXPECT_TRUE(bytes.empty());
}

// A streamer that is reset after one module writes the next as a new streamer does, whatever the first left: its
// sections, symbols, fills, entries or failure.
TEST_F(QBS2BuilderTest, AResetStreamerWritesTheNextModuleAsANewOne) {
  auto writeMain = [&] {
    bytes.clear();
    streamer->getBuilder().beginFunction("main");
    addAddressOf("main");
    streamer->Finish();
    llvm::cantFail(streamer->takeError());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  const std::vector<uint8_t> fresh = writeMain();
  ASSERT_FALSE(fresh.empty());

  for (bool fails : {false, true}) {
    streamer->reset();
    builder.beginData("table", 64);
    builder.addZeros(8);
    builder.beginFunction("other");
    addAddressOf("table");
    builder.beginFunction("main");
    addAddressOf("other");
    if (fails) addMove(Operand::temporary(3));
    // The fills run only with a chunk tree, which these modules have not: they stay behind unless reset.
    QBS2DeferredFills& fills = builder.fills();
    const SymbolId main = builder.symbol("main");
    fills.codeCallbacks.try_emplace(main, [](auto) {});
    fills.dataSectionOffsetCallbacks.try_emplace(main, [](auto) {});
    fills.symbolOffsetCallbacks.try_emplace({main, main}, [](auto) {});
    fills.relocationCallbacks.try_emplace(main, [](auto) {});
    fills.externalRefCallbacks.try_emplace(main, [](auto) {});
    streamer->Finish();
    llvm::Error failure = streamer->takeError();
    EXPECT_EQ(static_cast<bool>(failure), fails);
    llvm::consumeError(std::move(failure));

    streamer->reset();
    EXPECT_EQ(builder.findSymbol("table"), std::nullopt);
    EXPECT_TRUE(fills.codeCallbacks.empty() && fills.dataSectionOffsetCallbacks.empty() &&
                fills.symbolOffsetCallbacks.empty() && fills.relocationCallbacks.empty() &&
                fills.externalRefCallbacks.empty());
    EXPECT_EQ(writeMain(), fresh);
    EXPECT_EQ(builder.symbol("main"), 1u);
    EXPECT_EQ(builder.entries().size(), 1u);
  }
}

TEST_F(QBS2BuilderTest, TheDeferredFillsGetWhatLinkingFound) {
  builder.beginData("table", 64);
  builder.addZeros(8);
  builder.beginFunction("main");
  addAddressOf("callee");
  builder.defineLabel(builder.symbol("resume"));
  addMove(Operand::external(names.insert("outside"), true, 4));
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

  llvm::cantFail(link());
  llvm::cantFail(writer().runFills());
  EXPECT_EQ(codeSize, 144u);  // the jump to main, callee, main, then the table at its alignment
  EXPECT_THAT(dataOffsets, testing::ElementsAre(128));
  EXPECT_EQ(resume, 96u);
  EXPECT_EQ(missing, std::nullopt);
  ASSERT_FALSE(references.empty());
  for (const QBS2ExternalRef& place : references) {
    EXPECT_EQ(place.addend, 4u);
    EXPECT_TRUE(place.high);
    EXPECT_GE(place.offset, 96u);
  }

  // A function that another calls is linked into its caller, and has no entry of its own to fill.
  fills.codeCallbacks.try_emplace(builder.symbol("callee"), [](auto) { FAIL(); });
  EXPECT_THAT(llvm::toString(writer().runFills()), HasSubstr("Function 'callee' is no entry point"));
}

}  // namespace
}  // namespace quor
