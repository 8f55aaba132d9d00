/*
 * Turns the text of a function `@f` into a module, compiles it behind a generated entry point,
 * runs it on a simulated machine and reads back one constant for each row. `evaluate` folds the
 * same arguments through the IR, which gives `checkAgainstFolder` a second answer to compare with.
 * The entry point and `run` share one memory layout, so a change to the cells in one must be made
 * in the other. `run` leaves its machine code in Code and its failure in Error, where
 * `disassembly` and `error` find them.
 */
#include "compiler/target/tests/kernel_fixture.h"

#include <gtest/gtest.h>

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/Analysis/InstructionSimplify.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <random>

#include "compiler/program/intrinsics.h"
#include "gpu/isa/registers.h"
#include "simulator/core/tests/test_machine.h"

namespace llvm::Vestrel {
namespace {

// Every argument and result has a cell of memory.
constexpr unsigned CellBytes = 64;
constexpr unsigned StackExponent = 8;

Type* getElementType(Type* Ty, unsigned& Count) {
  Count = Ty->isVectorTy() ? cast<FixedVectorType>(Ty)->getNumElements() : 1;
  return Ty->getScalarType();
}

Constant* getLane(Constant* Value, unsigned Lane) {
  return Value->getType()->isVectorTy() ? Value->getAggregateElement(Lane) : Value;
}

// Each lane is built as an integer of the element's width and then bit-cast, so a float gets
// exactly the bits asked for, NaN payloads included. Bits above that width are dropped: `pickBits`
// relies on this when it returns 64 random bits for a narrow integer.
Constant* makeValue(Type* Ty, function_ref<uint64_t(unsigned Lane)> BitsOf) {
  unsigned Count;
  Type* Element = getElementType(Ty, Count);
  SmallVector<Constant*, 4> Lanes;
  for (unsigned Lane = 0; Lane < Count; ++Lane) {
    APInt Bits(Element->getScalarSizeInBits(), BitsOf(Lane));
    Lanes.push_back(ConstantExpr::getBitCast(ConstantInt::get(Ty->getContext(), Bits), Element));
  }
  return Ty->isVectorTy() ? ConstantVector::get(Lanes) : Lanes[0];
}

// Booleans lie in memory one bit a lane, from bit 0 of the first byte up: a scalar is the byte 0 or 1.
bool isBoolean(Type* Ty) { return Ty->getScalarType()->isIntegerTy(1); }

Constant* readCell(Type* Ty, const uint8_t* Cell) {
  if (isBoolean(Ty))
    return makeValue(Ty, [&](unsigned Lane) { return uint64_t(Cell[Lane / CHAR_BIT] >> Lane % CHAR_BIT & 1); });
  unsigned Bytes = Ty->getScalarSizeInBits() / CHAR_BIT;
  // Lanes lie packed, without padding. The bytes are copied to the start of a zeroed 64-bit
  // integer, which needs a little-endian host and elements of at most 64 bits.
  return makeValue(Ty, [&](unsigned Lane) {
    uint64_t Bits = 0;
    std::memcpy(&Bits, Cell + Lane * Bytes, Bytes);
    return Bits;
  });
}

bool fitsInCell(Type* Ty) {
  unsigned Count;
  unsigned Bits = getElementType(Ty, Count)->getScalarSizeInBits();
  // A <16 x i32> has 512 bits, or 64 bytes, and just fits; a <9 x i64> needs 72 bytes and does
  // not. Rounding up gives a lone boolean a whole byte.
  return divideCeil(uint64_t{Count} * Bits, CHAR_BIT) <= CellBytes;
}

void writeCell(Constant* Value, uint8_t* Cell) {
  unsigned Count;
  // This is 0 for booleans (1 / 8), which is why they take their own path and return before it is
  // used.
  unsigned Bytes = getElementType(Value->getType(), Count)->getScalarSizeInBits() / CHAR_BIT;
  if (isBoolean(Value->getType())) {
    // The lanes are ORed in below, so old bits must go first. The lanes 1, 0, 1 make the byte
    // 0b101, which is 5.
    std::memset(Cell, 0, divideCeil(Count, CHAR_BIT));
    for (unsigned Lane = 0; Lane < Count; ++Lane)
      Cell[Lane / CHAR_BIT] |= getLane(Value, Lane)->getUniqueInteger().getZExtValue() << Lane % CHAR_BIT;
    return;
  }
  for (unsigned Lane = 0; Lane < Count; ++Lane) {
    Constant* Bits =
        ConstantExpr::getBitCast(getLane(Value, Lane), Type::getIntNTy(Value->getContext(), Bytes * CHAR_BIT));
    std::memcpy(Cell + Lane * Bytes, Bits->getUniqueInteger().getRawData(), Bytes);
  }
}

// Replaces `@f` by an entry point that takes the address of the rows. A row is the result's cell, then the arguments'.
void wrapInEntryPoint(Module& M) {
  Function& Body = *M.getFunction("f");
  IRBuilder<> B(M.getContext());
  auto* Entry = Function::Create(FunctionType::get(B.getVoidTy(), {B.getInt8PtrTy(quor::AddressSpace::Global)}, false),
                                 GlobalValue::ExternalLinkage, "__entry", M);
  B.SetInsertPoint(BasicBlock::Create(M.getContext(), "", Entry));
  // The thread's id selects its row. With two arguments a row is 3 * 64 = 192 bytes, so thread 5
  // starts at byte 960 and finds its second argument at 960 + 2 * 64 = 1088.
  Value* Thread = quor::createIntrinsic(B, quor::VestrelIntrinsic::GlobalId, {B.getInt32(0)});
  Value* RowStart =
      B.CreateGEP(B.getInt8Ty(), Entry->getArg(0), B.CreateMul(Thread, B.getInt32((Body.arg_size() + 1) * CellBytes)));
  auto Cell = [&](unsigned Index, Type* Ty) {
    return B.CreateBitCast(B.CreateConstGEP1_32(B.getInt8Ty(), RowStart, Index * CellBytes),
                           Ty->getPointerTo(quor::AddressSpace::Global));
  };

  SmallVector<Value*, 3> Arguments;
  for (Argument& Each : Body.args())
    Arguments.push_back(B.CreateAlignedLoad(Each.getType(), Cell(Each.getArgNo() + 1, Each.getType()), Align(16)));
  CallInst* Call = B.CreateCall(&Body, Arguments);
  B.CreateAlignedStore(Call, Cell(0, Call->getType()), Align(16));
  B.CreateRetVoid();

  // `@f` can be erased only when nothing uses it any more; inlining removes the call made above.
  InlineFunctionInfo Info;
  InlineFunction(*Call, Info);
  Body.eraseFromParent();
}

uint64_t pickBits(Type* Element, std::mt19937_64& Random) {
  static constexpr double Reals[] = {0, -0.0, 1, -1, 0.5, 1.5, -2.5, 3, 255, -129, 1000.25, INFINITY, -INFINITY, NAN};
  unsigned Width = Element->getScalarSizeInBits();
  if (Element->isIntegerTy()) {
    // The edges of the type: for an i16 the last two are 0x8000 and 0x7fff, its smallest and
    // largest signed values.
    const uint64_t Integers[] = {
        0, 1, 2, 7, uint64_t(-1), uint64_t(1) << (Width - 1), maskTrailingOnes<uint64_t>(Width - 1)};
    // An edge, a number below the width that suits a shift amount, plain random bits, or random
    // bits shifted right so that small magnitudes turn up too. All four are drawn each time,
    // whichever is returned.
    const uint64_t Kinds[] = {Integers[Random() % std::size(Integers)], Random() % Width, Random(),
                              Random() >> Random() % 64};
    return Kinds[Random() % std::size(Kinds)];
  }
  // Two draws in three give a number between -1 and 1 scaled by a power of two up to 256, the
  // third a listed special value. The element type rounds it: a half holds 1000 for 1000.25.
  double Real = Random() % 3 ? std::ldexp(std::uniform_real_distribution(-1.0, 1.0)(Random), Random() % 9)
                             : Reals[Random() % std::size(Reals)];
  return cast<ConstantFP>(ConstantFP::get(Element, Real))->getValueAPF().bitcastToAPInt().getZExtValue();
}

bool matches(Constant* Actual, Constant* Expected) {
  unsigned Count;
  getElementType(Actual->getType(), Count);
  return all_of(seq(0u, Count), [&](unsigned Lane) {
    Constant *Got = getLane(Actual, Lane), *Wanted = getLane(Expected, Lane);
    // Constants are unique within a context, so equal lanes are the same pointer. An undefined
    // expected lane, poison included, accepts whatever the simulator gave.
    if (Got == Wanted || isa<UndefValue>(Wanted)) return true;
    // Any NaN matches any other NaN, and 0.0 matches -0.0; other floats must agree in every bit.
    return Got->getType()->isFloatingPointTy() &&
           ((Got->isNaN() && Wanted->isNaN()) || (Got->isZeroValue() && Wanted->isZeroValue()));
  });
}

// For example LLVM_OPTIONS="-print-after-all -vestrel-mc-dump".
bool parseOptions() {
  const char* Program = "target_tests";
  return cl::ParseCommandLineOptions(1, &Program, "", nullptr, "LLVM_OPTIONS");
}

}  // namespace

Kernel::Kernel(const std::string& Text) {
  // A static local parses the options once per process, however many kernels the tests make.
  [[maybe_unused]] static const bool OptionsParsed = parseOptions();
  SMDiagnostic Problem;
  Source = parseAssemblyString(Text, Problem, Context);
  raw_string_ostream OS(Error);
  // Source stays null after a syntax error, so callers must look at error() before they use
  // function() or anything else that reads the module.
  if (!Source) {
    Problem.print("", OS, /*ShowColors=*/false);
  } else {
    verifyModule(*Source, &OS);
  }
}

quor::CodeGenResult Kernel::compile(quor::CodeGenRequest Request, StringRef Triple) const {
  // Wrapping erases `@f`, so it works on a copy. Source keeps the function for `evaluate`, for its
  // signature and for later runs.
  std::unique_ptr<Module> M = CloneModule(*Source);
  M->setTargetTriple(Triple);
  wrapInEntryPoint(*M);
  if (Request.variant == CodeGenVariant::None) Request.variant = CodeGenVariant::Kernel;
  return quor::generateCode(*M, Request);
}

std::vector<Constant*> Kernel::run(ArrayRef<Row> Rows, CodeGenVariant Variant) {
  return run(Rows, {.variant = Variant});
}

std::vector<Constant*> Kernel::run(ArrayRef<Row> Rows, const quor::CodeGenRequest& Request) {
  if (!fitsInCell(function().getReturnType()) || !all_of(function().getFunctionType()->params(), fitsInCell)) {
    Error = "the result or an argument of @f is wider than a cell of " + std::to_string(CellBytes) + " bytes";
    return {};
  }
  quor::CodeGenResult Compiled = compile(Request);
  // Stored before the error is looked at, and edited in place below, so `disassembly` shows the
  // code that was really run.
  Code = Compiled.object;
  Error = Compiled.error;
  if (!Error.empty()) return {};
  if (EditCode) EditCode(Code);

  quor::sim::TestMachine Machine;
  Machine.environment.thread_count = 1;
  Machine.stack_exponent = StackExponent;
  size_t RowBytes = (function().arg_size() + 1) * CellBytes;
  std::span<uint8_t> Memory = Machine.allocate<uint8_t>(Rows.size() * RowBytes);
  for (auto Each : enumerate(Rows)) {
    for (auto Argument : enumerate(Each.value()))
      writeCell(Argument.value(), &Memory[Each.index() * RowBytes + (Argument.index() + 1) * CellBytes]);
  }
  // A fault becomes Error and an empty list, so callers check error() before they index the
  // results.
  try {
    run_compute_job(Machine.environment, Machine.make_job(Code, {Machine.address_of(Memory)}, Rows.size(), 1));
  } catch (const quor::sim::GpuFault& Fault) {
    Error = Fault.message;
    return {};
  }

  std::vector<Constant*> Results;
  for (size_t Index = 0; Index < Rows.size(); ++Index)
    Results.push_back(readCell(function().getReturnType(), &Memory[Index * RowBytes]));
  return Results;
}

std::string Kernel::disassembly() const { return quor::gpu::isa::disassemble(Code); }

// Interprets `@f` block by block, with a constant for each argument and instruction reached so
// far. There is no limit on the steps: a loop that does not end for these arguments does not end
// here either.
Constant* Kernel::evaluate(const Row& Arguments) const {
  DenseMap<const Value*, Value*> Values;
  for (const Argument& Each : function().args()) Values[&Each] = Arguments[Each.getArgNo()];
  auto ValueOf = [&](Value* V) { return isa<Argument, Instruction>(V) ? Values.lookup(V) : V; };

  for (BasicBlock *Block = &Source->getFunction("f")->front(), *From = nullptr;;) {
    // The phis of a block change together, so all are read before one is written. If two phis swap
    // their values around a loop, writing the first at once would give both the same value.
    SmallVector<std::pair<const Value*, Value*>, 4> Incoming;
    for (PHINode& Phi : Block->phis()) Incoming.push_back({&Phi, ValueOf(Phi.getIncomingValueForBlock(From))});
    for (auto [Phi, V] : Incoming) Values[Phi] = V;

    for (Instruction& I : make_range(Block->getFirstNonPHI()->getIterator(), Block->getTerminator()->getIterator())) {
      SmallVector<Constant*, 4> Operands;
      for (Value* Operand : I.operands()) Operands.push_back(cast<Constant>(ValueOf(Operand)));
      // A compare's predicate is not among its operands, so it is folded by a call that takes the
      // predicate.
      Values[&I] = isa<CmpInst>(I) ? ConstantExpr::getCompare(cast<CmpInst>(I).getPredicate(), Operands[0], Operands[1])
                                   : ConstantFoldInstOperands(&I, Operands, Source->getDataLayout());
      if (!Values[&I]) return nullptr;
    }

    Instruction* End = Block->getTerminator();
    if (isa<ReturnInst>(End)) return cast<Constant>(ValueOf(End->getOperand(0)));
    // Operand 0 is the condition of a branch or switch, but the target block of an unconditional
    // branch. Choice is then null, which is fine with a single successor; with more, an undefined
    // condition makes the result undefined.
    auto* Choice = dyn_cast<ConstantInt>(ValueOf(End->getOperand(0)));
    if (!Choice && End->getNumSuccessors() > 1) return nullptr;
    auto* Switch = dyn_cast<SwitchInst>(End);
    // Successor 0 is taken when the condition is true and successor 1 when it is zero. A switch
    // value without a case leads to the default. The exchange makes the block just left the one
    // that the next phis look up.
    From = std::exchange(Block, Switch ? Switch->findCaseValue(Choice)->getCaseSuccessor()
                                       : End->getSuccessor(Choice && Choice->isZero()));
  }
}

std::vector<Row> Kernel::makeRows(unsigned Count) const {
  // The default seed makes each call return the same rows, so a failure can be repeated.
  std::mt19937_64 Random;
  std::vector<Row> Rows(Count);
  for (Row& Each : Rows) {
    for (Type* Ty : function().getFunctionType()->params())
      Each.push_back(makeValue(Ty, [&](unsigned) { return pickBits(Ty->getScalarType(), Random); }));
  }
  return Rows;
}

// The arguments are made in the result's type, so `@f` must return the type it takes.
void expectResultsOfOneWarp(const std::string& Text, function_ref<uint32_t(uint32_t)> Expected) {
  Kernel Code(Text);
  ASSERT_EQ(Code.error(), "");
  std::vector<Row> Rows;
  for (unsigned X = 0; X < quor::gpu::isa::kWarpWidth; ++X)
    Rows.push_back({ConstantInt::get(Code.function().getReturnType(), X)});
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "") << Code.disassembly();
  for (unsigned X = 0; X < quor::gpu::isa::kWarpWidth; ++X)
    ASSERT_EQ(Results[X]->getUniqueInteger().getZExtValue(), Expected(X)) << X << "\n" << Code.disassembly();
}

