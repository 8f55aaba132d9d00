// Control flow, private memory, calls and spills, with threads of one warp going different ways.

#include <gtest/gtest.h>
#include <llvm/Support/FormatVariadic.h>

#include <cstdlib>

#include "compiler/program/intrinsics.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/isa/decoder.h"

namespace llvm::Vestrel {
namespace {

// Runs `@f(i32)` for 0, 1, 2 and so on.
void expectResults(const std::string& Text, function_ref<uint32_t(uint32_t)> Expected) {
  constexpr unsigned ThreadCount = 16;
  Kernel Code(Text);
  ASSERT_EQ(Code.error(), "");
  std::vector<Row> Rows;
  for (unsigned X = 0; X < ThreadCount; ++X) Rows.push_back({ConstantInt::get(Code.function().getReturnType(), X)});
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "") << Code.disassembly();
  for (unsigned X = 0; X < ThreadCount; ++X)
    ASSERT_EQ(Results[X]->getUniqueInteger().getZExtValue(), Expected(X)) << X << "\n" << Code.disassembly();
}

TEST(Programs, NestedLoopsWithBreaks) {
  EXPECT_EQ("", checkAgainstFolder(R"(
    define <3 x float> @f(i32 %n, <3 x float> %v, <2 x half> %h) {
    entry:
      %count = and i32 %n, 7
      br label %outer
    outer:
      %i = phi i32 [0, %entry], [%i1, %latch]
      %sum = phi <3 x float> [%v, %entry], [%sum2, %latch]
      %flag = phi i1 [false, %entry], [%big, %latch]
      br label %inner
    inner:
      %j = phi i32 [0, %outer], [%j1, %more]
      %part = phi <3 x float> [%sum, %outer], [%sum1, %more]
      %x = extractelement <3 x float> %part, i32 1
      %big = fcmp ogt float %x, 20.0
      br i1 %big, label %latch, label %more
    more:
      %turned = shufflevector <3 x float> %part, <3 x float> %v, <3 x i32> <i32 2, i32 0, i32 4>
      %sum1 = fadd <3 x float> %turned, %part
      %j1 = add i32 %j, 1
      %again = icmp ult i32 %j, %i
      br i1 %again, label %inner, label %latch
    latch:
      %sum2 = phi <3 x float> [%part, %inner], [%sum1, %more]
      %i1 = add i32 %i, 1
      %half = extractelement <2 x half> %h, i32 1
      %negative = fcmp ult half %half, 0.0
      %leave = and i1 %flag, %negative
      %done = icmp uge i32 %i, %count
      %stop = or i1 %leave, %done
      br i1 %stop, label %exit, label %outer
    exit:
      ret <3 x float> %sum2
    })"));
}

// Each comparison is branched on with the taken block first and with it last. An ordered comparison of floats cannot
// be turned round, so where block placement makes its branch one to the next block, it becomes a comparison and a
// branch on the result; the negated magnitude shows that its sources keep their modifiers.
TEST(Programs, BranchesOnEveryKindOfComparison) {
  constexpr char Yes[] = "yes:\n%q = udiv i32 1000000, %c\nret i32 %q\n";
  constexpr char No[] = "no:\n%r = srem i32 777777, %c\nret i32 %r\n";
  constexpr char NegatedMagnitude[] = "%magnitude = call float @llvm.fabs.f32(float %a)\n%left = fneg float %magnitude";
  struct Case {
    const char* Type;
    const char* Compare;
    const char* Left = "%a";
    const char* Prelude = "";
  };
  const Case Cases[] = {{"float", "fcmp olt"},
                        {"float", "fcmp ule"},
                        {"float", "fcmp one"},
                        {"float", "fcmp ueq"},
                        {"half", "fcmp oge"},
                        {"i32", "icmp ugt"},
                        {"i32", "icmp sle"},
                        {"i16", "icmp slt"},
                        {"i8", "icmp eq"},
                        {"float", "fcmp olt", "%left", NegatedMagnitude},
                        {"float", "fcmp ole", "%left", NegatedMagnitude},
                        {"float", "fcmp ogt", "%left", NegatedMagnitude},
                        {"float", "fcmp oge", "%left", NegatedMagnitude}};
  for (const Case& Each : Cases) {
    for (bool TakenFirst : {true, false}) {
      EXPECT_EQ("", checkAgainstFolder(formatv(R"(
        define i32 @f({0} %a, {0} %b, i32 %c) {{
          {3}
          %t = {1} {0} {2}, %b
          br i1 %t, label %yes, label %no
        {4}
        {5}
        }
        declare float @llvm.fabs.f32(float))",
                                               Each.Type, Each.Compare, Each.Left, Each.Prelude, TakenFirst ? Yes : No,
                                               TakenFirst ? No : Yes)));
    }
  }
}

TEST(Programs, DenseSwitch) {
  EXPECT_EQ("", checkAgainstFolder(R"(
    define i32 @f(i32 %a, i32 %b) {
      %k = and i32 %a, 7
      switch i32 %k, label %other [i32 0, label %zero  i32 1, label %one  i32 2, label %two  i32 3, label %one  i32 5, label %five]
    zero:
      ret i32 11
    one:
      %m = mul i32 %b, %b
      br label %two
    two:
      %p = phi i32 [%m, %one], [%a, %0]
      %x = xor i32 %p, 85
      ret i32 %x
    five:
      ret i32 -4
    other:
      ret i32 %b
    })"));
}

// A switch on a value that differs between the threads, to more targets than the selector weighs, which it selects
// without branch probabilities.
TEST(Programs, WideDivergentSwitch) {
  constexpr unsigned Cases = 300;
  constexpr unsigned Spread = 19;
  std::string Text =
      formatv("define i32 @f(i32 %x) {{\n  %k = mul i32 %x, {0}\n  switch i32 %k, label %other [\n", Spread);
  std::string Blocks;
  for (unsigned Case = 0; Case < Cases; ++Case) {
    Text += formatv("    i32 {0}, label %case{0}\n", Case);
    Blocks += formatv("case{0}:\n  ret i32 {1}\n", Case, Case * 7 + 3);
  }
  Text += "  ]\n" + Blocks + "other:\n  ret i32 0\n}\n";
  expectResults(Text, [](uint32_t X) { return X * Spread * 7 + 3; });
}

// Lanes named by an index that is not a constant.
TEST(Programs, LanesIndexedAtRunTime) {
  constexpr const char* kPrograms[] = {
      // A phi of constants, beside an index that only its known bits bound.
      R"(
    define i32 @f(i32 %a, i32 %b, <4 x i32> %v) {
      %odd = trunc i32 %a to i1
      br i1 %odd, label %left, label %right
    left:
      br label %join
    right:
      br label %join
    join:
      %i = phi i32 [0, %left], [3, %right]
      %x = extractelement <4 x i32> %v, i32 %i
      %w = insertelement <4 x i32> %v, i32 %b, i32 %i
      %j = and i32 %b, 2
      %y = extractelement <4 x i32> %w, i32 %j
      %r = add i32 %x, %y
      ret i32 %r
    })",
      // An index of two bits names only the first four lanes, whatever the vector's length.
      R"(
    define i32 @f(i32 %a, i32 %b, <8 x i32> %v) {
      %low = trunc i32 %a to i2
      %i = or i2 %low, 1
      %x = extractelement <8 x i32> %v, i2 %i
      %w = insertelement <8 x i32> %v, i32 %b, i2 %i
      %y = extractelement <8 x i32> %w, i32 5
      %z = extractelement <8 x i32> %w, i32 7
      %s = add i32 %x, %y
      %r = add i32 %s, %z
      ret i32 %r
    })",
  };
  for (const char* Program : kPrograms) EXPECT_EQ("", checkAgainstFolder(Program));
}

TEST(Programs, IndexedPrivateAndConstantArrays) {
  expectResults(R"(
    @table = internal addrspace(2) constant [4 x {i8, i32}] [{i8, i32} {i8 1, i32 10}, {i8, i32} {i8 2, i32 20}, {i8, i32} {i8 3, i32 30}, {i8, i32} zeroinitializer]
    declare void @llvm.memset.p0i8.i32(i8*, i8, i32, i1)
    define i32 @f(i32 %x) {
      %array = alloca [40 x i32]
      %bytes = bitcast [40 x i32]* %array to i8*
      call void @llvm.memset.p0i8.i32(i8* align 4 %bytes, i8 1, i32 160, i1 false)
      %k = and i32 %x, 3
      %entry = getelementptr [4 x {i8, i32}], [4 x {i8, i32}] addrspace(2)* @table, i32 0, i32 %k, i32 1
      %value = load i32, i32 addrspace(2)* %entry
      %to = getelementptr [40 x i32], [40 x i32]* %array, i32 0, i32 %x
      store i32 %value, i32* %to
      %from = getelementptr [40 x i32], [40 x i32]* %array, i32 0, i32 %k
      %r = load i32, i32* %from
      ret i32 %r
    })",
                [](uint32_t X) { return X < 3    ? 10 * (X + 1)
                                        : X == 3 ? 0
                                                 : 0x01010101; });
}

