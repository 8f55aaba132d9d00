// Replaces calls of built-ins whose meaning is a short, fixed run of IR by that IR:
//
//   %r = call i32 @_Z7isequalff(float %x, float %y)    =>   %c = fcmp oeq float %x, %y
//                                                            %r = zext i1 %c to i32
//
// Each call is first offered to the lowering of single calls; the families below take the calls of a built-in that it
// left alone.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

#include "compiler/opencl/passes/builtin_calls.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

struct RelationalBuiltin {
  llvm::StringLiteral name;
  llvm::CmpInst::Predicate predicate;
};

// Ordered predicates are false when an operand is NaN, unordered ones true. So isequal(NaN, NaN)
// is false and isnotequal(NaN, NaN) true, yet islessgreater(NaN, 1) is false and cannot share
// isnotequal's predicate.
constexpr RelationalBuiltin kRelationalBuiltins[] = {
    {"isequal", llvm::CmpInst::FCMP_OEQ},       {"isnotequal", llvm::CmpInst::FCMP_UNE},
    {"isgreater", llvm::CmpInst::FCMP_OGT},     {"isgreaterequal", llvm::CmpInst::FCMP_OGE},
    {"isless", llvm::CmpInst::FCMP_OLT},        {"islessequal", llvm::CmpInst::FCMP_OLE},
    {"islessgreater", llvm::CmpInst::FCMP_ONE}, {"isordered", llvm::CmpInst::FCMP_ORD},
    {"isunordered", llvm::CmpInst::FCMP_UNO},
};

std::optional<llvm::CmpInst::Predicate> relational_predicate(llvm::StringRef base) {
  for (const RelationalBuiltin& builtin : kRelationalBuiltins) {
    if (builtin.name == base) return builtin.predicate;
  }
  return std::nullopt;
}

// The rewriter of a base name, by the first rule that matches.
BuiltinCallRewriter rewriter_of(llvm::StringRef base) {
  if (base.startswith("convert_")) return rewriteConvertCalls;
  if (base.startswith("as_")) return rewriteAsTypeCalls;
  if (relational_predicate(base)) return rewriteRelationalCalls;
  if (base.startswith("vload")) return rewriteVloadCalls;
  // vstore_half and vstorea_half both contain _half, also with a rounding suffix. Loads have no
  // such split: their half forms go to the same rewriter as plain vload.
  if (base.startswith("vstore")) return base.contains("_half") ? rewriteVstoreHalfCalls : rewriteVstoreCalls;
  if (base == "select") return rewriteSelectCalls;
  if (base == "sub_group_barrier") return rewriteSubGroupBarrierCalls;
  return nullptr;
}

// The innermost one-bit value behind `value` through truncations and sign extensions (zero extensions too for a
// scalar), or none.
llvm::Value* one_bit_condition(llvm::Value* value) {
  // A zero-extended true lane reads 1, whose sign bit is clear, so a vector select treats it as
  // false; looking through that extension would flip the choice. A scalar is tested for non-zero,
  // where 1 and -1 agree.
  bool scalar = !value->getType()->isVectorTy();
  llvm::Value* condition = nullptr;
  while (auto* cast = llvm::dyn_cast<llvm::CastInst>(value)) {
    bool steps = llvm::isa<llvm::TruncInst>(cast) || llvm::isa<llvm::SExtInst>(cast) ||
                 (scalar && llvm::isa<llvm::ZExtInst>(cast));
    if (!steps) break;
    value = cast->getOperand(0);
    // The walk goes on after a hit, so the innermost bit wins. An i1 true sign-extended to i32 and
    // truncated to i8 is -1, which still carries the same truth.
    if (value->getType()->getScalarSizeInBits() == 1) condition = value;
  }
  return condition;
}

// For each declaration, rewrite decodes the symbol and offers every call to the single-call
// lowering that linkTime selects. Only if none was lowered does the whole list go to the rewriter
// for the base name.
class RewriteTrivialBuiltins : public llvm::ModulePass {
 public:
  static char ID;

  RewriteTrivialBuiltins(const clcc_options* options, bool linkTime)
      : ModulePass(ID), options(options), linkTime(linkTime) {}

  llvm::StringRef getPassName() const override { return "Rewrite trivial built-in functions"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnModule(llvm::Module& module) override {
    llvm::SmallVector<llvm::Function*, 32> declarations;
    for (llvm::Function& function : module) {
      // Listed up front, because rewriting can add declarations to the module.
      if (function.isDeclaration() && !function.use_empty()) declarations.push_back(&function);
    }
    bool changed = false;
    for (llvm::Function* function : declarations) changed |= rewrite(*function);
    return changed;
  }

 private:
  bool rewrite(llvm::Function& function) {
    // The lowering may give the declaration a new symbol, so the decoded name points into a copy.
    std::string symbol = function.getName().str();
    clcc_builtin_name name;
    if (!clcc_parse_builtin_mangled_name(symbol, name)) return false;
    llvm::SmallVector<llvm::CallInst*, 16> calls;
    for (llvm::User* user : function.users()) {
      auto* call = llvm::dyn_cast<llvm::CallInst>(user);
      if (call && call->getCalledOperand() == &function) calls.push_back(call);
    }
    // The family rewriters rely on a non-empty list; rewriteAsTypeCalls reads its front.
    if (calls.empty()) return false;
    bool lowered = false;
    for (llvm::CallInst* call : calls) {
      lowered |= linkTime ? lowerLinkTimeBuiltinCall(*call, name, options) : lowerBuiltinCall(*call, name, options);
    }
    // A lowered call may have been erased, which leaves its pointer in calls dangling, so the list
    // cannot be passed on after even one success.
    if (lowered) return true;
    BuiltinCallRewriter rewriter = rewriter_of(name.base());
    return rewriter && rewriter(calls, name);
  }

  const clcc_options* options;
  bool linkTime;
};

char RewriteTrivialBuiltins::ID = 0;

}  // namespace

