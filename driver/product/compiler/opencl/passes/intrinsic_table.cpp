// Which intrinsics implement which built-ins: one row a base name.
#include <llvm/ADT/StringMap.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

using Id = VestrelIntrinsic;
namespace generic = llvm::Intrinsic;

// These masks name sets of element types for acceptsFloatType to test. The letters stand for half,
// float and double, so a row with kHF takes half and float but turns double away.
constexpr uint8_t kH = kHalfBit;
constexpr uint8_t kF = kFloatBit;
constexpr uint8_t kD = kDoubleBit;
constexpr uint8_t kHF = kHalfBit | kFloatBit;
constexpr uint8_t kFD = kFloatBit | kDoubleBit;
constexpr uint8_t kHD = kHalfBit | kDoubleBit;
constexpr uint8_t kHFD = kHalfBit | kFloatBit | kDoubleBit;
// Named so that a row spells out the last argument of by_float_type and own_rule, which is false
// where a row leaves it out.
constexpr bool kSplat = true;

// Both parts are compile-time constants, which lets kRows be constexpr. Lookups do not read these
// rows directly: they go through a map into which the entries are copied.
struct TableRow {
  llvm::StringLiteral name;
  IntrinsicBuiltinEntry entry;
};

// The one intrinsic sits in the first slot whatever the argument types. The mask of 0 matches no
// type in acceptsFloatType, so it says nothing about which types such a built-in takes.
constexpr IntrinsicBuiltinEntry always(BuiltinIntrinsic id) { return {id, {}, {}, IntrinsicRule::Always, 0, false}; }
// The signed intrinsic goes first and the unsigned one second. Both have the same C++ type, so a
// row with the two swapped still compiles and would, for example, give add_sat on unsigned
// integers the signed saturation.
constexpr IntrinsicBuiltinEntry by_sign(BuiltinIntrinsic forSigned, BuiltinIntrinsic forUnsigned) {
  return {forSigned, forUnsigned, {}, IntrinsicRule::BySign, 0, false};
}
// The intrinsic goes into the third slot, not the first as in always, and the first two stay
// empty. Code that reads an entry must therefore look at its rule before it picks a slot.
constexpr IntrinsicBuiltinEntry by_float_type(BuiltinIntrinsic id, uint8_t types, bool splat = false) {
  return {{}, {}, id, IntrinsicRule::ByFloatType, types, splat};
}
// All three slots are filled, in the order exact, fast, flushed, and the mask is fixed to float,
// so half and double are not accepted for these rows. An empty exact slot, as for cos and sin,
// means that the row offers no intrinsic for the exact case.
constexpr IntrinsicBuiltinEntry by_fast_math(BuiltinIntrinsic exact, BuiltinIntrinsic fast, BuiltinIntrinsic flushed) {
  return {exact, fast, flushed, IntrinsicRule::ByFastMath, kF, false};
}
// What the two slots mean depends on the built-in: frexp keeps its mantissa and exponent
// intrinsics there, powr fills only the first, and pown and clamp fill neither. A row with empty
// slots still matters, because the lookup then returns an entry with its rule and mask instead of
// null.
constexpr IntrinsicBuiltinEntry own_rule(BuiltinIntrinsic first, BuiltinIntrinsic second, uint8_t types,
                                         bool splat = false) {
  return {first, second, {}, IntrinsicRule::OwnRule, types, splat};
}

