// Random programs go through the whole pipeline, and must compute what LLVM's constant folder says that they do.
// QUOR_PROGRAM_SEEDS="first count" runs other programs than the usual ones.

#include <gtest/gtest.h>
#include <llvm/ADT/ScopeExit.h>
#include <llvm/IR/Dominators.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Program.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

#include <random>

#include "compiler/program/vector_lanes.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"

namespace llvm::Vestrel {
namespace {

using quor::getLaneCount;
using quor::withLanes;

// Assigns random expressions to variables of many types, in nested branches, switches and loops, and returns their
// hash.
class ProgramGenerator {
 public:
  // The seed is the sole source of choices, and mt19937 gives a fixed sequence for it, so a
  // failing program can be made again from its seed number.
  explicit ProgramGenerator(unsigned Seed) : Random(Seed) {}

  // Fills the variables from the arguments, emits nested statements, hashes the final values and
  // returns the module as text. Call it once per generator: the module keeps the function, and
  // Variables still lists the allocas that promotion has erased.
  std::string generate() {
    constexpr unsigned VariableCount = 10;
    Type* Word = B.getInt32Ty();
    F = Function::Create(
        FunctionType::get(Word, {Word, Word, withLanes(B.getFloatTy(), 4), withLanes(B.getHalfTy(), 4)}, false),
        GlobalValue::ExternalLinkage, "f", M);
    B.SetInsertPoint(addBlock());
    for (unsigned I = 0; I < VariableCount; ++I) {
      Variables.push_back(B.CreateAlloca(pickType()));
      // Every variable is stored to before any statement can read it; otherwise promotion would
      // turn an early read into undef.
      B.CreateStore(convert(F->getArg(below(F->arg_size())), Variables.back()->getAllocatedType()), Variables.back());
    }
    emitStatements(/*Depth=*/3);

    // Folds lane after lane into hash * 31 + lane, wrapping at 32 bits. Two lanes 2 and 3 give (0
    // * 31 + 2) * 31 + 3 = 65, so the order of the lanes matters as well as their values.
    Value* Hash = B.getInt32(0);
    for (AllocaInst* Variable : Variables) {
      // Floating-point variables enter the hash as integers scaled by 16, through convert, so
      // differences below a sixteenth can vanish here.
      Value* Words = convert(read(Variable), Variable->getAllocatedType()->getWithNewType(Word));
      for (unsigned Lane = 0; Lane < getLaneCount(Words->getType()); ++Lane)
        Hash = B.CreateAdd(B.CreateMul(Hash, B.getInt32(31)), quor::extractVectorLane(B, Words, Lane));
    }
    B.CreateRet(Hash);

    // The tree is built once the last block exists, since promotion needs it to match the final
    // control flow. The variables qualify because they are only loaded and stored whole. The
    // printed program then has phis where the branches and loops merge their values.
    DominatorTree Tree(*F);
    PromoteMemToReg(Variables, Tree);
    std::string Text;
    raw_string_ostream(Text) << M;
    return Text;
  }

 private:
  // Limit has to be positive; the result runs from 0 to Limit - 1.
  unsigned below(unsigned Limit) { return Random() % Limit; }
  template <typename T>
  T pick(std::initializer_list<T> Choices) {
    return Choices.begin()[below(Choices.size())];
  }
  Type* pickType() {
    // Repeated choices act as weights: a 32-bit integer comes up twice in five, and so does a
    // single lane.
    return withLanes(pick<Type*>({B.getInt32Ty(), B.getInt32Ty(), B.getFloatTy(), B.getHalfTy(), B.getInt16Ty()}),
                     pick({1, 1, 2, 3, 4}));
  }
  BasicBlock* addBlock() { return BasicBlock::Create(Context, "", F); }
  Value* read(AllocaInst* Variable) { return B.CreateLoad(Variable->getAllocatedType(), Variable); }

