/*
 * Checks that the translator's helpers for zero extension, float addition and commutative
 * operations emit at once what a sweep of LLVM's instruction combiner would make of plainly built
 * instructions. Each function is built through the translator's own builder, then swept, and its
 * entry block is printed so that two functions can be compared as text. The first test compares
 * pairs of functions; the second counts the additions left where a helper must hold back. All
 * functions share one module and one builder, whose insertion point moves with each definition, so
 * they have to be built one after another.
 */
#include <gtest/gtest.h>

#include <functional>

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/Pass.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>

#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

using llvm::Type;
using llvm::Value;

// The arguments of each function: two words and two floats.
struct Arguments {
  Value* a;
  Value* b;
  Value* x;
  Value* y;
};

class CombinedForms : public TranslatorTest {
 protected:
  // The flags go onto the float instructions of the plain and the combined bodies alike, so the
  // printed texts can agree. Excluding NaNs is also what lets the combiner turn -y + y into 0.
  CombinedForms() : TranslatorTest("combined") {
    llvm::FastMathFlags flags;
    flags.setNoNaNs();
    flags.setNoSignedZeros();
    flags.setAllowContract();
    translator_.builder.setFastMathFlags(flags);
  }

  // A function that returns what `body` makes, with the translator's builder at its end.
  llvm::Function* define(const char* name, Type* result, const std::function<Value*(const Arguments&)>& body) {
    Type* word = Type::getInt32Ty(llvm_);
    Type* real = Type::getFloatTy(llvm_);
    auto* type = llvm::FunctionType::get(result, {word, word, real, real}, /*isVarArg=*/false);
    auto* function = llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, module_);
    translator_.builder.SetInsertPoint(llvm::BasicBlock::Create(llvm_, "entry", function));
    Value* value = body({function->getArg(0), function->getArg(1), function->getArg(2), function->getArg(3)});
    translator_.builder.CreateRet(value);
    // Must wait until the whole body is built, since a body may use a value again after a helper
    // has folded it. Leaving it out would keep dead instructions in the function, and the combiner
    // would report a change for removing them.
    translator_.eraseFoldedAway();
    return function;
  }

  // Whether one sweep of LLVM's combiner changed the function.
  static bool combine(llvm::Function& function) {
    llvm::legacy::FunctionPassManager passes(function.getParent());
    // One iteration only: a form that needed a second sweep to settle would not count as what the
    // combiner makes of the plain one.
    passes.add(llvm::createInstructionCombiningPass(/*MaxIterations=*/1));
    passes.doInitialization();
    const bool changed = passes.run(function);
    passes.doFinalization();
    return changed;
  }

  // Prints the instructions without the function's header, so functions of different names compare
  // equal. Unnamed values print as numbers in order, so an extra or reordered instruction shows up
  // as a difference.
  static std::string body(const llvm::Function& function) {
    std::string text;
    llvm::raw_string_ostream stream(text);
    for (const llvm::Instruction& instruction : function.getEntryBlock()) stream << instruction << "\n";
    return text;
  }

  // Gives an operand that is an instruction rather than an argument. The callee is only declared,
  // so the combiner cannot see through the call, and both functions of a pair call the same
  // declaration.
  Value* call(Type* type) {
    llvm::FunctionCallee callee =
        module_.getOrInsertFunction("opaque", llvm::FunctionType::get(type, /*isVarArg=*/false));
    return translator_.builder.CreateCall(callee);
  }
};