// Names are base names, without mangling or parameter types, so one row serves all overloads and
// the rule and mask tell them apart. Rows are grouped by rule for the reader only; their order has
// no effect on a lookup as long as the names differ. Several names may share an intrinsic: mad and
// fma both give the generic fma, and max and fmax both give maxnum.
constexpr TableRow kRows[] = {
    {"abs", always(Id::Abs)},
    {"clz", always(generic::ctlz)},
    {"__ctz", always(generic::cttz)},
    {"popcount", always(generic::ctpop)},
    {"__vestrel_rotate", always(Id::RotateLeft)},
    {"__bitreverse", always(generic::bitreverse)},
    {"__vestrel_idpadd_v4u8", always(Id::DotAddU8)},
    {"__vestrel_idpadd_v4s8", always(Id::DotAddS8)},
    {"__vestrel_idpadd_v2u16", always(Id::DotAddU16)},
    {"__vestrel_idpadd_v2s16", always(Id::DotAddS16)},
    {"__vestrel_idpadd_sat_v4u8", always(Id::DotAddSatU8)},
    {"__vestrel_idpadd_sat_v4s8", always(Id::DotAddSatS8)},
    {"__vestrel_local_segment_base_address", always(Id::LocalSegmentBase)},
    {"__vestrel_private_segment_base_address", always(Id::PrivateSegmentBase)},
    {"__vestrel_cos_lookup", always(Id::CosLookup)},
    {"__vestrel_sin_lookup", always(Id::SinLookup)},
    {"__vestrel_barrier", always(Id::Barrier)},
    {"oxu_get_core_id", always(Id::CoreId)},
    {"__vestrel_get_workgroup_id", always(Id::WorkGroupId)},
    {"__vestrel_get_global_id", always(Id::GlobalId)},
    {"__vestrel_get_local_id_01", always(Id::LocalIdXY)},
    {"__vestrel_get_local_id_2f", always(Id::LocalIdZ)},
    {"get_sub_group_local_id", always(Id::LaneId)},
    {"__vestrel_cycle_counter_oxu", always(Id::CycleCounter)},
    {"__vestrel_system_timestamp_oxu", always(Id::SystemTimestamp)},

    {"abs_diff", by_sign(Id::AbsDiffSigned, Id::AbsDiffUnsigned)},
    {"add_sat", by_sign(generic::sadd_sat, generic::uadd_sat)},
    {"hadd", by_sign(Id::HalvingAddSigned, Id::HalvingAddUnsigned)},
    {"rhadd", by_sign(Id::RoundingAddSigned, Id::RoundingAddUnsigned)},
    {"sub_sat", by_sign(generic::ssub_sat, generic::usub_sat)},

    {"__vestrel_length", by_float_type(Id::Length, kHF)},
    {"__vestrel_normalize", by_float_type(Id::Normalize, kHF)},
    {"acos", by_float_type(Id::Acos, kF)},
    {"acosh", by_float_type(Id::Acosh, kF)},
    {"asin", by_float_type(Id::Asin, kF)},
    {"asinh", by_float_type(Id::Asinh, kF)},
    {"atan", by_float_type(Id::Atan, kF)},
    {"atan2", by_float_type(Id::Atan2, kF)},
    {"atanh", by_float_type(Id::Atanh, kF)},
    {"cbrt", by_float_type(Id::Cbrt, kF)},
    {"ceil", by_float_type(generic::ceil, kHFD)},
    {"copysign", by_float_type(Id::CopySign, kHFD)},
    {"cosh", by_float_type(Id::Cosh, kF)},
    {"cospi", by_float_type(Id::CosPi, kF)},
    {"exp10", by_float_type(Id::Exp10, kF)},
    {"expm1", by_float_type(Id::Expm1, kF)},
    {"fabs", by_float_type(generic::fabs, kHFD)},
    {"floor", by_float_type(generic::floor, kHFD)},
    {"fma", by_float_type(generic::fma, kHFD)},
    {"fmax", by_float_type(generic::maxnum, kHFD, kSplat)},
    {"fmin", by_float_type(generic::minnum, kHFD, kSplat)},
    {"ilogb", by_float_type(Id::Ilogb, kHFD)},
    {"ldexp", by_float_type(Id::Ldexp, kF, kSplat)},
    {"log10", by_float_type(Id::Log10, kF)},
    {"log1p", by_float_type(Id::Log1p, kF)},
    {"logb", by_float_type(Id::Logb, kHFD)},
    {"mad", by_float_type(generic::fma, kHFD)},
    {"max", by_float_type(generic::maxnum, kHFD, kSplat)},
    {"min", by_float_type(generic::minnum, kHFD, kSplat)},
    {"pow", by_float_type(Id::Pow, kF)},
    {"__exp2_fast", by_float_type(Id::Exp2Precise, kF)},
    {"__exp2_fast_ftz", by_float_type(Id::Exp2, kF)},
    {"__log2_fast", by_float_type(Id::Log2, kF)},
    {"__log2_fast_ftz", by_float_type(Id::Log2, kF)},
    {"rint", by_float_type(generic::rint, kHFD)},
    {"round", by_float_type(generic::round, kHFD)},
    {"rsqrt", by_float_type(Id::RsqrtPrecise, kFD)},
    {"sinh", by_float_type(Id::Sinh, kF)},
    {"sinpi", by_float_type(Id::SinPi, kF)},
    {"sqrt", by_float_type(Id::SqrtPrecise, kFD)},
    {"tanh", by_float_type(Id::Tanh, kF)},
    {"trunc", by_float_type(generic::trunc, kHFD)},
    {"half_divide", by_float_type(Id::DivideFast, kF)},
    {"half_exp", by_float_type(Id::ExpFast, kF)},
    {"half_exp2", by_float_type(Id::Exp2Fast, kF)},
    {"half_exp10", by_float_type(Id::Exp10Fast, kF)},
    {"half_log", by_float_type(Id::LogFast, kF)},
    {"half_log2", by_float_type(Id::Log2Fast, kF)},
    {"half_log10", by_float_type(Id::Log10Fast, kF)},
    {"half_recip", by_float_type(Id::ReciprocalFast, kF)},
    {"half_rsqrt", by_float_type(Id::RsqrtFast, kF)},
    {"half_sqrt", by_float_type(Id::SqrtFast, kF)},
    {"native_cos", by_float_type(Id::CosFast, kF)},
    {"native_divide", by_float_type(Id::DivideNative, kF)},
    {"native_exp", by_float_type(Id::Exp, kF)},
    {"native_exp2", by_float_type(Id::Exp2, kF)},
    {"native_exp10", by_float_type(Id::Exp10, kF)},
    {"native_log", by_float_type(Id::Log, kF)},
    {"native_log2", by_float_type(Id::Log2, kF)},
    {"native_log10", by_float_type(Id::Log10, kF)},
    {"native_recip", by_float_type(Id::Reciprocal, kF)},
    {"native_rsqrt", by_float_type(Id::RsqrtPrecise, kF)},
    {"native_sin", by_float_type(Id::SinFast, kF)},
    {"native_sqrt", by_float_type(Id::SqrtPrecise, kF)},
    {"__fmin_nan", by_float_type(generic::minimum, kHFD)},
    {"__vestrel_ldexp", by_float_type(Id::Ldexp, kHD)},
    {"__accurate_f32_divide", by_float_type(Id::DivideExact, kF)},
    {"isnan", by_float_type(Id::IsNan, kHF)},
    {"__vestrel_sqrt_round_ne", by_float_type(Id::SqrtExact, kF)},

    {"cos", by_fast_math({}, Id::CosFast, Id::CosFast)},
    {"exp", by_fast_math(Id::ExpPrecise, Id::Exp, Id::Exp)},
    {"exp2", by_fast_math(Id::Exp2Precise, Id::Exp2Precise, Id::Exp2)},
    {"log", by_fast_math(Id::LogPrecise, Id::Log, Id::Log)},
    {"log2", by_fast_math(Id::Log2Precise, Id::Log2, Id::Log2)},
    {"sin", by_fast_math({}, Id::SinFast, Id::SinFast)},

    {"pown", own_rule({}, {}, kF)},
    {"powr", own_rule(Id::Powr, {}, kF)},
    {"frexp", own_rule(Id::FrexpMantissa, Id::FrexpExponent, kHFD)},
    {"bitselect", own_rule(Id::BitSelect, Id::BitSelect, 0)},
    {"clamp", own_rule({}, {}, kHFD, kSplat)},
};
// Adding or removing a row stops the build until this number is changed with it, so a row lost in
// an edit or a merge does not go unnoticed.
static_assert(std::size(kRows) == 110);