  // Adapts the lane count first and the element type second. Each path avoids results that LLVM
  // leaves undefined, because a poisoned value could make the whole hash meaningless.
  Value* convert(Value* V, Type* To) {
    // Bounds the values turned into integers: below 1000, the later scaling by 16 stays under
    // 16000, which fits a signed 16-bit integer and a half.
    constexpr double Convertible = 1000;
    // Vectors that already have the right count are still shuffled half of the time. Mask entries
    // stay below Have, so they pick lanes of V itself: going from two lanes to three may use {1,
    // 0, 1}.
    if (unsigned Have = getLaneCount(V->getType()), Want = getLaneCount(To); Have != Want || (Have > 1 && below(2))) {
      SmallVector<int, 4> Mask(Want);
      std::generate(Mask.begin(), Mask.end(), [&] { return below(Have); });
      V = Have == 1   ? B.CreateVectorSplat(Want, V)
          : Want == 1 ? B.CreateExtractElement(V, Mask[0])
                      : B.CreateShuffleVector(V, Mask);
    }
    Type* From = V->getType();
    // Integers becoming floats keep just their top 8 bits, a range of -128 to 127 that even a half
    // holds exactly. The word 0x12345678 is shifted right by 24 and becomes 18.0.
    if (From->isIntOrIntVectorTy())
      return To->isIntOrIntVectorTy() ? B.CreateIntCast(V, To, below(2))
                                      : B.CreateSIToFP(B.CreateAShr(V, From->getScalarSizeInBits() - 8), To);
    if (To->isFPOrFPVectorTy()) return B.CreateFPCast(V, To);
    // An ordered comparison is false for NaN, so NaN is replaced by 1 along with infinities and
    // large values.
    Value* Fits = B.CreateFCmpOLT(B.CreateUnaryIntrinsic(Intrinsic::fabs, V), ConstantFP::get(From, Convertible));
    // Scaling keeps four fractional bits: 3.25 becomes 52, and a replaced value becomes 16.
    return B.CreateFPToSI(B.CreateFMul(B.CreateSelect(Fits, V, ConstantFP::get(From, 1)), ConstantFP::get(From, 16)),
                          To);
  }

  Value* emitCondition(unsigned Lanes, unsigned Depth) {
    if (Depth > 0 && below(4) == 0) {
      // Emitted in a statement of its own so that its instructions precede those of the second
      // operand; as two arguments of one call, they could come in either order.
      Value* First = emitCondition(Lanes, Depth - 1);
      return B.CreateBinOp(pick({Instruction::And, Instruction::Or, Instruction::Xor}), First,
                           emitCondition(Lanes, Depth - 1));
    }
    Type* Ty = withLanes(pickType()->getScalarType(), Lanes);
    // Integers draw from all predicates between EQ and SLE. For floats the draw starts at OEQ and
    // ends at UNE, which leaves out the two predicates that ignore their operands, always false
    // and always true.
    unsigned Predicate = Ty->isIntOrIntVectorTy() ? CmpInst::ICMP_EQ + below(CmpInst::ICMP_SLE - CmpInst::ICMP_EQ + 1)
                                                  : CmpInst::FCMP_OEQ + below(CmpInst::FCMP_UNE);
    Value* Left = emitExpression(Ty, Depth);
    return B.CreateCmp(CmpInst::Predicate(Predicate), Left, emitExpression(Ty, Depth));
  }