// Tables of plain numbers are written as their bytes: each row of three words keeps the padding of its fourth, and
// the halves and bytes lie side by side.
TEST(Programs, ConstantTablesOfNumbersKeepTheirLayout) {
  expectResults(R"(
    @rows = internal addrspace(2) constant [4 x <3 x i32>] [<3 x i32> <i32 1, i32 2, i32 3>, <3 x i32> <i32 4, i32 5, i32 6>, <3 x i32> <i32 7, i32 8, i32 9>, <3 x i32> <i32 10, i32 11, i32 12>]
    @halves = internal addrspace(2) constant [8 x i16] [i16 100, i16 200, i16 300, i16 400, i16 500, i16 600, i16 700, i16 800]
    @bytes = internal addrspace(2) constant [16 x i8] c"ABCDEFGHIJKLMNOP"
    define i32 @f(i32 %x) {
      %k = and i32 %x, 3
      %j = and i32 %x, 7
      %rowEntry = getelementptr [4 x <3 x i32>], [4 x <3 x i32>] addrspace(2)* @rows, i32 0, i32 %k, i32 2
      %row = load i32, i32 addrspace(2)* %rowEntry
      %halfEntry = getelementptr [8 x i16], [8 x i16] addrspace(2)* @halves, i32 0, i32 %j
      %half = load i16, i16 addrspace(2)* %halfEntry
      %byteEntry = getelementptr [16 x i8], [16 x i8] addrspace(2)* @bytes, i32 0, i32 %x
      %byte = load i8, i8 addrspace(2)* %byteEntry
      %wideHalf = zext i16 %half to i32
      %wideByte = zext i8 %byte to i32
      %rowPart = mul i32 %row, 100000
      %halfPart = mul i32 %wideHalf, 100
      %sum = add i32 %rowPart, %halfPart
      %r = add i32 %sum, %wideByte
      ret i32 %r
    })",
                [](uint32_t X) { return (3 * (X % 4) + 3) * 100000 + 100 * (X % 8 + 1) * 100 + ('A' + X); });
}

