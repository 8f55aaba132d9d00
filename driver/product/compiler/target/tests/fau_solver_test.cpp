// The FAU solver finds a slot for two uniform words, and places them only when the request is committed.

#include <gtest/gtest.h>
#include <llvm/IR/IRBuilder.h>

#include "compiler/program/symbols.h"
#include "compiler/target/machine/fau_solver.h"

namespace llvm::Vestrel {
namespace {

class FAUSolverTest : public testing::Test {
 protected:
  // A vertex shader whose uniform `u` fills slots 0 and 1.
  FAUSolverTest() : M("m", Context) {
    quor::LinearMemoryPool& Pool = quor::getMetadataPool(M);
    quor::createModulePayload(M).cver = Pool.create<quor::cmpbe_chunk_CVER>();
    Uniform = quor::QuorSymbolBuilder::begin(M).setName("u").current();
    Pool.assign(Uniform->rloc, Uniform->nof_rloc, {quor::cmpbe_chunk_RLOC{0, 0, 0, 2 * FauSlotBytes}});
    F = Function::Create(FunctionType::get(Type::getVoidTy(Context), false), GlobalValue::ExternalLinkage, "__entry",
                         M);
    IRBuilder<>(BasicBlock::Create(Context, "entry", F)).CreateRetVoid();
  }

  static MachineOperand word(unsigned Byte) { return FauWord::atByte(Byte).toOperand(); }
  static std::array<unsigned, 2> bytesOf(const std::array<FauWord, 2>& Places) {
    return {Places[0].byteOffset(), Places[1].byteOffset()};
  }