  // Returns a value of exactly type Ty. Depth falls with every level, which bounds the recursion,
  // and one call in five stops early at a leaf.
  Value* emitExpression(Type* Ty, unsigned Depth) {
    bool IsFloat = Ty->isFPOrFPVectorTy();
    if (Depth == 0 || below(5) == 0) {
      if (below(4)) return convert(read(Variables[below(Variables.size())]), Ty);
      // The floats are exact in half and the integers fit 16 bits, so one list serves every
      // element type.
      return IsFloat ? ConstantFP::get(Ty, pick({0.0, 1.0, -1.0, 0.5, 3.25}))
                     : ConstantInt::get(Ty, pick({0, 1, 3, 255, -1, 12345}));
    }
    Value *Left = emitExpression(Ty, Depth - 1), *Right = emitExpression(Ty, Depth - 1);
    unsigned Lanes = getLaneCount(Ty);
    // Numbers 4 to 7 fall to the default, so half of the operations are plain arithmetic or logic.
    switch (below(8)) {
      // A vector select may take one condition for all lanes or one for each lane.
      case 0: return B.CreateSelect(emitCondition(pick({1u, Lanes}), Depth - 1), Left, Right);
      case 1:
        if (IsFloat) return B.CreateBinaryIntrinsic(pick({Intrinsic::minnum, Intrinsic::maxnum}), Left, Right);
        // A shift by the full width or more is poison, so the amount is masked: for 16 bits, 17
        // becomes 1.
        return B.CreateBinOp(pick({Instruction::Shl, Instruction::LShr, Instruction::AShr}), Left,
                             B.CreateAnd(Right, Ty->getScalarSizeInBits() - 1));
      case 2:
        if (IsFloat)
          return below(2) ? B.CreateFNeg(Left)
                          : B.CreateUnaryIntrinsic(pick({Intrinsic::fabs, Intrinsic::floor}), Left);
        // The divisor is an odd number from 1 to 255. It can be neither zero nor -1, which rules
        // out division by zero and the overflow of the smallest integer's remainder by -1.
        return B.CreateBinOp(pick({Instruction::UDiv, Instruction::SRem}), Left,
                             B.CreateOr(B.CreateAnd(Right, 0xFF), 1));
      case 3: {
        if (Lanes == 1) return Left;
        // The remainder keeps the index inside the vector, as reading a lane beyond the end is
        // poison.
        Value* Index = B.CreateURem(emitExpression(B.getInt32Ty(), 0), B.getInt32(Lanes));
        return B.CreateInsertElement(Left, B.CreateExtractElement(Right, Index),
                                     below(2) ? Index : B.getInt32(below(Lanes)));
      }
      default:
        return B.CreateBinOp(IsFloat ? pick({Instruction::FAdd, Instruction::FSub, Instruction::FMul})
                                     : pick({Instruction::Add, Instruction::Sub, Instruction::Mul, Instruction::And,
                                             Instruction::Or, Instruction::Xor}),
                             Left, Right);
    }
  }

  // Emits a separate run of statements that ends in a branch to Next, and returns its first block.
  // The statements may open more blocks, so the branch is added wherever the builder has got to;
  // the guard then puts the builder back where the caller was.
  BasicBlock* emitArm(unsigned Depth, BasicBlock* Next) {
    BasicBlock* Arm = addBlock();
    IRBuilderBase::InsertPointGuard Guard(B);
    B.SetInsertPoint(Arm);
    emitStatements(Depth);
    B.CreateBr(Next);
    return Arm;
  }

  void emitLoop(unsigned Depth, BasicBlock* End) {
    // At most 3, and computed before the header so that it is available in every round.
    Value* Rounds = B.CreateAnd(emitExpression(B.getInt32Ty(), 1), 3);
    BasicBlock *Before = B.GetInsertBlock(), *Header = addBlock(), *Rest = addBlock();
    B.CreateBr(Header);
    B.SetInsertPoint(Header);
    // Created first because phis have to lead their block. Its incoming values are added at the
    // end, once the block of the back edge and the increment exist.
    PHINode* Round = B.CreatePHI(B.getInt32Ty(), 2);
    emitStatements(Depth);
    // Half of the loops get a random early exit; the others branch on a constant false and leave
    // only through the count.
    B.CreateCondBr(below(2) ? emitCondition(1, 0) : B.getFalse(), End, Rest);
    B.SetInsertPoint(Rest);
    emitStatements(0);
    Round->addIncoming(B.getInt32(0), Before);
    Round->addIncoming(B.CreateAdd(Round, B.getInt32(1)), B.GetInsertBlock());
    // Tests the count before the increment: Rounds = 0 runs the body once and Rounds = 3 runs it
    // four times, so every loop ends.
    B.CreateCondBr(B.CreateICmpULT(Round, Rounds), Header, End);
  }

