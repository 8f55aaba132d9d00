// Calls in a vectorised kernel. A built-in on varying arguments becomes its W-lane overload, which the built-in library
// defines and the path links in again; an intrinsic becomes its overload on the vector types:
//
//   call float @_Z3sinf(float %x)             =>   call <4 x float> @_Z3sinDv4_f(<4 x float> %x)
//   call float @llvm.floor.f32(float %x)      =>   call <4 x float> @llvm.floor.v4f32(<4 x float> %x)
//
// Every other call, and one whose overload cannot be declared, is made once per lane.
#include <llvm/ADT/StringSet.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/passes/kernel_vectorizer.h"
#include "compiler/program/intrinsics.h"

namespace quor {
namespace {

// Replaces a call in a kernel being vectorised by one call on vectors, or leaves it to scalarize.
// handle_call asks can_widen_call first, and the two widening methods rely on what it has checked:
// a known callee, a name that parses and arguments of vectorizable types. For a built-in, the
// overload's parameter types are settled and declared first, and then each argument is brought to
// the element count of its parameter. Results go into vector_map under the original call. Either
// widening method can still fall back to scalarize, which it does before it has emitted the new
// call.
constexpr llvm::StringLiteral kConvertPrefix = "convert_";
constexpr llvm::StringLiteral kReinterpretPrefix = "as_";
// The digits that occur in the vector sizes 2, 3, 4, 8 and 16. They are trimmed one character at a
// time, so "uchar16" loses both the 6 and the 1.
constexpr llvm::StringLiteral kVectorSizeDigits = "123468";
constexpr size_t kShortestConvert = 8;

// The built-ins whose calls have W-lane overloads of the same name.
const llvm::StringSet<>& clcc_vectorizable_builtins() {
  // Looked up by the base name without its mangled parameter types, so one entry covers all
  // overloads of a built-in.
  static const llvm::StringSet<> names = {"acos",          "acosh",        "acospi",        "asin",
                                          "asinh",         "asinpi",       "atan",          "atan2",
                                          "atanh",         "atanpi",       "atan2pi",       "cbrt",
                                          "ceil",          "copysign",     "cos",           "cosh",
                                          "cospi",         "erfc",         "erf",           "exp",
                                          "exp2",          "exp10",        "expm1",         "fabs",
                                          "fdim",          "floor",        "fma",           "fmax",
                                          "fmin",          "fmod",         "hypot",         "ilogb",
                                          "ldexp",         "lgamma",       "log",           "log2",
                                          "log10",         "log1p",        "logb",          "mad",
                                          "maxmag",        "minmag",       "nan",           "nextafter",
                                          "pow",           "pown",         "powr",          "remainder",
                                          "rint",          "rootn",        "round",         "rsqrt",
                                          "sin",           "sinh",         "sinpi",         "sqrt",
                                          "tan",           "tanh",         "tanpi",         "tgamma",
                                          "trunc",         "half_cos",     "half_divide",   "half_exp",
                                          "half_exp2",     "half_exp10",   "half_log",      "half_log2",
                                          "half_log10",    "half_powr",    "half_recip",    "half_rsqrt",
                                          "half_sin",      "half_sqrt",    "half_tan",      "native_cos",
                                          "native_divide", "native_exp",   "native_exp2",   "native_exp10",
                                          "native_log",    "native_log2",  "native_log10",  "native_powr",
                                          "native_recip",  "native_rsqrt", "native_sin",    "native_sqrt",
                                          "native_tan",    "abs",          "abs_diff",      "add_sat",
                                          "hadd",          "rhadd",        "clz",           "mad_hi",
                                          "mad_sat",       "mul_hi",       "rotate",        "sub_sat",
                                          "upsample",      "mad24",        "mul24",         "clamp",
                                          "degrees",       "max",          "min",           "mix",
                                          "radians",       "step",         "smoothstep",    "sign",
                                          "isequal",       "isnotequal",   "isgreater",     "isgreaterequal",
                                          "isless",        "islessequal",  "islessgreater", "isfinite",
                                          "isinf",         "isnan",        "isnormal",      "isordered",
                                          "isunordered",   "signbit",      "bitselect",     "select",
                                          "shuffle",       "shuffle2"};
  return names;
}

// The relational built-ins, whose scalar forms give 1 for true and whose vector forms give -1.
const llvm::StringSet<>& relational_builtins() {
  static const llvm::StringSet<> names = {"isequal",     "isnotequal",    "isgreater",   "isgreaterequal", "isless",
                                          "islessequal", "islessgreater", "isfinite",    "isinf",          "isnan",
                                          "isnormal",    "isordered",     "isunordered", "signbit"};
  return names;
}

// These work on each element by itself, so a vector call gives each lane what its own call would
// have given.
constexpr llvm::Intrinsic::ID kWidenableIntrinsics[] = {
    llvm::Intrinsic::ceil,     llvm::Intrinsic::fabs,     llvm::Intrinsic::floor,    llvm::Intrinsic::nearbyint,
    llvm::Intrinsic::rint,     llvm::Intrinsic::sadd_sat, llvm::Intrinsic::ssub_sat, llvm::Intrinsic::trunc,
    llvm::Intrinsic::uadd_sat, llvm::Intrinsic::usub_sat};

// The GPU's conversions of floating-point to integer values by rounding mode, without saturation.
constexpr VestrelIntrinsic kWidenableGpuIntrinsics[] = {
    VestrelIntrinsic::ToSignedDown,         VestrelIntrinsic::ToSignedNearest, VestrelIntrinsic::ToSignedTowardZero,
    VestrelIntrinsic::ToSignedUp,           VestrelIntrinsic::ToUnsignedDown,  VestrelIntrinsic::ToUnsignedNearest,
    VestrelIntrinsic::ToUnsignedTowardZero, VestrelIntrinsic::ToUnsignedUp};

// The arguments of `mask` among the shuffle built-ins: the mask of shuffle2 is its third.
constexpr unsigned kShuffleMask = 1;
constexpr unsigned kShuffle2Mask = 2;
constexpr unsigned kSelectCondition = 2;

bool widenable_name(llvm::StringRef base) {
  if (clcc_vectorizable_builtins().count(base)) return true;
  if (base.size() >= kShortestConvert && base.startswith(kConvertPrefix)) return true;
  return base.startswith(kReinterpretPrefix);
}

// The type part of a conversion's or reinterpretation's name, without its element count: "uchar4" gives "uchar".
llvm::StringRef without_count(llvm::StringRef type) { return type.rtrim(kVectorSizeDigits); }

// The base name of the overload: the element count of a conversion or reinterpretation follows the new types.
std::string overload_base(llvm::StringRef base, llvm::Type* first_parameter, llvm::Type* result) {
  // With four lanes, convert_uchar4_sat_rte on a float4 splits into "convert", "uchar4" and
  // "sat_rte"; the widened parameter has 16 elements, and the name becomes
  // convert_uchar16_sat_rte. The second split stops at the first underscore, which keeps several
  // modes together.
  if (base.size() >= kShortestConvert && base.startswith(kConvertPrefix)) {
    auto [head, rest] = base.split('_');
    auto [type, modes] = rest.split('_');
    std::string name = (head + "_" + without_count(type) + llvm::Twine(element_count(first_parameter))).str();
    if (rest.contains('_')) name += ("_" + modes).str();
    return name;
  }
  // The count comes from the result, because a reinterpretation may change the number of elements:
  // as_short2 on an int becomes, for four lanes, as_short8 on an int4.
  if (base.startswith(kReinterpretPrefix)) {
    llvm::StringRef type = base.split('_').second;
    return (kReinterpretPrefix + without_count(type) + llvm::Twine(element_count(result))).str();
  }
  return base.str();
}

}  // namespace

void kernel_vectorizer::handle_call(llvm::Instruction& instruction) {
  auto& call = llvm::cast<llvm::CallInst>(instruction);
  // Also catches calls without a known callee, so getCalledFunction is not null below.
  if (!can_widen_call(call)) return scalarize(instruction);
  if (call.getCalledFunction()->getName().startswith("llvm.")) return widen_intrinsic_call(call);
  widen_builtin_call(call);
}

// A call without arguments passes.
bool kernel_vectorizer::has_vectorizable_arguments(const llvm::CallInst& call) const {
  return llvm::all_of(call.args(),
                      [&](const llvm::Use& argument) { return is_vectorizable_type(argument->getType()); });
}

bool kernel_vectorizer::can_widen_call(const llvm::CallInst& call) const {
  const llvm::Function* callee = call.getCalledFunction();
  if (!callee) return false;
  // Asked before the other kinds, and final: a GPU intrinsic outside the list is made once per
  // lane and is never tried as an LLVM intrinsic or a built-in.
  if (VestrelIntrinsic gpu = getVestrelIntrinsic(callee); gpu != VestrelIntrinsic::None)
    return llvm::is_contained(kWidenableGpuIntrinsics, gpu) && has_vectorizable_arguments(call);
  if (callee->isIntrinsic())
    return llvm::is_contained(kWidenableIntrinsics, callee->getIntrinsicID()) && has_vectorizable_arguments(call);
  clcc_builtin_name name;
  if (!clcc_parse_builtin_mangled_name(*callee, name)) return false;
  llvm::StringRef base = name.base();
  if (!widenable_name(base)) return false;
  // A shuffle2 whose mask is computed at run time is made once per lane.
  if (base == "shuffle2" && !llvm::isa<llvm::Constant>(call.getArgOperand(kShuffle2Mask))) return false;
  return has_vectorizable_arguments(call);
}

void kernel_vectorizer::widen_intrinsic_call(llvm::CallInst& call) {
  llvm::Type* result = widened_type(call.getType(), width);
  llvm::SmallVector<llvm::Value*, 4> arguments;
  for (llvm::Value* argument : call.args()) arguments.push_back(vector_of(argument));
  llvm::Function* callee = call.getCalledFunction();
  // GPU intrinsics are created from the widened arguments and result type alone and skip the
  // signature matching below.
  if (VestrelIntrinsic gpu = getVestrelIntrinsic(callee); gpu != VestrelIntrinsic::None) {
    vector_map[&call] = createIntrinsic(*builder, gpu, arguments, result);
    return;
  }
  // LLVM names an overloaded intrinsic by the types that vary in its signature. Matching the
  // widened function type against the intrinsic's table both checks that such an overload exists
  // and collects those types: for floor on four floats that is <4 x float>, which gives
  // llvm.floor.v4f32.
  llvm::SmallVector<llvm::Type*, 4> parameters;
  for (llvm::Value* argument : arguments) parameters.push_back(argument->getType());
  llvm::SmallVector<llvm::Intrinsic::IITDescriptor, 8> table;
  llvm::Intrinsic::getIntrinsicInfoTableEntries(callee->getIntrinsicID(), table);
  // A separate view of the table, because matching consumes the descriptors as it goes.
  llvm::ArrayRef<llvm::Intrinsic::IITDescriptor> descriptors = table;
  llvm::SmallVector<llvm::Type*, 4> overloads;
  auto* type = llvm::FunctionType::get(result, parameters, false);
  if (llvm::Intrinsic::matchIntrinsicSignature(type, descriptors, overloads) !=
      llvm::Intrinsic::MatchIntrinsicTypes_Match)
    return scalarize(call);
  llvm::Function* overload = llvm::Intrinsic::getDeclaration(module, callee->getIntrinsicID(), overloads);
  vector_map[&call] = builder->CreateCall(overload, arguments);
}

// Finds the built-ins that mix vector and scalar parameters, and fills `types` only when it
// returns true. Widening each parameter by the lane count would turn max(float4, float) into
// float16 and float4 for four lanes, which is no overload of max. The scalar is widened to the
// vector's full 16 elements instead, and adjust_builtin_argument later stretches the argument to
// match.
bool kernel_vectorizer::mixed_builtin_parameter_types(const llvm::CallInst& call, const clcc_builtin_name& name,
                                                      llvm::SmallVectorImpl<llvm::Type*>& types) const {
  llvm::FunctionType* source = call.getFunctionType();
  // Gives null past the last parameter, so that is_vector and is_scalar are both false there and a
  // built-in with fewer parameters matches no case.
  auto parameter = [&](unsigned index) {
    return index < source->getNumParams() ? source->getParamType(index) : nullptr;
  };
  auto is_vector = [&](unsigned index) { return parameter(index) && parameter(index)->isVectorTy(); };
  auto is_scalar = [&](unsigned index) { return parameter(index) && !parameter(index)->isVectorTy(); };
  // The elements of the widened vector parameter: 4 lanes of a float2 make 8. Only for an index
  // whose parameter exists.
  auto lanes = [&](unsigned index) { return width * element_count(parameter(index)); };
  llvm::StringRef base = name.base();
  if ((base == "max" || base == "min" || base == "fmax" || base == "fmin" || base == "ldexp") && is_vector(0) &&
      is_scalar(1)) {
    types.assign({widened_type(parameter(0), width), widened_type(parameter(1), lanes(0))});
    return true;
  }
  if (base == "clamp" && is_vector(0) && is_scalar(1) && parameter(2)) {
    types.assign({widened_type(parameter(0), width), widened_type(parameter(1), lanes(0)),
                  widened_type(parameter(2), lanes(0))});
    return true;
  }
  if (base == "mix" && is_vector(0) && is_scalar(2)) {
    types.assign(
        {widened_type(parameter(0), width), widened_type(parameter(1), width), widened_type(parameter(2), lanes(0))});
    return true;
  }
  if (base == "step" && is_scalar(0) && is_vector(1)) {
    types.assign({widened_type(parameter(0), lanes(1)), widened_type(parameter(1), width)});
    return true;
  }
  // For four lanes, smoothstep(float, float, float2) becomes three parameters of 8 floats.
  if (base == "smoothstep" && is_scalar(0) && is_vector(2)) {
    types.assign({widened_type(parameter(0), lanes(2)), widened_type(parameter(1), lanes(2)),
                  widened_type(parameter(2), width)});
    return true;
  }
  return false;
}

// The result of the vector overload. A scalar relational built-in gives an int whatever its arguments, the vector one
// integers as wide as their elements: short for half, long for double.
llvm::Type* kernel_vectorizer::vector_builtin_result(const llvm::CallInst& call, llvm::StringRef base) const {
  llvm::Type* argument = call.getArgOperand(0)->getType();
  // A relational built-in on vectors already returns one integer per element, so its type is
  // simply widened like that of other built-ins.
  if (!relational_builtins().count(base) || argument->isVectorTy()) return widened_type(call.getType(), width);
  auto* lane = llvm::IntegerType::get(call.getContext(), argument->getPrimitiveSizeInBits().getFixedSize());
  return widened_type(lane, width);
}

// Gives null when no function of the wanted type can be had under the mangled name;
// widen_builtin_call then makes the call once per lane.
llvm::Function* kernel_vectorizer::declare_vector_builtin(llvm::CallInst& call, const clcc_builtin_name& name) {
  llvm::Type* result = vector_builtin_result(call, name.base());
  llvm::SmallVector<llvm::Type*, 4> parameters;
  if (!mixed_builtin_parameter_types(call, name, parameters)) {
    for (llvm::Type* parameter : call.getFunctionType()->params()) parameters.push_back(widened_type(parameter, width));
  }
  // Has to follow the widening of the parameters, since a conversion takes its new element count
  // from the first of them.
  std::string base = overload_base(name.base(), parameters.empty() ? result : parameters.front(), result);
  // LLVM's integer types carry no sign, but mangled names do: a vector of four ints is Dv4_i, one
  // of four unsigned ints Dv4_j. The sign therefore comes from the parameter codes of the original
  // name.
  llvm::SmallVector<bool, 4> is_signed;
  for (uint32_t code : name.paramCodes) is_signed.push_back(code != static_cast<uint32_t>(clcc_param_code::Unsigned));
  std::string mangled = clcc_mangle_builtin_name(base, parameters, is_signed);
  auto* type = llvm::FunctionType::get(result, parameters, false);
  // A function of that name but of another type is no overload of this call.
  return llvm::dyn_cast<llvm::Function>(module->getOrInsertFunction(mangled, type).getCallee());
}

// Brings an argument, already widened by vector_of where its parameter is a vector, into the form
// that the overload expects. Arguments that fit come back unchanged.
llvm::Value* kernel_vectorizer::adjust_builtin_argument(llvm::FunctionType* overload, llvm::Value* argument,
                                                        llvm::StringRef base, unsigned index) {
  // The parameter given is one that has the overload's full element count. For max(float4, float)
  // with four lanes, the first argument already has 16 elements and stays, while the second has 4
  // and is expanded to 16.
  auto expand_to = [&](unsigned parameter) {
    unsigned count = element_count(overload->getParamType(parameter));
    return element_count(argument->getType()) == count ? argument : expand_lanes(argument, count);
  };
  if (base == "max" || base == "min" || base == "mix" || base == "fmax" || base == "fmin" || base == "clamp") {
    return expand_to(1);
  }
  if (base == "step") return expand_to(1);
  // The first parameter of ldexp sets the count, because the exponent is the one that may be
  // scalar.
  if (base == "ldexp") return expand_to(0);
  // Here the vector comes last, and the two edges before it may be scalar.
  if (base == "smoothstep") return expand_to(2);
  // As many elements as lanes means one condition per lane, so the call was the scalar select. A
  // condition of 2 has its highest bit clear and would count as false in the vector form; the
  // comparison makes it true, and the sign extension turns that into -1, which has the bit set.
  if (base == "select" && index == kSelectCondition && element_count(argument->getType()) == width) {
    // The scalar select chooses by a condition other than 0, the vector one by the highest bit of each element.
    llvm::Value* set = builder->CreateICmpNE(argument, llvm::Constant::getNullValue(argument->getType()));
    return builder->CreateSExt(set, argument->getType());
  }
  // The widened input holds the inputs of all lanes one after another, so each lane's indices have
  // to be moved to its own part. With four lanes, a float4 input and a uint2 mask, input is 4,
  // count 8 and mask 2, and the offsets are 0, 0, 4, 4, 8, 8, 12, 12. An index of 6 in lane 1
  // becomes 6 & 3 = 2, then 2 + 4 = 6.
  if (base == "shuffle" && index == kShuffleMask) {
    unsigned input = element_count(overload->getParamType(0)) / width;
    unsigned count = element_count(argument->getType());
    unsigned mask = count / width;
    llvm::Type* element = argument->getType()->getScalarType();
    llvm::SmallVector<llvm::Constant*, 16> offsets;
    for (unsigned lane = 0; lane < width; ++lane)
      offsets.append(mask, llvm::ConstantInt::get(element, uint64_t{lane} * input));
    // OpenCL's shuffle looks only at the low bits of an index, and its input sizes are powers of
    // two, so input - 1 masks exactly those. Without the mask, a higher bit would reach into
    // another lane's elements once the offset is added.
    llvm::Value* low = builder->CreateVectorSplat(count, llvm::ConstantInt::get(element, input - 1));
    return builder->CreateAdd(builder->CreateAnd(argument, low), llvm::ConstantVector::get(offsets));
  }
  // One offset per lane is not enough here, since the second input starts after all lanes of the
  // first. With four lanes of 4 elements, index 4 in lane 1 means element 16 + 4 = 20.
  if (base == "shuffle2" && index == kShuffle2Mask)
    return widen_shuffle_mask(argument, element_count(overload->getParamType(0)) / width);
  return argument;
}

void kernel_vectorizer::widen_builtin_call(llvm::CallInst& call) {
  clcc_builtin_name name;
  // can_widen_call has parsed the same name successfully, so the result needs no check.
  clcc_parse_builtin_mangled_name(*call.getCalledFunction(), name);
  llvm::Function* overload = declare_vector_builtin(call, name);
  // Has to come before the arguments are built and the kernel is listed for linking: scalarize
  // starts from the untouched call.
  if (!overload) return scalarize(call);
  llvm::StringRef base = name.base();
  llvm::SmallVector<llvm::Value*, 4> arguments;
  for (unsigned index = 0; index < call.arg_size(); ++index) {
    llvm::Value* argument = call.getArgOperand(index);
    // A parameter that is still scalar in the overload takes the original value as it is.
    if (overload->getFunctionType()->getParamType(index)->isVectorTy()) argument = vector_of(argument);
    arguments.push_back(adjust_builtin_argument(overload->getFunctionType(), argument, base, index));
  }
  llvm::Value* result = builder->CreateCall(overload, arguments);
  // The overload is so far only a declaration. Listing the kernel here has the built-in library
  // linked in again to supply the body.
  clcc_named_md_add(*module, call.getFunction(), kRelinkListName);
  // Users of the scalar form expect an int of 1 or 0, while the vector form gave -1 or 0 in
  // elements as wide as the arguments. isequal on doubles gives 64-bit elements: -1 is truncated
  // to a 32-bit -1 and negated to 1. For half, the 16-bit -1 is sign-extended first. Calls on
  // vectors already used -1 and are left alone.
  if (relational_builtins().count(base) && !call.getArgOperand(0)->getType()->isVectorTy())
    result = builder->CreateNeg(builder->CreateSExtOrTrunc(result, widened_type(call.getType(), width)));
  vector_map[&call] = result;
}

}  // namespace quor