std::string checkAgainstFolder(const std::string& Text, CodeGenVariant Variant) {
  constexpr unsigned RowCount = 64;
  Kernel Subject(Text);
  if (!Subject.error().empty()) return Text + Subject.error();
  std::vector<Row> Rows = Subject.makeRows(RowCount);
  std::vector<Constant*> Results = Subject.run(Rows, Variant);
  if (!Subject.error().empty()) return Text + Subject.error() + "\n" + Subject.disassembly();

  std::string Report;
  raw_string_ostream OS(Report);
  // Rows whose expected value is null or undefined prove nothing. Without this flag a function
  // that is undefined for all 64 rows would pass.
  bool AnyDefined = false;
  for (auto [Arguments, Actual] : zip(Rows, Results)) {
    Constant* Expected = Subject.evaluate(Arguments);
    AnyDefined |= Expected && !isa<UndefValue>(Expected);
    if (!Expected || matches(Actual, Expected)) continue;
    OS << Text << "of ";
    interleaveComma(make_pointee_range(Arguments), OS);
    OS << "\nis " << *Actual << "\nnot " << *Expected << "\n" << Subject.disassembly();
    return Report;
  }
  return AnyDefined ? "" : Text + "is never defined";
}

// The code generator declares the setting as a boolean option of its own kind, which is a cl::opt<bool>.
VerifyingEachPass::VerifyingEachPass()
    : Verify(static_cast<cl::opt<bool>*>(cl::getRegisteredOptions().lookup("quor-verify-each"))) {
  if (!Verify) return;
  // Saved before it is overwritten, so nested objects work: the inner one finds true and puts true
  // back, the outer one restores the first value.
  WasOn = *Verify;
  *Verify = true;
}

VerifyingEachPass::~VerifyingEachPass() {
  if (Verify) *Verify = WasOn;
}

}  // namespace llvm::Vestrel