// A block too long for instruction selection is cut into pieces, after the products that it computes all first have
// moved next to their stores: the code still computes what the block did.
TEST(Programs, ABlockCutIntoPiecesComputesWhatItDid) {
  constexpr unsigned Steps = 6000, Elements = 600, Indexed = 16;
  std::string Text =
      formatv("define i32 @f(i32 %x) {\n  %array = alloca [{0} x i32]\n  %v0 = or i32 %x, 0\n", Elements);
  for (unsigned Step = 1; Step <= Steps; ++Step) {
    Text += formatv("  %s{0} = lshr i32 %v{1}, 3\n  %t{0} = xor i32 %v{1}, %s{0}\n  %v{0} = add i32 %t{0}, 7\n", Step,
                    Step - 1);
  }
  for (unsigned Element = 0; Element < Elements; ++Element) Text += formatv("  %p{0} = mul i32 %x, {0}\n", Element);
  for (unsigned Element = 0; Element < Elements; ++Element) {
    Text += formatv(
        "  %a{0} = getelementptr [{1} x i32], [{1} x i32]* %array, i32 0, i32 {0}\n"
        "  store i32 %p{0}, i32* %a{0}\n",
        Element, Elements);
  }
  Text += formatv(
      "  %k = and i32 %x, {0}\n  %at = getelementptr [{1} x i32], [{1} x i32]* %array, i32 0, i32 %k\n"
      "  %product = load i32, i32* %at\n  %r = add i32 %product, %v{2}\n  ret i32 %r\n}\n",
      Indexed - 1, Elements, Steps);
  expectResults(Text, [](uint32_t X) {
    uint32_t Value = X;
    for (unsigned Step = 0; Step < Steps; ++Step) Value = (Value ^ Value >> 3) + 7;
    return X * (X & (Indexed - 1)) + Value;
  });
}