  quor::QuorContext Context;
  Module M;
  quor::SymbolRef Uniform;
  Function* F = nullptr;
};

TEST_F(FAUSolverTest, AFreeSlotIsTakenOnlyWhenTheRequestIsCommitted) {
  QuorFAUSolver Solver;
  ASSERT_TRUE(Solver.initForModule(*F));

  // Words 0 and 2 of the uniform lie in two slots; the first free slot, 2, is to hold them.
  std::optional<QuorFAUSolver::FAURequest> First = Solver.solveConflict(word(0), word(8));
  ASSERT_TRUE(First);
  EXPECT_EQ(bytesOf(First->places()), (std::array<unsigned, 2>{16, 20}));
  EXPECT_EQ(First->Pieces.size(), 2u);
  std::optional<QuorFAUSolver::FAURequest> Again = Solver.solveConflict(word(0), word(8));
  ASSERT_TRUE(Again);
  EXPECT_EQ(bytesOf(Again->places()), bytesOf(First->places()));

  Solver.commitRequest(*First);
  std::optional<QuorFAUSolver::FAURequest> Placed = Solver.solveConflict(word(0), word(8));
  ASSERT_TRUE(Placed);
  EXPECT_EQ(bytesOf(Placed->places()), (std::array<unsigned, 2>{16, 20}));
  EXPECT_TRUE(Placed->Pieces.empty());
  // The pair in the other order is read as it lies.
  std::optional<QuorFAUSolver::FAURequest> Reversed = Solver.solveConflict(word(8), word(0));
  ASSERT_TRUE(Reversed);
  EXPECT_EQ(bytesOf(Reversed->places()), (std::array<unsigned, 2>{20, 16}));
  EXPECT_TRUE(Reversed->Pieces.empty());

  // Other words take the next free slot.
  std::optional<QuorFAUSolver::FAURequest> Next = Solver.solveConflict(word(4), word(12));
  ASSERT_TRUE(Next);
  EXPECT_EQ(bytesOf(Next->places()), (std::array<unsigned, 2>{24, 28}));
}

// A slot holds a pair in one order only; words that lie in it the other way round are copied into a free slot, in
// order, whichever operand comes first.
TEST_F(FAUSolverTest, APairLyingInReverseIsNotReused) {
  quor::LinearMemoryPool& Pool = quor::getMetadataPool(M);
  Pool.append(Uniform->rloc, Uniform->nof_rloc, {0, 2 * FauSlotBytes, 2 * FauWordBytes, FauWordBytes});
  Pool.append(Uniform->rloc, Uniform->nof_rloc, {0, 2 * FauSlotBytes + FauWordBytes, 0, FauWordBytes});
  QuorFAUSolver Solver;
  ASSERT_TRUE(Solver.initForModule(*F));

  for (auto [First, Second, Places] : {std::tuple{0u, 8u, std::array<unsigned, 2>{24, 28}}, {8u, 0u, {28, 24}}}) {
    std::optional<QuorFAUSolver::FAURequest> Request = Solver.solveConflict(word(First), word(Second));
    ASSERT_TRUE(Request);
    EXPECT_EQ(bytesOf(Request->places()), Places);
    ASSERT_EQ(Request->Pieces.size(), 2u);
    EXPECT_EQ(Request->Pieces[0].first, 24u);
    EXPECT_EQ(Request->Pieces[0].second[0].Offset, 0u);
    EXPECT_EQ(Request->Pieces[1].second[0].Offset, 2 * FauWordBytes);
  }
}

// A uniform word and a constant share a slot with the word first; the slot is found again once committed.
TEST_F(FAUSolverTest, AConstantLiesAfterTheWordItJoins) {
  QuorFAUSolver Solver;
  ASSERT_TRUE(Solver.initForModule(*F));
  constexpr uint32_t Value = 0x3f800000;
  std::optional<QuorFAUSolver::FAURequest> Request = Solver.solveConflictWithConstant(word(12), Value);
  ASSERT_TRUE(Request);
  EXPECT_EQ(bytesOf(Request->places()), (std::array<unsigned, 2>{16, 20}));
  ASSERT_EQ(Request->Pieces.size(), 2u);
  EXPECT_EQ(Request->Pieces[0].second[0].From, QuorFAUSolver::Content::Uniform);
  EXPECT_EQ(Request->Pieces[1].second[3].From, QuorFAUSolver::Content::Constant);
  EXPECT_EQ(Request->Pieces[1].second[3].Offset, Value >> 24);

  Solver.commitRequest(*Request);
  std::optional<QuorFAUSolver::FAURequest> Again = Solver.solveConflictWithConstant(word(12), Value);
  ASSERT_TRUE(Again);
  EXPECT_EQ(bytesOf(Again->places()), (std::array<unsigned, 2>{16, 20}));
  EXPECT_TRUE(Again->Pieces.empty());
}

// The places of a range's bytes: their own, and every other place that holds the same bytes, joined into runs.
TEST_F(FAUSolverTest, CopiesOfARangeAreFoundWhereverItsBytesLie) {
  quor::LinearMemoryPool& Pool = quor::getMetadataPool(M);
  // Bytes 4 to 11 of `u` again at 24, and a pilot output of eight bytes at 32 whose second half is also at 48.
  Pool.append(Uniform->rloc, Uniform->nof_rloc, {0, 3 * FauSlotBytes, FauWordBytes, FauSlotBytes});
  quor::cmpbe_chunk_MOMD& Data = quor::getOrCreateModuleData(M);
  Pool.append(Data.ploc, Data.nof_ploc, {4 * FauSlotBytes, FauSlotBytes, 0});
  Pool.append(Data.ploc, Data.nof_ploc, {6 * FauSlotBytes, FauWordBytes, FauWordBytes});
  QuorFAUSolver Solver;
  Solver.initBytes(M, QuorFAUSolver::SlotCount);

  using Runs = std::vector<QuorFAUSolver::CopyRun>;
  struct Case {
    unsigned Start, Length;
    Runs Expected;
  };
  for (const Case& Row : {
           Case{4, 8, {{4, 4, 8}, {4, 24, 8}}},
           Case{0, 8, {{0, 0, 8}, {4, 24, 4}}},
           Case{32, 8, {{32, 32, 8}, {36, 48, 4}}},
           Case{36, 2, {{36, 36, 2}, {36, 48, 2}}},
           Case{56, 8, {}},
       }) {
    SmallVector<QuorFAUSolver::CopyRun, 4> Found = {{1, 2, 3}};
    Solver.findCopies(Row.Start, Row.Length, Found);
    Runs Expected = {{1, 2, 3}};
    Expected.insert(Expected.end(), Row.Expected.begin(), Row.Expected.end());
    EXPECT_EQ(Runs(Found.begin(), Found.end()), Expected) << "bytes " << Row.Start << " to " << Row.Start + Row.Length;
  }
}

TEST_F(FAUSolverTest, WriteBackRecordsTheCopiesInTheUniformsLocations) {
  QuorFAUSolver Solver;
  ASSERT_TRUE(Solver.initForModule(*F));
  Solver.commitRequest(*Solver.solveConflict(word(0), word(8)));
  Solver.writeBack();

  ArrayRef<quor::cmpbe_chunk_RLOC> Locations(Uniform->rloc, Uniform->nof_rloc);
  ASSERT_EQ(Locations.size(), 3u);
  EXPECT_EQ(Locations[1].reg_offset, 16u);
  EXPECT_EQ(Locations[1].uni_offset, 0u);
  EXPECT_EQ(Locations[1].size, FauWordBytes);
  EXPECT_EQ(Locations[2].reg_offset, 20u);
  EXPECT_EQ(Locations[2].uni_offset, 8u);
  EXPECT_EQ(quor::getFAUSlotCount(M), 3u);
}

}  // namespace
}  // namespace llvm::Vestrel