  // Emits a branch, a switch or a loop with equal chance. All of them lead to End, where the
  // builder is left, so the caller can go on as in straight code.
  void emitControl(unsigned Depth) {
    BasicBlock* End = addBlock();
    if (unsigned Kind = below(3); Kind == 0) {
      Value* Condition = emitCondition(1, 1);
      BasicBlock* Then = emitArm(Depth, End);
      B.CreateCondBr(Condition, Then, below(2) ? emitArm(Depth, End) : End);
    } else if (Kind == 1) {
      Value* Choice = B.CreateAnd(emitExpression(B.getInt32Ty(), 1), 7);
      // The default arm takes the choices 2, 3, 4, 6 and 7. A later arm can fall through only into
      // the one made just before it, so the switch adds no cycle.
      BasicBlock* Previous = emitArm(0, End);
      SwitchInst* Switch = B.CreateSwitch(Choice, Previous);
      // Some cases fall through into another.
      for (unsigned Case : {0, 1, 5})
        Switch->addCase(B.getInt32(Case), Previous = emitArm(Depth / 2, below(3) ? End : Previous));
    } else {
      emitLoop(Depth, End);
    }
    B.SetInsertPoint(End);
  }

  // Emits one to three assignments, each followed half of the time by a control structure one
  // level shallower; at depth 0 the code stays in one block.
  void emitStatements(unsigned Depth) {
    for (unsigned Left = 1 + below(3); Left > 0; --Left) {
      AllocaInst* Variable = Variables[below(Variables.size())];
      B.CreateStore(emitExpression(Variable->getAllocatedType(), 2), Variable);
      if (Depth > 0 && below(2)) emitControl(Depth - 1);
    }
  }

