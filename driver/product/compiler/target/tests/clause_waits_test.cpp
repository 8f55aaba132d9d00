// The waits that the compiler puts between clauses are the ones that the code needs. The simulator, which checks the
// clause rules, runs the compiled code as it is; with any one of the waits below taken out of it, it faults and names
// the clause that went on too early.

#include <gtest/gtest.h>
#include <llvm/Support/FormatVariadic.h>

#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/isa/decoder.h"
#include "gpu/isa/encoder.h"

namespace llvm::Vestrel {
namespace {

namespace ISA = quor::gpu::isa;
using ISA::ClauseHeader;

struct PlacedClause {
  size_t Offset;
  ISA::VestrelClause Clause;
};

std::vector<PlacedClause> clausesOf(const std::vector<uint8_t>& Code) {
  std::vector<PlacedClause> Clauses;
  std::optional<ISA::ClauseFault> Fault =
      ISA::forEachClause(Code, [&](const ISA::VestrelClause& Clause, size_t Offset) {
        Clauses.push_back({Offset, Clause});
      });
  EXPECT_FALSE(Fault) << Fault->error;
  return Clauses;
}

// The first clause, from `From` on, that waits for `Slot`.
const PlacedClause* findWait(const std::vector<PlacedClause>& Clauses, size_t From, unsigned Slot) {
  for (size_t Index = From; Index < Clauses.size(); ++Index) {
    if (Clauses[Index].Clause.header.get(ClauseHeader::kWaitMask) >> Slot & 1) return &Clauses[Index];
  }
  return nullptr;
}

// Takes `Slot` out of the waits of the clause: the bits that differ between its encodings with and without it.
void dropWait(std::vector<uint8_t>& Code, const PlacedClause& At, unsigned Slot) {
  ISA::VestrelClause Without = At.Clause;
  Without.header.set(ClauseHeader::kWaitMask, Without.header.get(ClauseHeader::kWaitMask) & ~(1u << Slot));
  ISA::EncodedClause With = ISA::encodeClause(At.Clause, ISA::kDefaultFeatures);
  ISA::EncodedClause Dropped = ISA::encodeClause(Without, ISA::kDefaultFeatures);
  ASSERT_EQ(With.error, "");
  ASSERT_EQ(With.bytes.size(), Dropped.bytes.size());
  for (size_t Byte = 0; Byte < With.bytes.size(); ++Byte)
    Code[At.Offset + Byte] ^= With.bytes[Byte] ^ Dropped.bytes[Byte];
}

// A store to private memory, a load of what it stored, and a use of what the load gave.
constexpr const char* StoreLoadUse = R"(
    define i32 @f(i32 %x) {
      %a = alloca [4 x i32]
      %i = and i32 %x, 3
      %p = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %i
      store volatile i32 %x, i32* %p
      %v = load volatile i32, i32* %p
      %r = mul i32 %v, %v
      ret i32 %r
    })";

// A load at the end of a loop's body whose result the next round reads at its top: what is under way goes round the
// back edge to a clause above the load, and only there, as the load after the loop does not wait for the one in it.
// The round before the last loads the argument. The load in the loop comes after the kernel's load of its argument.
constexpr const char* LoadReadNextRound = R"(
    define i32 @f(i32 %x) {
    entry:
      %a = alloca [4 x i32]
      %p0 = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 0
      %p1 = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 1
      %p2 = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 2
      %p3 = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 3
      store volatile i32 %x, i32* %p0
      store volatile i32 1, i32* %p1
      store volatile i32 2, i32* %p2
      store volatile i32 3, i32* %p3
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      %v = phi i32 [5, %entry], [%w, %loop]
      %sum = phi i32 [0, %entry], [%more, %loop]
      %t = mul i32 %v, %v
      %more = add i32 %sum, %t
      %next = add i32 %i, 1
      %k = and i32 %next, 3
      %p = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %k
      %w = load volatile i32, i32* %p
      %again = icmp ult i32 %next, 6
      br i1 %again, label %loop, label %exit
    exit:
      %e = load volatile i32, i32* %p1
      %r = add i32 %more, %e
      ret i32 %r
    })";

std::vector<Row> firstNumbers(const Kernel& Code, unsigned Count) {
  std::vector<Row> Rows;
  for (unsigned X = 0; X < Count; ++X) Rows.push_back({ConstantInt::get(Code.function().getReturnType(), X)});
  return Rows;
}

bool givesStagedResult(const ISA::Instruction& Message) { return Message.record().result == ISA::ResultKind::Staging; }
bool readsStaged(const ISA::Instruction& Message) { return Message.record().readsStaging(); }