// The rows by name; a repeated name keeps its first row.
const llvm::StringMap<IntrinsicBuiltinEntry>& clcc_builtin_intrinsic_map() {
  // The map is built by the first lookup, not at program start, and C++ guarantees that this
  // happens once even when several threads arrive together. It is const from then on, so later
  // lookups need no lock.
  static const llvm::StringMap<IntrinsicBuiltinEntry> table = [] {
    llvm::StringMap<IntrinsicBuiltinEntry> rows;
    for (const TableRow& row : kRows) rows.try_emplace(row.name, row.entry);
    return rows;
  }();
  return table;
}

}  // namespace

// The whole base name must match, including case and leading underscores: "fmax" finds a row,
// while a mangled name such as "_Z4fmaxff" gives null. The result points into the static map,
// which does not change after it is built, so callers may keep the pointer but do not own it.
const IntrinsicBuiltinEntry* intrinsicBuiltinTable(llvm::StringRef baseName) {
  const llvm::StringMap<IntrinsicBuiltinEntry>& table = clcc_builtin_intrinsic_map();
  auto found = table.find(baseName);
  return found == table.end() ? nullptr : &found->second;
}

// The element type decides, not the number of lanes: a vector of four floats is accepted wherever
// a single float is.
bool acceptsFloatType(uint8_t fpTypeMask, llvm::Type* type) {
  llvm::Type* scalar = scalarOf(type);
  // Any other element type, such as i32, gets bit 0, and 0 masked with anything is 0, so integers
  // are refused by every mask without a test of their own.
  uint8_t bit = scalar->isHalfTy() ? kHalfBit : scalar->isFloatTy() ? kFloatBit : scalar->isDoubleTy() ? kDoubleBit : 0;
  return (fpTypeMask & bit) != 0;
}

}  // namespace quor