llvm::ModulePass* createRewriteTrivialBuiltinsPass(const clcc_options* options, bool linkTime) {
  return new RewriteTrivialBuiltins(options, linkTime);
}

bool rewriteRelationalCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name) {
  // Dereferenced without a check: the name must be in kRelationalBuiltins, which rewriter_of
  // establishes by the same lookup.
  llvm::CmpInst::Predicate predicate = *relational_predicate(name.base());
  for (llvm::CallInst* call : calls) {
    BuiltinBuilder builder(*call);
    llvm::Value* compare = builder.CreateFCmp(predicate, call->getArgOperand(0), call->getArgOperand(1));
    // A true lane of a vector reads all ones, a true scalar 1.
    llvm::Type* result = call->getType();
    llvm::Value* extended = result->isVectorTy() ? builder.CreateSExtOrBitCast(compare, result)
                                                 : builder.CreateZExtOrBitCast(compare, result);
    replaceCall(*call, extended, true);
  }
  return true;
}

bool rewriteSelectCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name&) {
  for (llvm::CallInst* call : calls) {
    BuiltinBuilder builder(*call);
    llvm::Value* a = call->getArgOperand(0);
    llvm::Value* b = call->getArgOperand(1);
    llvm::Value* c = call->getArgOperand(2);
    llvm::Value* condition = one_bit_condition(c);
    if (!condition) {
      // A vector lane is chosen by the most significant bit of its element, a scalar by being non-zero.
      llvm::Constant* zero = llvm::Constant::getNullValue(c->getType());
      // For an int2 c of {1, -1} the compare gives {false, true}, so lane 0 comes from a and lane
      // 1 from b, while a scalar 1 takes b.
      condition = c->getType()->isVectorTy() ? builder.CreateICmpSLT(c, zero) : builder.CreateICmpNE(c, zero);
    }
    // select(a, b, c) yields b where c holds, hence b ahead of a.
    replaceCall(*call, builder.CreateSelect(condition, b, a), true);
  }
  return true;
}

bool rewriteSubGroupBarrierCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name&) {
  for (llvm::CallInst* call : calls) {
    // The call's arguments are not read, so each barrier becomes the same sequentially consistent
    // fence of system scope, whatever memory flags it passed.
    auto* fence = new llvm::FenceInst(call->getContext(), llvm::AtomicOrdering::SequentiallyConsistent,
                                      llvm::SyncScope::System, call);
    llvm::SmallVector<std::pair<unsigned, llvm::MDNode*>, 4> metadata;
    call->getAllMetadata(metadata);
    for (const auto& [kind, node] : metadata) fence->setMetadata(kind, node);
    fence->setDebugLoc(call->getDebugLoc());
    // The built-in returns nothing, so there are no uses to redirect before the call is erased.
    call->eraseFromParent();
  }
  return true;
}

bool rewriteAsTypeCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name&) {
  // The calls share one declaration, so the types of the first hold for the rest.
  llvm::Type* source = calls.front()->getArgOperand(0)->getType();
  llvm::Type* destination = calls.front()->getType();
  bool changed = false;
  for (llvm::CallInst* call : calls) changed |= rewriteAsTypeCall(*call, source, destination);
  return changed;
}

// Returns false and leaves the call alone when the sizes do not match, as for four i8 read as two
// i32. Where the plain sizes differ, a three-lane side is counted as four lanes.
bool rewriteAsTypeCall(llvm::CallInst& call, llvm::Type* source, llvm::Type* destination) {
  constexpr unsigned kThreeLanes = 3;
  constexpr unsigned kPaddedLanes = 4;  // A three-element vector takes the room of four.
  unsigned sourceBits = source->getScalarSizeInBits();
  unsigned destinationBits = destination->getScalarSizeInBits();
  unsigned sourceSize = laneCount(source) * sourceBits;
  unsigned destinationSize = laneCount(destination) * destinationBits;
  BuiltinBuilder builder(call);
  llvm::Value* operand = call.getArgOperand(0);
  llvm::Value* result = nullptr;
  bool threeLanes = laneCount(source) == kThreeLanes || laneCount(destination) == kThreeLanes;
  if (sourceSize == destinationSize) {
    result = source == destination ? operand : builder.CreateBitCast(operand, destination);
  } else if (!threeLanes) {
    return false;
  } else if (sourceSize == kPaddedLanes * destinationBits) {
    // Eight i16 read as three i32 are 128 = 4 * 32 bits, so the operand is cast to four i32 and
    // the shuffle drops the last.
    auto* padded = llvm::FixedVectorType::get(scalarOf(destination), kPaddedLanes);
    result = builder.CreateShuffleVector(builder.CreateBitCast(operand, padded), llvm::UndefValue::get(padded),
                                         llvm::ArrayRef<int>{0, 1, 2});
  } else if (kPaddedLanes * sourceBits == destinationSize) {
    // Three i32 read as four floats need 4 * 32 = 128 bits. Index 3 names the first lane of the
    // undef operand, so the added lane has no defined value.
    llvm::Value* padded =
        builder.CreateShuffleVector(operand, llvm::UndefValue::get(source), llvm::ArrayRef<int>{0, 1, 2, 3});
    result = builder.CreateBitCast(padded, destination);
  } else {
    return false;
  }
  replaceCall(call, result);
  return true;
}

}  // namespace quor