// Code reads globals from memory by their addresses, whatever they are called: these names are also those of the
// sample-position and the second uniform register in machine code's text.
TEST(Programs, GlobalsNamedAsSpecialValuesAreReadFromMemory) {
  expectResults(R"(
    @sample = internal addrspace(2) constant [2 x i32] [i32 11, i32 22]
    @u1 = addrspace(2) constant [2 x i32] [i32 33, i32 44]
    define i32 @f(i32 %x) {
      %k = and i32 %x, 1
      %first = getelementptr [2 x i32], [2 x i32] addrspace(2)* @sample, i32 0, i32 %k
      %second = getelementptr [2 x i32], [2 x i32] addrspace(2)* @u1, i32 0, i32 %k
      %a = load i32, i32 addrspace(2)* %first
      %b = load i32, i32 addrspace(2)* %second
      %r = add i32 %a, %b
      ret i32 %r
    })",
                [](uint32_t X) { return X % 2 ? 22 + 44 : 11 + 33; });
}

// A word of an address shares a tuple's entry with a constant or with a word of another address, and the clause's
// address is added to it alone: the first pointer is (@table ^ K) ^ (K ^ 4k), the second @table - @other + @other.
TEST(Programs, AddressWordsShareAnEntryWithConstantsAndOtherAddresses) {
  std::string Text = R"(
    @table = addrspace(1) global [2 x i32] [i32 5, i32 7], align 8
    @other = addrspace(1) global i32 6
    define i32 @f(i32 %x) {
      %k = and i32 %x, 1
      %offset = shl i32 %k, 2
      %wide = zext i32 %offset to i64
      %mask = xor i64 %wide, 81985529216486895
      %address = ptrtoint [2 x i32] addrspace(1)* @table to i64
      %hidden = xor i64 %address, 81985529216486895
      %shown = xor i64 %hidden, %mask
      %entry = inttoptr i64 %shown to i32 addrspace(1)*
      %a = load i32, i32 addrspace(1)* %entry
      %second = ptrtoint i32 addrspace(1)* @other to i64
      %low = trunc i64 %address to i32
      %secondLow = trunc i64 %second to i32
      %distance = sub i32 %low, %secondLow
      %far = sext i32 %distance to i64
      %back = add i64 %far, %second
      %first = inttoptr i64 %back to i32 addrspace(1)*
      %b = load i32, i32 addrspace(1)* %first
      %tens = mul i32 %b, 10
      %r = add i32 %a, %tens
      ret i32 %r
    })";
  expectResults(Text, [](uint32_t X) { return X % 2 ? 57 : 55; });

  using quor::gpu::isa::OperandKind;
  quor::CodeGenResult Compiled = Kernel(Text).compile({});
  ASSERT_EQ(Compiled.error, "");
  bool BesideConstant = false, BesideAddress = false;
  // The globals follow the code, so the walk ends where they begin.
  quor::gpu::isa::forEachClause(Compiled.object, [&](const quor::gpu::isa::VestrelClause& Clause, size_t) {
    for (const quor::gpu::isa::VestrelTuple& Tuple : Clause.tuples) {
      for (const quor::gpu::isa::Instruction& Each : Tuple.slots) {
        auto Reads = [&](OperandKind Kind) {
          return count_if(Each.usedSources(), [&](const quor::gpu::isa::Operand& Source) { return Source.is(Kind); });
        };
        BesideConstant |= Reads(OperandKind::Address) == 1 && Reads(OperandKind::Constant) == 1;
        BesideAddress |= Reads(OperandKind::Address) == 2;
      }
    }
  });
  EXPECT_TRUE(BesideConstant);
  EXPECT_TRUE(BesideAddress);
}

