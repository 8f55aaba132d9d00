// Replaces calls of built-ins, and of the library's internal functions, by the intrinsics that implement them:
//
//   %r = call <4 x float> @_Z4fmaxDv4_ff(<4 x float> %x, float %y)
//     =>   %s = splat of %y to <4 x float>
//          %r = call <4 x float> @llvm.maxnum.v4f32(<4 x float> %x, <4 x float> %s)
//
// A few become short sequences (clamp, frexp, bitselect), and pown and powr go to the library's fast variants under
// fast math.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/options.h"
#include "compiler/opencl/passes/builtin_calls.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

// Exact applies unless fast_relaxed_math is set; only then does denorms_are_zero decide between
// Fast and FastFlushed.
enum class FastMathMode { Exact = 0, Fast = 1, FastFlushed = 2 };

// The two variants are prefixes of mangled symbols, to which fast_power_symbol appends the
// parameter encoding. The number after _Z must equal the length of the name behind it: 11 for
// __pown_fast, 15 for __pown_fast_ftz.
struct FastPowerSymbol {
  llvm::StringLiteral base;
  llvm::StringLiteral fast;
  llvm::StringLiteral flushed;
};

constexpr FastPowerSymbol kFastPowers[] = {
    {"pown", "_Z11__pown_fast", "_Z15__pown_fast_ftz"},
    {"powr", "_Z11__powr_fast", "_Z15__powr_fast_ftz"},
};

void lower_clamp(llvm::CallInst& call, const clcc_builtin_name& name) {
  llvm::Value* x = call.getArgOperand(0);
  llvm::Value* low = call.getArgOperand(1);
  llvm::Value* high = call.getArgOperand(2);
  // clamp declares both bounds with one type, so testing low settles both. Scalar bounds of a
  // vector x are spread over its lanes because the operations below need operands of equal type.
  if (low->getType() != x->getType()) {
    low = clcc_splat_to_vector_of(low, x->getType(), &call);
    high = clcc_splat_to_vector_of(high, x->getType(), &call);
  }
  BuiltinBuilder builder(call);
  llvm::Type* result = call.getType();
  llvm::Value* clamped = nullptr;
  if (scalarOf(result)->isFloatingPointTy()) {
    llvm::Module& module = *call.getModule();
    // The upper bound is applied last, so high wins should the bounds cross. With x = 5, low = 0
    // and high = 3, maxnum gives 5 and minnum 3. Both intrinsics return the other operand for a
    // NaN, so a NaN x ends at low when low is below high.
    llvm::Value* raised =
        builder.CreateCall(llvm::Intrinsic::getDeclaration(&module, llvm::Intrinsic::maxnum, {result}), {x, low});
    clamped =
        builder.CreateCall(llvm::Intrinsic::getDeclaration(&module, llvm::Intrinsic::minnum, {result}), {raised, high});
  } else {
    // LLVM integers carry no sign, so it comes from the mangled name. The byte 0xF0 clamped to
    // 0..100 is 240 as uchar and gives 100, but -16 as char and gives 0.
    bool isUnsigned = name.firstParamUnsigned();
    llvm::Value* above = isUnsigned ? builder.CreateICmpUGT(x, low) : builder.CreateICmpSGT(x, low);
    llvm::Value* raised = builder.CreateSelect(above, x, low);
    llvm::Value* below = isUnsigned ? builder.CreateICmpULT(raised, high) : builder.CreateICmpSLT(raised, high);
    clamped = builder.CreateSelect(below, raised, high);
  }
  replaceCall(call, clamped, true);
}

// The symbol of the fast variant: its prefix and the callee's parameter encoding.
std::string fast_power_symbol(llvm::StringRef prefix, llvm::StringRef symbol, const clcc_builtin_name& name) {
  // name.name must point into symbol's own buffer for the subtraction to hold. In _Z4pownfi the
  // name starts at 3 and is 4 long, so the encoding starts at 7 and the result is
  // _Z11__pown_fastfi.
  size_t parameters = static_cast<size_t>(name.name - symbol.data()) + name.length;
  return (prefix + symbol.substr(parameters)).str();
}

bool lower_power(llvm::CallInst& call, const clcc_builtin_name& name, llvm::StringRef symbol,
                 const IntrinsicBuiltinEntry& entry, FastMathMode mode) {
  llvm::Function* callee = call.getCalledFunction();
  if (callee->arg_empty() || !acceptsFloatType(entry.fpTypeMask, callee->getArg(0)->getType())) return false;
  if (mode != FastMathMode::Exact) {
    for (const FastPowerSymbol& power : kFastPowers) {
      if (power.base != name.base()) continue;
      llvm::StringRef prefix = mode == FastMathMode::Fast ? power.fast : power.flushed;
      // The fast variant has the callee's function type, so the call keeps its operands and only
      // its target changes. A symbol already in the module is reused, which lets repeated calls
      // share one declaration.
      llvm::FunctionCallee fast = call.getModule()->getOrInsertFunction(
          fast_power_symbol(prefix, symbol, name), callee->getFunctionType(), callee->getAttributes());
      call.setCalledFunction(fast);
      return true;
    }
  }
  // Reached in exact mode and for names outside kFastPowers; a zero id means there is no intrinsic
  // to fall back on.
  if (!entry.signedId) return false;
  replaceWithIntrinsic(call, entry.signedId, entry.splatScalars);
  return true;
}