// Each form is what one sweep of the combiner makes of the plain form, and the combiner finds nothing in it to change:
// the same instructions, flags and types, with nothing dead left behind.
TEST_F(CombinedForms, AreWhatTheCombinerMakesOfThePlainForm) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  Type* word = builder.getInt32Ty();
  Type* half = builder.getInt16Ty();
  Type* real = builder.getFloatTy();
  auto fneg = [&](Value* value) { return builder.CreateFNeg(value); };
  const struct {
    const char* name;
    Type* result;
    // The plain body uses the builder alone, the combined one the translator's helpers. In the
    // first row, truncating to 16 bits and extending again becomes a single `and` with 65535.
    std::function<Value*(const Arguments&)> plain;
    std::function<Value*(const Arguments&)> combined;
  } kCases[] = {
      {"mask of an argument", word,
       [&](const Arguments& in) { return builder.CreateZExt(builder.CreateTrunc(in.a, half), word); },
       [&](const Arguments& in) { return translator_.zeroExtend(builder.CreateTrunc(in.a, half), word); }},
      {"mask of a call", word,
       [&](const Arguments&) { return builder.CreateZExt(builder.CreateTrunc(call(word), half), word); },
       [&](const Arguments&) { return translator_.zeroExtend(builder.CreateTrunc(call(word), half), word); }},
      {"bit of a call", word,
       [&](const Arguments&) { return builder.CreateZExt(builder.CreateTrunc(call(word), builder.getInt1Ty()), word); },
       [&](const Arguments&) {
         // The same fold with a one-bit type: the mask is 1.
         return translator_.zeroExtend(builder.CreateTrunc(call(word), builder.getInt1Ty()), word);
       }},
      {"negated first addend", real, [&](const Arguments& in) { return builder.CreateFAdd(fneg(in.x), in.y); },
       [&](const Arguments& in) { return translator_.addFloats(fneg(in.x), in.y); }},
      {"negated second addend", real, [&](const Arguments& in) { return builder.CreateFAdd(in.x, fneg(in.y)); },
       [&](const Arguments& in) { return translator_.addFloats(in.x, fneg(in.y)); }},
      {"negation with another use", real,
       [&](const Arguments& in) {
         Value* negated = fneg(in.x);
         return builder.CreateFMul(builder.CreateFAdd(in.y, negated), negated);
       },
       [&](const Arguments& in) {
         // The multiplication does not exist yet when addFloats takes in the negation, so the
         // helper must leave the negation usable for the line below.
         Value* negated = fneg(in.x);
         return translator_.commutative(llvm::Instruction::FMul, translator_.addFloats(in.y, negated), negated);
       }},
      {"argument times product", real,
       [&](const Arguments& in) { return builder.CreateFMul(in.x, builder.CreateFMul(in.x, in.y)); },
       [&](const Arguments& in) {
         // The combiner puts instructions ahead of arguments in a commutative operation, so x * (x
         // * y) has to come out as (x * y) * x.
         return translator_.commutative(llvm::Instruction::FMul, in.x,
                                        translator_.commutative(llvm::Instruction::FMul, in.x, in.y));
       }},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    llvm::Function* plain = define("plain", row.result, row.plain);
    llvm::Function* combined = define("combined", row.result, row.combined);
    // Guards the row itself: if the combiner left the plain form alone, the comparison below would
    // prove nothing about folding.
    EXPECT_TRUE(combine(*plain));
    // The sweep must find nothing to do, so the text compared next is still what the helpers
    // built.
    EXPECT_FALSE(combine(*combined)) << body(*combined);
    EXPECT_EQ(body(*combined), body(*plain));
    // Frees both names for the next row's pair.
    plain->eraseFromParent();
    combined->eraseFromParent();
  }
}

// Where the combiner would first rewrite the operand, or simplify the whole, the plain form is kept.
TEST_F(CombinedForms, LeaveWhatTheCombinerReachesOtherwise) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  Type* real = builder.getFloatTy();
  llvm::Function* function = define("kept", real, [&](const Arguments& in) {
    Value* product = builder.CreateFMul(in.x, in.y);
    Value* moved = translator_.addFloats(builder.CreateFNeg(product), in.x);  // -(x * y) only here: x * -y
    Value* zero = translator_.addFloats(builder.CreateFNeg(in.y), in.y);      // -y + y without NaNs: 0
    Value* both = translator_.addFloats(builder.CreateFNeg(in.x), builder.CreateFNeg(in.y));  // -(x + y)
    // Uses all three sums in the returned value, and multiplies so that no further addition enters
    // the count.
    return builder.CreateFMul(builder.CreateFMul(moved, zero), both);
  });
  // A folded negation would turn its addition into a subtraction, which has another opcode, so a
  // count of three shows that addFloats kept each plain form. The combiner is not run here.
  unsigned sums = 0;
  for (const llvm::Instruction& instruction : function->getEntryBlock())
    sums += instruction.getOpcode() == llvm::Instruction::FAdd;
  EXPECT_EQ(sums, 3u) << body(*function);
}

}  // namespace
}  // namespace quor::to_llvm