// The lines that compute `Count` multiples of %x (%k0 = 2x, %k1 = 3x, ...) and those that add them, one by one, to
// the value of `First`; the last sum is %sum<Count>.
std::pair<std::string, std::string> keepValues(unsigned Count, StringRef First) {
  std::string Kept, Sum = ("%sum0 = " + First + "\n").str();
  for (unsigned Index = 0; Index < Count; ++Index) {
    Kept += formatv("%k{0} = mul i32 %x, {1}\n", Index, Index + 2);
    Sum += formatv("%sum{1} = add i32 %sum{0}, %k{0}\n", Index, Index + 1);
  }
  return {Kept, Sum};
}

// The middle function reads its own frame after its call, and the entry point keeps more values across its calls than
// the registers that a callee may change. The code is verified after each pass: the block that a call returns to
// must know the registers that live into it.
TEST(Programs, CallsKeepTheCallersValues) {
  VerifyingEachPass Verifying;
  ASSERT_TRUE(Verifying.isOn());
  constexpr unsigned KeptCount = 24;
  auto [Kept, Sum] = keepValues(KeptCount, "add i32 %last, %first");
  expectResults(formatv(R"(
    define internal i32 @leaf(i32* %p, <4 x i32> %v) noinline {{
      %a = load i32, i32* %p
      %e = extractelement <4 x i32> %v, i32 3
      %r = mul i32 %a, %e
      ret i32 %r
    }
    define internal i32 @middle(i32 %a, i32 %b) noinline {{
      %cell = alloca i32
      store volatile i32 %a, i32* %cell
      %v = insertelement <4 x i32> zeroinitializer, i32 %b, i32 3
      %p = call i32 @leaf(i32* %cell, <4 x i32> %v)
      %again = load volatile i32, i32* %cell
      %s = add i32 %p, %a
      %r = add i32 %s, %again
      ret i32 %r
    }
    define i32 @f(i32 %x) {{
      {0}
      %first = call i32 @middle(i32 %x, i32 3)
      %odd = trunc i32 %x to i1
      br i1 %odd, label %again, label %done
    again:
      %second = call i32 @middle(i32 %first, i32 %x)
      br label %done
    done:
      %last = phi i32 [%second, %again], [7, %0]
      {1}
      ret i32 %sum{2}
    })",
                        Kept, Sum, KeptCount)
                    .str(),
                [](uint32_t X) {
                  uint32_t First = 5 * X, Kept = X * (KeptCount * (KeptCount + 3) / 2);
                  return First + (X % 2 ? First * X + 2 * First : 7) + Kept;
                });
}

// Each call must give the stack pointer back where it found it, from the frame's size or, for a frame of variable
// size, from the frame pointer; else the frames of later calls creep over the caller's own.
TEST(Programs, CallsGiveTheStackPointerBack) {
  constexpr unsigned CallCount = 16;
  for (const char* CellCount : {"1", "%count"}) {
    SCOPED_TRACE(CellCount);
    expectResults(formatv(R"(
      define internal i32 @g(i32 %a, i32 %b) noinline {{
        %odd = and i32 %b, 1
        %count = add i32 %odd, 1
        %cell = alloca i32, i32 {0}
        store volatile i32 %a, i32* %cell
        %again = load volatile i32, i32* %cell
        %r = add i32 %again, %b
        ret i32 %r
      }
      define i32 @f(i32 %x) {{
      entry:
        %mine = alloca [32 x i32]
        %top = getelementptr [32 x i32], [32 x i32]* %mine, i32 0, i32 31
        store volatile i32 %x, i32* %top
        br label %loop
      loop:
        %i = phi i32 [0, %entry], [%next, %loop]
        %sum = phi i32 [0, %entry], [%more, %loop]
        %r = call i32 @g(i32 %x, i32 %i)
        %more = add i32 %sum, %r
        %next = add i32 %i, 1
        %done = icmp eq i32 %next, {1}
        br i1 %done, label %exit, label %loop
      exit:
        %kept = load volatile i32, i32* %top
        %result = add i32 %more, %kept
        ret i32 %result
      })",
                          CellCount, CallCount)
                      .str(),
                  [](uint32_t X) { return (CallCount + 1) * X + CallCount * (CallCount - 1) / 2; });
  }
}

// A callee saves the registers that it keeps across its own call in tuples of up to four words, not word by word. The
// verifier runs after each pass, and the values come back.
TEST(Programs, CalleesSaveTheirRegistersInTuples) {
  VerifyingEachPass Verifying;
  ASSERT_TRUE(Verifying.isOn());
  constexpr unsigned KeptCount = 12;
  auto [Kept, Sum] = keepValues(KeptCount, "add i32 %x, %r");
  const std::string Text = formatv(R"(
    define internal i32 @leaf(i32 %a) noinline {{
      %r = mul i32 %a, %a
      ret i32 %r
    }
    define internal i32 @keeper(i32 %x) noinline {{
      {0}
      %r = call i32 @leaf(i32 %x)
      {1}
      ret i32 %sum{2}
    }
    define i32 @f(i32 %x) {{
      %r = call i32 @keeper(i32 %x)
      ret i32 %r
    })",
                                   Kept, Sum, KeptCount);
  expectResults(Text, [](uint32_t X) { return X + X * X + X * (KeptCount * (KeptCount + 3) / 2); });
  Kernel Code(Text);
  Code.run(Code.makeRows(1));
  ASSERT_EQ(Code.error(), "");
  std::string Machine = Code.disassembly();
  for (const char* Wide : {"STORE_I128.tl", "LOAD_I128.tl"})
    EXPECT_NE(Machine.find(Wide), std::string::npos) << Machine;
}

// A store to one private array need not wait for an earlier one to another: the waits move, and the results stay.
TEST(Programs, AccessesThatCannotAliasNeedNotWait) {
  const std::string Text = R"(
    define i32 @f(i32 %x) {
      %a = alloca [4 x i32]
      %b = alloca [4 x i32]
      %i = and i32 %x, 3
      %j = xor i32 %i, 1
      %pa = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %i
      %pb = getelementptr [4 x i32], [4 x i32]* %b, i32 0, i32 %j
      %qa = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %j
      %qb = getelementptr [4 x i32], [4 x i32]* %b, i32 0, i32 %i
      store i32 %x, i32* %pa
      store i32 7, i32* %qa
      store volatile i32 %i, i32* %pb
      store i32 5, i32* %qb
      %va = load i32, i32* %pa
      %vb = load volatile i32, i32* %pb
      %r = add i32 %va, %vb
      ret i32 %r
    })";
  auto compile = [&] {
    expectResults(Text, [](uint32_t X) { return X + (X & 3); });
    Kernel Code(Text);
    EXPECT_EQ(Code.run({{ConstantInt::get(Code.function().getReturnType(), 0)}}).size(), 1u);
    return Code.disassembly();
  };
  std::string WithAnalysis = compile();
  Options::ClauseDepLocalAnalysis = false;
  std::string Without = compile();
  Options::ClauseDepLocalAnalysis = true;
  EXPECT_NE(WithAnalysis, Without);
}

// A store reads the register that it stores after its clause has gone on. When a later clause overwrites that
// register, a clause between them waits until every message has read its staging registers. The code runs straight
// through, so the clauses run in the order in which they are laid out.
TEST(Programs, OverwritesAStagedRegisterOnlyAfterItsMessageReadIt) {
  const std::string Text = R"(
    define i32 @f(i32 %x) {
      %a = alloca [4 x i32]
      %i = and i32 %x, 3
      %p = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %i
      store volatile i32 %x, i32* %p
      %y = mul i32 %x, %x
      %z = add i32 %y, 7
      store volatile i32 %z, i32* %p
      %v = load volatile i32, i32* %p
      %r = add i32 %v, %z
      ret i32 %r
    })";
  expectResults(Text, [](uint32_t X) { return 2 * (X * X + 7); });
  quor::CodeGenResult Compiled = Kernel(Text).compile({});
  ASSERT_EQ(Compiled.error, "");
  uint64_t Staged = 0;  // read by messages that may still be under way
  uint64_t EverStaged = 0;
  bool Reused = false;
  std::optional<quor::gpu::isa::ClauseFault> Fault =
      quor::gpu::isa::forEachClause(Compiled.object, [&](const quor::gpu::isa::VestrelClause& Clause, size_t Offset) {
        uint64_t Written = 0;
        for (const quor::gpu::isa::VestrelTuple& Tuple : Clause.tuples)
          for (const quor::gpu::isa::Instruction& Each : Tuple.slots) Written |= Each.registersWritten();
        EXPECT_EQ(Written & Staged, 0u) << "clause at " << Offset;
        Reused |= (Written & EverStaged) != 0;
        const quor::gpu::isa::Instruction* Message = Clause.findClauseMessage();
        if (Message) Staged |= Message->stagingRegistersRead();
        EverStaged |= Staged;
        if (Clause.header.get(quor::gpu::isa::ClauseHeader::kStagingBarrier)) Staged = 0;
      });
  ASSERT_FALSE(Fault) << Fault->error;
  EXPECT_TRUE(Reused) << "no clause overwrites a staged register";
}

TEST(Programs, SpillsWhatTheRegistersCannotHold) {
  constexpr unsigned VectorCount = 24;
  std::string Phis, Steps, Sum;
  for (unsigned Index = 0; Index < VectorCount; ++Index) {
    Phis += formatv("%v{0} = phi <4 x i32> [<i32 {0}, i32 1, i32 2, i32 3>, %entry], [%w{0}, %loop]\n", Index);
    Steps += formatv("%m{0} = mul <4 x i32> %v{0}, %a\n%w{0} = xor <4 x i32> %m{0}, %v{1}\n", Index,
                     (Index + 5) % VectorCount);
    Sum += formatv("%s{1} = add <4 x i32> %s{0}, %w{0}\n", Index, Index + 1);
  }
  EXPECT_EQ("", checkAgainstFolder(formatv(R"(
    define <4 x i32> @f(<4 x i32> %a, i32 %n) {{
    entry:
      %count = and i32 %n, 3
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      {0}{1}
      %next = add i32 %i, 1
      %again = icmp ult i32 %i, %count
      br i1 %again, label %loop, label %exit
    exit:
      %s0 = add <4 x i32> %a, %a
      {2}
      ret <4 x i32> %s{3}
    })",
                                           Phis, Steps, Sum, VectorCount)));
}

// Booleans reach the code and come back one bit a lane, as memory holds them.
TEST(Programs, BooleanArgumentsAndResults) {
  const char* const Texts[] = {R"(
    define i1 @f(i32 %a) {
      %r = trunc i32 %a to i1
      ret i1 %r
    })",
                               R"(
    define <2 x i1> @f(<2 x i32> %v, i1 %b) {
      %narrow = trunc <2 x i32> %v to <2 x i1>
      %r = insertelement <2 x i1> %narrow, i1 %b, i32 0
      ret <2 x i1> %r
    })",
                               R"(
    define i1 @f(<2 x i32> %v, i32 %i) {
      %narrow = trunc <2 x i32> %v to <2 x i1>
      %lane = and i32 %i, 1
      %r = extractelement <2 x i1> %narrow, i32 %lane
      ret i1 %r
    })",
                               R"(
    define <4 x i1> @f(<4 x i1> %a, <4 x i1> %b) {
      %r = xor <4 x i1> %a, %b
      ret <4 x i1> %r
    })"};
  for (const char* Text : Texts) EXPECT_EQ(checkAgainstFolder(Text), "");
}