// One call becomes two on the same x: signedId yields the mantissa, which takes over the call's
// uses, and unsignedId the exponent, which is stored through the second argument.
bool lower_frexp(llvm::CallInst& call, const IntrinsicBuiltinEntry& entry) {
  if (!acceptsFloatType(entry.fpTypeMask, call.getType())) return false;
  llvm::Value* x = call.getArgOperand(0);
  llvm::Value* exponentPointer = call.getArgOperand(1);
  llvm::Type* type = x->getType();
  llvm::Type* exponentType = llvm::Type::getIntNTy(call.getContext(), type->getScalarSizeInBits());
  if (type->isVectorTy()) exponentType = llvm::FixedVectorType::get(exponentType, laneCount(type));
  BuiltinBuilder builder(call);
  llvm::Module& module = *call.getModule();
  llvm::CallInst* mantissa = builder.CreateCall(getDeclaration(module, entry.signedId, {type}), {x});
  mantissa->copyIRFlags(&call);
  mantissa->copyMetadata(call);
  llvm::Value* exponent = builder.CreateCall(getDeclaration(module, entry.unsignedId, {exponentType, type}), {x});
  llvm::Type* stored = exponentPointer->getType()->getPointerElementType();
  unsigned storedBits = stored->getScalarSizeInBits();
  unsigned madeBits = exponentType->getScalarSizeInBits();
  // The exponent is made as wide as the float, but the pointee decides the stored width. For an
  // int pointee, a half's i16 is sign-extended, since exponents can be negative, and a double's
  // i64 is truncated.
  if (madeBits < storedBits) exponent = builder.CreateSExt(exponent, stored);
  if (madeBits > storedBits) exponent = builder.CreateTrunc(exponent, stored);
  // The alignment is that of one element, so a vector store promises no more than its scalar type
  // does.
  builder.CreateAlignedStore(exponent, exponentPointer, module.getDataLayout().getABITypeAlign(scalarOf(stored)));
  replaceCall(call, mantissa);
  return true;
}

// For each declaration, replace decodes the symbol, finds its table entry and gathers the direct
// calls; apply then picks an intrinsic by the entry's rule or passes the call to a lowering of its
// own. A call that no rule accepts stays as it was.
class ReplaceBuiltinsWithIntrinsics : public llvm::ModulePass {
 public:
  static char ID;

  explicit ReplaceBuiltinsWithIntrinsics(const clcc_options* options) : ModulePass(ID), options(options) {}

  llvm::StringRef getPassName() const override { return "Replace built-in functions supported as LLVM intrinsics"; }
  // This holds only while replacements stay straight-line code; lower_clamp, for one, uses selects
  // instead of branches. A lowering that adds or splits blocks must drop it.
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnModule(llvm::Module& module) override {
    FastMathMode fastMathMode = FastMathMode::Exact;
    if (options->fast_relaxed_math)
      fastMathMode = options->denorms_are_zero ? FastMathMode::FastFlushed : FastMathMode::Fast;
    // Listed before any rewriting, because lowerings add declarations of intrinsics and fast
    // powers to the module being walked.
    llvm::SmallVector<llvm::Function*, 32> declarations;
    for (llvm::Function& function : module) {
      if (function.isDeclaration()) declarations.push_back(&function);
    }
    bool changed = false;
    for (llvm::Function* function : declarations) changed |= replace(*function, fastMathMode);
    return changed;
  }

 private:
  bool replace(llvm::Function& function, FastMathMode mode) {
    // name points into this copy and fast_power_symbol measures offsets against it, so it has to
    // live until the last call is handled.
    std::string symbol = function.getName().str();
    clcc_builtin_name name;
    if (!clcc_parse_builtin_mangled_name(symbol, name)) return false;
    const IntrinsicBuiltinEntry* entry = intrinsicBuiltinTable(name.base());
    if (!entry) return false;
    // Gathered first, since replacing a call changes the user list. A call that merely passes the
    // function as an argument is a user too, and the operand test leaves it out.
    llvm::SmallVector<llvm::CallInst*, 16> calls;
    for (llvm::User* user : function.users()) {
      auto* call = llvm::dyn_cast<llvm::CallInst>(user);
      if (call && call->getCalledOperand() == &function) calls.push_back(call);
    }
    bool changed = false;
    for (llvm::CallInst* call : calls) changed |= apply(*call, name, symbol, *entry, mode);
    return changed;
  }

