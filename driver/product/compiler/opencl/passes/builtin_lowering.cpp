// Lowers one call of a built-in at a time, before the rewriters of whole families see it. The sequence form runs in the
// optimisation passes; the link-time form runs while the built-in library is linked and adapts what depends on the
// GPU's lane count.
//
//   %r = call float @_Z3mixfff(float %x, float %y, float %a)   =>   %d = fsub float %y, %x
//                                                                    %r = call float @llvm.fma.f32(%d, %a, %x)
#include <llvm/ADT/StringSet.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/options.h"
#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

bool in(llvm::ArrayRef<llvm::StringLiteral> names, llvm::StringRef base) { return llvm::is_contained(names, base); }

constexpr llvm::StringLiteral kIntegerBuiltins[] = {"abs",    "clamp", "max",    "min",     "mad24",
                                                    "mad_hi", "mul24", "mul_hi", "upsample"};
constexpr llvm::StringLiteral kMixStepBuiltins[] = {"mix", "step"};
constexpr llvm::StringLiteral kShuffleBuiltins[] = {"shuffle", "shuffle2"};
constexpr llvm::StringLiteral kAnyAllBuiltins[] = {"all", "any"};
constexpr llvm::StringLiteral kFenceBuiltins[] = {"mem_fence", "read_mem_fence", "write_mem_fence"};
constexpr llvm::StringLiteral kSubGroupSizeBuiltins[] = {"get_max_sub_group_size"};

// The built-ins by the rewriter that takes their calls. The address-space conversions are the names of
// clcc_to_address_space_table.
struct BuiltinNameGroups {
  llvm::ArrayRef<llvm::StringLiteral> mix_and_step;
  llvm::ArrayRef<llvm::StringLiteral> integer_operations;
  llvm::ArrayRef<llvm::StringLiteral> shuffles;
  llvm::ArrayRef<llvm::StringLiteral> vector_tests;
  llvm::ArrayRef<llvm::StringLiteral> memory_fences;
  llvm::ArrayRef<llvm::StringLiteral> sub_group_size;
};
constexpr BuiltinNameGroups clcc_builtin_name_groups = {kMixStepBuiltins, kIntegerBuiltins, kShuffleBuiltins,
                                                        kAnyAllBuiltins,  kFenceBuiltins,   kSubGroupSizeBuiltins};

constexpr llvm::StringLiteral kConvertPrefix = "convert_";
constexpr llvm::StringLiteral kReducePrefix = "sub_group_reduce_";
constexpr llvm::StringLiteral kLibraryPrefix = "__vestrel";

// Longer than the prefix, and beginning with it.
bool extends(llvm::StringRef base, llvm::StringRef prefix) {
  return base.size() > prefix.size() && base.startswith(prefix);
}

// mix(x, y, a) = (y - x) * a + x, in one fused operation.
void lower_mix(llvm::CallInst& call) {
  BuiltinBuilder builder(call);
  llvm::Value* x = call.getArgOperand(0);
  llvm::Value* y = call.getArgOperand(1);
  llvm::Value* a = clcc_splat_to_vector_of(call.getArgOperand(2), call.getType(), &call);
  llvm::Value* difference = builder.CreateFSub(y, x);
  llvm::Function* fma = llvm::Intrinsic::getDeclaration(call.getModule(), llvm::Intrinsic::fma, {x->getType()});
  replaceCall(call, builder.CreateCall(fma, {difference, a, x}));
}

// step(edge, x) = x < edge ? 0 : 1, so that a NaN gives 1.
void lower_step(llvm::CallInst& call) {
  BuiltinBuilder builder(call);
  llvm::Value* edge = clcc_splat_to_vector_of(call.getArgOperand(0), call.getType(), &call);
  llvm::Value* x = call.getArgOperand(1);
  llvm::Value* below = builder.CreateFCmpOLT(x, edge);
  llvm::Type* type = x->getType();
  replaceCall(call, builder.CreateSelect(below, llvm::ConstantFP::get(type, 0.0), llvm::ConstantFP::get(type, 1.0)));
}

// Every fence becomes the strongest one, whatever its flags.
void lower_fence(llvm::CallInst& call) {
  BuiltinBuilder builder(call);
  replaceCall(call, builder.CreateFence(llvm::AtomicOrdering::SequentiallyConsistent, llvm::SyncScope::System));
}

}  // namespace

bool lowerBuiltinCall(llvm::CallInst& call, const clcc_builtin_name& name, const clcc_options* options) {
  llvm::StringRef base = name.base();
  if (in(clcc_builtin_name_groups.integer_operations, base)) return lowerIntegerBuiltin(call, name);
  if (in(clcc_builtin_name_groups.mix_and_step, base)) {
    base == "mix" ? lower_mix(call) : lower_step(call);
    return true;
  }
  if (in(clcc_builtin_name_groups.shuffles, base)) return lowerShuffle(call, base, options);
  if (in(clcc_builtin_name_groups.vector_tests, base)) return lowerAnyAll(call, base);
  if (extends(base, kConvertPrefix)) return lowerConvert(call, name);
  if (in(clcc_builtin_name_groups.memory_fences, base)) {
    lower_fence(call);
    return true;
  }
  if (clcc_find_address_space_query(base)) return lowerAddressSpaceQuery(call, base);
  return false;
}

bool lowerLinkTimeBuiltinCall(llvm::CallInst& call, const clcc_builtin_name& name, const clcc_options* options) {
  llvm::StringRef base = name.base();
  if (in(clcc_builtin_name_groups.vector_tests, base)) return lowerAnyAll(call, base);
  if (in(clcc_builtin_name_groups.sub_group_size, base) || extends(base, kReducePrefix))
    return lowerSubGroupBuiltin(call, base, options);
  if (extends(base, kLibraryPrefix)) return lowerLaneIntrinsic(call, base, options->target.warp_width_class);
  return false;
}

}  // namespace quor