// Values narrower than a register go to and from calls widened to a word, as their attributes ask, and each side
// narrows them back: a sign-extended byte, a zero-extended half-word, a byte of no extension and a half.
TEST(Programs, NarrowValuesCrossCalls) {
  expectResults(R"(
    define internal signext i8 @bytes(i8 signext %x) noinline {
      %r = mul i8 %x, 37
      ret i8 %r
    }
    define internal zeroext i16 @halfWords(i16 zeroext %x) noinline {
      %r = mul i16 %x, 1001
      ret i16 %r
    }
    define internal i8 @plainBytes(i8 %x) noinline {
      %r = add i8 %x, 200
      ret i8 %r
    }
    define internal half @halves(half %x) noinline {
      %r = fmul half %x, 0xH3800
      ret half %r
    }
    define i32 @f(i32 %x) {
      %x8 = trunc i32 %x to i8
      %x16 = trunc i32 %x to i16
      %spread = mul i16 %x16, 4321
      %a = call signext i8 @bytes(i8 signext %x8)
      %b = call zeroext i16 @halfWords(i16 zeroext %spread)
      %c = call i8 @plainBytes(i8 %x8)
      %h = uitofp i32 %x to half
      %d = call half @halves(half %h)
      %wa = sext i8 %a to i32
      %wb = zext i16 %b to i32
      %wc = sext i8 %c to i32
      %wd = fptoui half %d to i32
      %s1 = mul i32 %wb, 3
      %s2 = mul i32 %wc, 5
      %s3 = mul i32 %wd, 7
      %t1 = add i32 %wa, %s1
      %t2 = add i32 %t1, %s2
      %r = add i32 %t2, %s3
      ret i32 %r
    })",
                [](uint32_t X) {
                  auto Bytes = int32_t(int8_t(uint8_t(X * 37)));
                  uint32_t HalfWords = uint16_t(uint16_t(X * 4321) * 1001);
                  auto PlainBytes = int32_t(int8_t(uint8_t(X + 200)));
                  return uint32_t(Bytes) + HalfWords * 3 + uint32_t(PlainBytes) * 5 + X / 2 * 7;
                });
}