TEST(ClauseWaits, EachWaitForAMessageIsNeeded) {
  constexpr unsigned ThreadCount = 8;
  struct Case {
    const char* what;
    const char* program;
    uint32_t (*expected)(uint32_t);
    bool (*isProducer)(const ISA::Instruction& Message);
    unsigned producer;  // how many such messages come before it
    const char* fault;
  };
  const auto square = [](uint32_t X) { return X * X; };
  const Case Cases[] = {
      {"the load's result", StoreLoadUse, square, givesStagedResult, 0,
       "without a wait for the message of the clause at"},
      {"the store before the load", StoreLoadUse, square, readsStaged, 0,
       "uses memory without a wait for the message of the clause at"},
      {"the result of the load of the round before", LoadReadNextRound,
       [](uint32_t X) { return 25 + 1 + 4 + 9 + X * X + 1 + 1; }, givesStagedResult, 1,
       "without a wait for the message of the clause at"},
  };
  for (const Case& Each : Cases) {
    Kernel Intact(Each.program);
    std::vector<Constant*> Results = Intact.run(firstNumbers(Intact, ThreadCount));
    ASSERT_EQ(Intact.error(), "") << Each.what << "\n" << Intact.disassembly();
    for (unsigned X = 0; X < ThreadCount; ++X)
      EXPECT_EQ(Results[X]->getUniqueInteger().getZExtValue(), Each.expected(X)) << Each.what;

    Kernel Damaged(Each.program);
    bool Dropped = false;
    Damaged.editCode([&](std::vector<uint8_t>& Code) {
      std::vector<PlacedClause> Clauses = clausesOf(Code);
      std::optional<size_t> Producer;
      for (size_t Index = 0, Seen = 0; Index < Clauses.size() && !Producer; ++Index) {
        const ISA::Instruction* Message = Clauses[Index].Clause.findClauseMessage();
        if (Message && Each.isProducer(*Message) && Seen++ == Each.producer) Producer = Index;
      }
      ASSERT_TRUE(Producer) << Each.what;
      const unsigned Slot = Clauses[*Producer].Clause.header.get(ClauseHeader::kDependencySlot);
      const PlacedClause* Wait = findWait(Clauses, *Producer, Slot);
      ASSERT_NE(Wait, nullptr) << Each.what;
      dropWait(Code, *Wait, Slot);
      Dropped = true;
    });
    Damaged.run(firstNumbers(Damaged, ThreadCount));
    EXPECT_TRUE(Dropped) << Each.what;
    EXPECT_NE(Damaged.error().find(Each.fault), std::string::npos) << Each.what << ": " << Damaged.error() << "\n"
                                                                   << Damaged.disassembly();
  }
}

// Seven loads are outstanding where the two sides of a divergent branch meet, six from one side and one from the
// other; the join starts with a load of its own, so that it waits for them and the sides do not. The warp runs one
// side after the other, so a wait in the branch's clause, which runs before both, would not keep the two sides'
// loads on one slot apart: one of them waits at once instead.
TEST(ClauseWaits, MessagesOfBothSidesOfABranchKeepTheirSlots) {
  constexpr unsigned Count = 6;
  std::string Stores, Loads, Phis, Products;
  for (unsigned Index = 0; Index <= Count + 1; ++Index) {
    Stores += formatv(
        "%p{0} = getelementptr [8 x i32], [8 x i32]* %a, i32 0, i32 {0}\n"
        "store volatile i32 {1}, i32* %p{0}\n",
        Index, Index == 0 ? "%x" : std::to_string(Index));
  }
  for (unsigned Index = 0; Index < Count; ++Index) {
    Loads += formatv("%v{0} = load volatile i32, i32* %p{0}\n", Index);
    Phis += formatv("%a{0} = phi i32 [%v{0}, %then], [{1}, %else]\n", Index, Index == 0 ? "%w" : "%x");
    Products += formatv("%s{1} = {2} i32 %s{0}, %a{0}\n", Index, Index + 1, Index % 2 ? "add" : "mul");
  }
  const std::string Text = formatv(R"(
    define i32 @f(i32 %x) {{
    entry:
      %a = alloca [8 x i32]
      {0}
      %odd = and i32 %x, 1
      %c = icmp eq i32 %odd, 0
      br i1 %c, label %then, label %else
    then:
      {1}
      br label %join
    else:
      %w = load volatile i32, i32* %p6
      br label %join
    join:
      {2}
      %s0 = load volatile i32, i32* %p7
      {3}
      ret i32 %s6
    })",
                                   Stores, Loads, Phis, Products);
  expectResultsOfOneWarp(Text, [](uint32_t X) {
    if (X % 2 == 0) return ((7 * X + 1) * 2 + 3) * 4 + 5;
    return ((7 * 6 + X) * X + X) * X + X;
  });
}

}  // namespace
}  // namespace llvm::Vestrel