  std::mt19937 Random;
  // Comes before the module and the builder, which refer to it and so have to be destroyed first.
  LLVMContext Context;
  Module M{"generated", Context};
  IRBuilder<> B{Context};
  Function* F = nullptr;
  SmallVector<AllocaInst*, 16> Variables;
};

TEST(GeneratedPrograms, ComputeWhatTheFolderDoes) {
  unsigned First = 0, Count = 20;
  // "40 5" runs seeds 40 to 44. With "40" alone the second read fails and leaves Count at 20.
  if (const char* Seeds = std::getenv("QUOR_PROGRAM_SEEDS")) std::istringstream(Seeds) >> First >> Count;
  for (unsigned Seed = First; Seed < First + Count; ++Seed) {
    // Even seeds compile as kernels and odd ones as geometry code.
    CodeGenVariant Variant = Seed % 2 ? CodeGenVariant::Geometry : CodeGenVariant::Kernel;
    std::string Problem = checkAgainstFolder(ProgramGenerator(Seed).generate(), Variant);
    EXPECT_TRUE(Problem.empty()) << "seed " << Seed << ":\n" << Problem;
  }
}

// A program that prints what `@f` of `Text` returns for each row, one line a row.
std::string addMainThatPrints(const std::string& Text, ArrayRef<Row> Rows) {
  std::string Main;
  raw_string_ostream OS(Main);
  // The format takes four bytes: the percent sign, the u, a newline and the terminating zero.
  OS << Text << "declare i32 @printf(i8*, ...)\n@format = private constant [4 x i8] c\"%u\\0A\\00\"\n"
     << "define i32 @main() {\n";
  for (auto Each : enumerate(Rows)) {
    OS << "%r" << Each.index() << " = call i32 @f(";
    // Prints each constant with its type in front, such as `i32 5`, which is the form that call
    // arguments need.
    interleaveComma(make_pointee_range(Each.value()), OS);
    OS << ")\ncall i32 (i8*, ...) @printf(i8* getelementptr ([4 x i8], [4 x i8]* @format, i64 0, i64 0), i32 %r"
       << Each.index() << ")\n";
  }
  OS << "ret i32 0\n}\n";
  return Main;
}

// What LLVM's interpreter prints for `Program`, or why it could not run it.
Expected<std::string> runOnHost(StringRef Interpreter, const std::string& Program) {
  SmallString<64> Source, Output;
  if (std::error_code Failure = sys::fs::createTemporaryFile("program", "ll", Source)) return errorCodeToError(Failure);
  if (std::error_code Failure = sys::fs::createTemporaryFile("program", "out", Output))
    return errorCodeToError(Failure);
  auto RemoveFiles = make_scope_exit([&] {
    sys::fs::remove(Source);
    sys::fs::remove(Output);
  });
  {
    std::error_code Failure;
    // The enclosing scope closes the file, which writes out buffered text before the interpreter
    // opens it.
    raw_fd_ostream File(Source, Failure);
    if (Failure) return errorCodeToError(Failure);
    File << Program;
  }
  std::string Message;
  // Redirects standard output alone to the file; a wait of 0 means no time limit.
  int Status = sys::ExecuteAndWait(Interpreter, {Interpreter, Source}, None, {None, StringRef(Output), None},
                                   /*SecondsToWait=*/0, /*MemoryLimit=*/0, &Message);
  if (Status != 0) return createStringError(inconvertibleErrorCode(), "lli: status %d %s", Status, Message.c_str());
  ErrorOr<std::unique_ptr<MemoryBuffer>> Printed = MemoryBuffer::getFile(Output);
  if (!Printed) return errorCodeToError(Printed.getError());
  // Copied, as the buffer and the file both go when the function returns.
  return (*Printed)->getBuffer().str();
}

// The folder checks each instruction; the interpreter of LLVM 14 runs the whole program on the host.
TEST(GeneratedPrograms, ComputeWhatTheHostComputes) {
  constexpr unsigned ProgramCount = 20, RowCount = 32;
  // Prefers the binary that names version 14 and falls back on a plain lli; with neither, the test
  // is skipped.
  ErrorOr<std::string> Interpreter = sys::findProgramByName("lli-14");
  if (!Interpreter) Interpreter = sys::findProgramByName("lli");
  if (!Interpreter) GTEST_SKIP() << "LLVM's interpreter lli is not installed";

  for (unsigned Seed = 0; Seed < ProgramCount; ++Seed) {
    const std::string Text = ProgramGenerator(Seed).generate();
    Kernel Code(Text);
    ASSERT_EQ(Code.error(), "");
    std::vector<Row> Rows;
    for (const Row& Each : Code.makeRows(RowCount)) {
      // A row that meets undefined behaviour may trap on the host.
      Constant* Folded = Code.evaluate(Each);
      // Poison counts as undef here, because LLVM derives PoisonValue from UndefValue.
      if (Folded && !isa<UndefValue>(Folded)) Rows.push_back(Each);
    }
    // Most rows are defined; none at all would compare nothing.
    ASSERT_GE(Rows.size(), RowCount / 2) << "seed " << Seed;
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    Expected<std::string> Printed = runOnHost(*Interpreter, addMainThatPrints(Text, Rows));
    ASSERT_TRUE(bool(Printed)) << toString(Printed.takeError());

    std::string Simulated;
    // Zero extension matches the unsigned format of the host program: all bits set reads
    // 4294967295 on both sides.
    for (Constant* Result : Results) Simulated += std::to_string(cast<ConstantInt>(Result)->getZExtValue()) + "\n";
    EXPECT_EQ(Simulated, *Printed) << "seed " << Seed;
  }
}

TEST(GeneratedPrograms, ComputeTheSameWithoutEachOptionalPass) {
  const std::string Text = ProgramGenerator(/*Seed=*/1).generate();
  for (Option<bool>* Switch : {&Options::SimpleClauses, &Options::GlobalModifiers, &Options::PipeBalancer,
                               &Options::PreRAScheduling, &Options::SubRegLiveness, &Options::RunAntiDepBreaker}) {
    *Switch = !*Switch;
    quor::cmpbep_shutdown_llvm();
    // A mismatch does not leave the loop, so the switch is flipped back even after a failure.
    EXPECT_EQ(checkAgainstFolder(Text), "") << Switch->ArgStr.str();
    *Switch = !*Switch;
  }
}

// Renaming after allocation frees the clause former to reorder, which shows as fewer tuples; the results stay. It keeps
// a function within the halved register budget, which gives it twice the threads.
TEST(GeneratedPrograms, TakeFewerTuplesWithRegistersRenamedAfterAllocation) {
  constexpr unsigned ProgramCount = 10;
  auto CountTuples = [](const quor::CodeGenResult& Result) {
    std::string Text = quor::gpu::isa::disassemble(Result.object);
    // Counts the disassembled lines that start with an asterisk after any indentation.
    return count_if(split(Text, '\n'), [](StringRef Line) { return Line.ltrim().startswith("*"); });
  };
  auto Budget = [](const quor::CodeGenResult& Result) {
    // Without statistics the answer is -1, which the check for a positive budget below turns into
    // a failure.
    return Result.statistics.empty() ? -1 : Result.statistics.front().work_registers_available;
  };
  long Renamed = 0, Kept = 0;
  for (unsigned Seed = 0; Seed < ProgramCount; ++Seed) {
    const std::string Text = ProgramGenerator(Seed).generate();
    quor::CodeGenResult WithRenaming = Kernel(Text).compile({.collectStatistics = true});
    Options::RunAntiDepBreaker = false;
    quor::cmpbep_shutdown_llvm();
    quor::CodeGenResult WithoutRenaming = Kernel(Text).compile({.collectStatistics = true});
    // Restored before any assertion can end the test, so later tests do not inherit the changed
    // option.
    Options::RunAntiDepBreaker = true;
    quor::cmpbep_shutdown_llvm();
    Renamed += CountTuples(WithRenaming);
    Kept += CountTuples(WithoutRenaming);
    ASSERT_GT(Budget(WithoutRenaming), 0) << "seed " << Seed;
    EXPECT_EQ(Budget(WithRenaming), Budget(WithoutRenaming)) << "seed " << Seed;
  }
  // Compares totals over all the programs, so a single one may take more tuples with renaming.
  EXPECT_LT(Renamed, Kept);
}

TEST(GeneratedPrograms, CompileForEveryGpuAndPointerWidth) {
  unsigned Seed = 0;
  for (const quor::gpu::ProductRevision& Gpu : quor::gpu::product_revisions()) {
    if (!Gpu.features.has(quor::gpu::Feature::Family_vestrel)) continue;
    for (StringRef Triple : {"vestrel", "vestrel32"}) {
      // The seed advances with each compilation, so every pair of GPU and triple gets a program of
      // its own.
      quor::CodeGenResult Result = Kernel(ProgramGenerator(Seed++).generate()).compile({.gpuId = Gpu.gpu_id}, Triple);
      ASSERT_EQ(Result.error, "") << Gpu.name << " " << Triple.str();
      // Walks the object clause by clause to its last byte. The error is checked before the size
      // is used to step forward.
      for (std::span<const uint8_t> Rest = Result.object; !Rest.empty();) {
        quor::gpu::isa::DecodedClause Decoded = quor::gpu::isa::decodeClause(Rest);
        ASSERT_EQ(Decoded.error, "") << Gpu.name;
        Rest = Rest.subspan(Decoded.size);
      }
    }
  }
}

}  // namespace
}  // namespace llvm::Vestrel