// An allocation of a size known only when the code runs comes from the stack, raised above what the frame holds.
// Hand-written IR may declare a lane-wise intrinsic without its attributes; its calls then carry a chain that the
// value does not need.
TEST(Programs, LaneWiseIntrinsicsDeclaredWithoutAttributes) {
  expectResults(formatv(R"(declare i32 @llvm.vestrel.{0}.i32(i32)
declare <2 x i32> @llvm.vestrel.{0}.v2i32(<2 x i32>)
define i32 @f(i32 %x) {
  %n = sub i32 3, %x
  %a = call i32 @llvm.vestrel.{0}.i32(i32 %n)
  %m = sub i32 5, %x
  %v0 = insertelement <2 x i32> undef, i32 %n, i32 0
  %v = insertelement <2 x i32> %v0, i32 %m, i32 1
  %w = call <2 x i32> @llvm.vestrel.{0}.v2i32(<2 x i32> %v)
  %w1 = extractelement <2 x i32> %w, i32 1
  %r = mul i32 %a, %w1
  ret i32 %r
}
)",
                        unsigned(quor::VestrelIntrinsic::Abs))
                    .str(),
                [](uint32_t X) { return uint32_t(std::abs(3 - int32_t(X)) * std::abs(5 - int32_t(X))); });
}

TEST(Programs, AllocationsOfRunTimeSize) {
  expectResults(R"(
    define i32 @f(i32 %x) {
      %count = and i32 %x, 7
      %size = add i32 %count, 1
      %cells = alloca i32, i32 %size
      %last = getelementptr i32, i32* %cells, i32 %count
      store volatile i32 %x, i32* %cells
      store volatile i32 %size, i32* %last
      %first = load volatile i32, i32* %cells
      %end = load volatile i32, i32* %last
      %r = mul i32 %first, %end
      ret i32 %r
    })",
                [](uint32_t X) { return X & 7 ? X * ((X & 7) + 1) : 1; });
}

}  // namespace
}  // namespace llvm::Vestrel