  static bool apply(llvm::CallInst& call, const clcc_builtin_name& name, llvm::StringRef symbol,
                    const IntrinsicBuiltinEntry& entry, FastMathMode mode) {
    auto firstArgumentAccepted = [&] {
      return call.arg_size() != 0 && acceptsFloatType(entry.fpTypeMask, call.getArgOperand(0)->getType());
    };
    BuiltinIntrinsic id;
    switch (entry.kind) {
      case IntrinsicRule::Always: id = entry.signedId; break;
      case IntrinsicRule::BySign:
        // These are integer built-ins; a floating-point call of one is left alone.
        if (scalarOf(call.getType())->isFloatingPointTy()) return false;
        id = name.firstParamUnsigned() ? entry.unsignedId : entry.signedId;
        break;
      case IntrinsicRule::ByFloatType:
        if (!firstArgumentAccepted()) return false;
        id = entry.floatId;
        break;
      case IntrinsicRule::ByFastMath:
        // Under this rule the three ids stand for modes, not for signs or types, and a zero id
        // keeps the built-in call in that mode.
        id = mode == FastMathMode::Exact  ? entry.signedId
             : mode == FastMathMode::Fast ? entry.unsignedId
                                          : entry.floatId;
        if (!id || !firstArgumentAccepted()) return false;
        break;
      case IntrinsicRule::OwnRule: return apply_own_rule(call, name, symbol, entry, mode);
    }
    if (!id) return false;
    replaceWithIntrinsic(call, id, entry.splatScalars);
    return true;
  }

  static bool apply_own_rule(llvm::CallInst& call, const clcc_builtin_name& name, llvm::StringRef symbol,
                             const IntrinsicBuiltinEntry& entry, FastMathMode mode) {
    llvm::StringRef base = name.base();
    if (base == "clamp") {
      lower_clamp(call, name);
      return true;
    }
    if (base.startswith("pow")) return lower_power(call, name, symbol, entry, mode);
    if (base == "frexp") return lower_frexp(call, entry);
    if (base == "bitselect") {
      lowerBitselect(call, base);
      return true;
    }
    return false;
  }

  const clcc_options* options;
};

char ReplaceBuiltinsWithIntrinsics::ID = 0;

}  // namespace

llvm::ModulePass* createReplaceBuiltinsWithIntrinsicsPass(const clcc_options* options) {
  return new ReplaceBuiltinsWithIntrinsics(options);
}

// Splatting serves built-ins that mix a vector with scalars where the intrinsic wants the result
// type throughout.
void replaceWithIntrinsic(llvm::CallInst& call, BuiltinIntrinsic id, bool splatScalars) {
  llvm::SmallVector<llvm::Value*, 4> args;
  for (llvm::Value* argument : call.args())
    args.push_back(splatScalars ? clcc_splat_to_vector_of(argument, call.getType(), &call) : argument);
  replaceWithIntrinsicCall(call, id, args);
}

void replaceWithIntrinsicCall(llvm::CallInst& call, BuiltinIntrinsic id, llvm::ArrayRef<llvm::Value*> args) {
  constexpr BuiltinIntrinsic kIsNan = VestrelIntrinsic::IsNan;
  llvm::Module& module = *call.getModule();
  llvm::Type* result = call.getType();
  llvm::SmallVector<llvm::Type*, 4> overloads;
  if (isOverloaded(id)) {
    llvm::Type* first = call.getFunctionType()->getReturnType();
    // The scalar test answers as wide as its operand.
    if (id == kIsNan && !result->isVectorTy()) {
      first = llvm::Type::getIntNTy(call.getContext(),
                                    call.getFunctionType()->getParamType(0)->getPrimitiveSizeInBits().getFixedSize());
    }
    // The result type comes first, then each argument type not yet listed. A <4 x float> result
    // with two <4 x float> arguments therefore names one type, as in llvm.maxnum.v4f32.
    overloads.push_back(first);
    for (llvm::Value* argument : args) {
      if (!llvm::is_contained(overloads, argument->getType())) overloads.push_back(argument->getType());
    }
  }
  llvm::Function* declaration = getDeclaration(module, id, overloads);
  BuiltinBuilder builder(call);
  llvm::SmallVector<llvm::Value*, 4> operands(args.begin(), args.end());
  // A zero operand is not undefined.
  if (id == BuiltinIntrinsic(llvm::Intrinsic::ctlz)) operands.push_back(builder.getFalse());
  llvm::CallInst* replacement = builder.CreateCall(declaration, operands);
  replacement->copyIRFlags(&call);
  replacement->copyMetadata(call);
  llvm::Value* value = replacement;
  if (id == kIsNan) {
    // Every lane of a vector answer reads 0 or -1, a scalar one 0 or 1.
    if (result->isVectorTy()) {
      auto* bits = llvm::FixedVectorType::get(builder.getInt1Ty(), laneCount(result));
      // Only the low bit of each lane counts and is then spread: a lane of 1 or -1 becomes true
      // and then -1, a lane of 0 stays 0.
      value = builder.CreateSExtOrBitCast(builder.CreateTruncOrBitCast(value, bits), result);
    } else {
      value = builder.CreateZExtOrBitCast(value, result);
    }
  }
  replaceCall(call, value);
}

}  // namespace quor
