// The tables of patterns: integer operations by lane width, floating-point operations for a float and for two halves,
// conversions by rounding, and the operations that go to a routine of the custom inserter.

#include "compiler/target/selection/patterns.h"

#include "compiler/target/expansion/expansions.h"

namespace llvm::Vestrel {
namespace {

// Each constant has the type MVT::SimpleValueType, which is what a `Pattern` stores, and converts
// to MVT where `keyOf` takes one.
constexpr auto i8 = MVT::i8, v4i8 = MVT::v4i8, i16 = MVT::i16, v2i16 = MVT::v2i16, i32 = MVT::i32;
constexpr auto f16 = MVT::f16, v2f16 = MVT::v2f16, f32 = MVT::f32;

// Fills a column for which a row has no instruction; `Add` in `buildPatternTable` keeps such a
// column out of the table. Zero is free for this because LLVM's opcode 0 is PHI, which no row
// selects.
constexpr unsigned NoInstruction = 0;

// An integer operation with an instruction for each width of lane.
struct IntegerRow {
  Operation What;
  // The opcodes for i32, v2i16 and v4i8. A lone i16 or i8 has no column of its own: `findPattern`
  // sends it to the halves or the bytes.
  unsigned OfWord, OfHalves, OfBytes;
  Mod Modifier = Mod::none;
};

// Rows may share an instruction and differ in the modifier: ADD and UADDSAT of halves both take
// IADD_V2U16, the second with `sat`. The bitwise rows name one instruction for all widths, since
// no bit of their results depends on a neighbouring bit. MULHU of halves has no instruction here,
// so it is selectable only if `findExpansion` knows it.
constexpr IntegerRow IntegerRows[] = {
    {ISD::ADD, IADD_I32, IADD_V2U16, IADD_V4U8},
    {ISD::SUB, ISUB_I32, ISUB_V2U16, ISUB_V4U8},
    {ISD::MUL, IMUL_I32, IMUL_V2I16, IMUL_V4I8},
    {ISD::MULHU, IMUL_HIGH_U32, NoInstruction, NoInstruction},
    {ISD::MULHS, IMUL_HIGH_S32, NoInstruction, NoInstruction},
    {ISD::SADDSAT, IADD_S32, IADD_V2S16, IADD_V4S8, Mod::sat},
    {ISD::UADDSAT, IADD_U32, IADD_V2U16, IADD_V4U8, Mod::sat},
    {ISD::SSUBSAT, ISUB_S32, ISUB_V2S16, ISUB_V4S8, Mod::sat},
    {ISD::USUBSAT, ISUB_U32, ISUB_V2U16, ISUB_V4U8, Mod::sat},
    {Intr::HalvingAddSigned, HADD_S32, HADD_V2S16, HADD_V4S8},
    {Intr::HalvingAddUnsigned, HADD_U32, HADD_V2U16, HADD_V4U8},
    {Intr::RoundingAddSigned, HADD_S32, HADD_V2S16, HADD_V4S8, Mod::round_up},
    {Intr::RoundingAddUnsigned, HADD_U32, HADD_V2U16, HADD_V4U8, Mod::round_up},
    {ISD::ABS, IABS_S32, IABS_V2S16, IABS_V4S8},
    {ISD::SMIN, IMIN_S32, IMIN_V2S16, IMIN_V4S8},
    {ISD::UMIN, IMIN_U32, IMIN_V2U16, IMIN_V4U8},
    {ISD::SMAX, IMAX_S32, IMAX_V2S16, IMAX_V4S8},
    {ISD::UMAX, IMAX_U32, IMAX_V2U16, IMAX_V4U8},
    {ISD::AND, AND_I32, AND_I32, AND_I32},
    {ISD::OR, OR_I32, OR_I32, OR_I32},
    {ISD::XOR, XOR_I32, XOR_I32, XOR_I32},
    {ISD::SHL, LSHIFT_I32, LSHIFT_V2I16, LSHIFT_V4I8},
    {ISD::SRL, RSHIFT_I32, RSHIFT_V2I16, RSHIFT_V4I8},
    {ISD::SRA, ARSHIFT_I32, ARSHIFT_V2I16, ARSHIFT_V4I8},
    {ISD::CTLZ, CLZ_U32, CLZ_V2U16, CLZ_V4U8},
    {Intr::LeadingZerosOrOnes, CLZ_U32, CLZ_V2U16, CLZ_V4U8, Mod::mask},
    {ISD::CTPOP, POPCOUNT_I32, NoInstruction, NoInstruction},
    {ISD::BITREVERSE, BITREV_I32, NoInstruction, NoInstruction},
};

// A floating-point operation with an instruction for a float and one for two halves.
struct FloatRow {
  Operation What;
  unsigned OfFloat, OfHalves;
  Mod Modifier = Mod::none;
  // The source modifiers act on one operand, `Modifier` on the whole instruction. FSUB needs the
  // former: a - b is selected as FADD of a and b with `neg` on the second source.
  Mod OfFirstSource = Mod::none;
  Mod OfSecondSource = Mod::none;
};

// FMINNUM and FMINIMUM differ in what they do with a NaN: the first returns the other operand, the
// second must return the NaN and so needs `nan_propagate`. The same holds for the two maxima.
constexpr FloatRow FloatRows[] = {
    {ISD::FADD, FADD_F32, FADD_V2F16},
    {ISD::FSUB, FADD_F32, FADD_V2F16, Mod::none, Mod::none, Mod::neg},
    {ISD::FMUL, FMUL_F32, FMUL_V2F16},
    {ISD::FMA, FMA_F32, FMA_V2F16},
    {Intr::AddTowardZero, FADD_F32, FADD_V2F16, Mod::round_zero},
    {Intr::MulTowardZero, FMUL_F32, FMUL_V2F16, Mod::round_zero},
    {Intr::MulZeroWins, FMUL_ZERO_WINS_F32, NoInstruction},
    {Intr::FmaNearest, FMA_F32, FMA_V2F16},
    {Intr::FmaDown, FMA_F32, FMA_V2F16, Mod::round_down},
    {Intr::FmaUp, FMA_F32, FMA_V2F16, Mod::round_up},
    {Intr::FmaTowardZero, FMA_F32, FMA_V2F16, Mod::round_zero},
    {ISD::FNEG, FABSNEG_F32, FABSNEG_V2F16, Mod::none, Mod::neg},
    {ISD::FABS, FABSNEG_F32, FABSNEG_V2F16, Mod::none, Mod::abs},
    {VestrelISD::FSAT, FABSNEG_F32, FABSNEG_V2F16, Mod::clamp_0_1},
    {VestrelISD::FSAT_POS, FABSNEG_F32, FABSNEG_V2F16, Mod::clamp_0_inf},
    {VestrelISD::FSAT_SIGNED, FABSNEG_F32, FABSNEG_V2F16, Mod::clamp_m1_1},
    {ISD::FMINNUM, FMIN_F32, FMIN_V2F16},
    {ISD::FMAXNUM, FMAX_F32, FMAX_V2F16},
    {ISD::FMINIMUM, FMIN_F32, FMIN_V2F16, Mod::nan_propagate},
    {ISD::FMAXIMUM, FMAX_F32, FMAX_V2F16, Mod::nan_propagate},
    {ISD::FRINT, FROUND_F32, FROUND_V2F16},
    {ISD::FNEARBYINT, FROUND_F32, FROUND_V2F16},
    {ISD::FROUNDEVEN, FROUND_F32, FROUND_V2F16},
    {Intr::RoundEven, FROUND_F32, FROUND_V2F16},
    {ISD::FROUND, FROUND_F32, FROUND_V2F16, Mod::round_na},
    {ISD::FFLOOR, FROUND_F32, FROUND_V2F16, Mod::round_down},
    {ISD::FCEIL, FROUND_F32, FROUND_V2F16, Mod::round_up},
    {ISD::FTRUNC, FROUND_F32, FROUND_V2F16, Mod::round_zero},
    {Intr::FrexpMantissa, FREXPM_F32, FREXPM_V2F16},
    {Intr::Ldexp, LDEXP_F32, NoInstruction},
    {Intr::LdexpTowardZero, LDEXP_F32, NoInstruction, Mod::round_zero},
};

// The conversions that round in one way.
struct RoundingRow {
  Mod Rounding;
  // A conversion that a row does not offer is `Intr::None`, which `Add` skips.
  Operation ToSigned, ToUnsigned, FromSigned, FromUnsigned, Narrow;
};

// The generic ISD conversions need two rows: LLVM defines FP_TO_SINT and FP_TO_UINT to truncate,
// hence `round_zero`, while the other three take no rounding modifier.
constexpr RoundingRow RoundingRows[] = {
    {Mod::none, Intr::ToSignedNearest, Intr::ToUnsignedNearest, Intr::FromSignedNearest, Intr::FromUnsignedNearest,
     Intr::NarrowNearest},
    {Mod::round_down, Intr::ToSignedDown, Intr::ToUnsignedDown, Intr::FromSignedDown, Intr::FromUnsignedDown,
     Intr::NarrowDown},
    {Mod::round_up, Intr::ToSignedUp, Intr::ToUnsignedUp, Intr::FromSignedUp, Intr::FromUnsignedUp, Intr::NarrowUp},
    {Mod::round_zero, Intr::ToSignedTowardZero, Intr::ToUnsignedTowardZero, Intr::FromSignedTowardZero,
     Intr::FromUnsignedTowardZero, Intr::NarrowTowardZero},
    {Mod::round_odd, Intr::None, Intr::None, Intr::FromSignedOdd, Intr::FromUnsignedOdd, Intr::NarrowOdd},
    {Mod::none, Intr::None, Intr::None, ISD::SINT_TO_FP, ISD::UINT_TO_FP, ISD::FP_ROUND},
    {Mod::round_zero, ISD::FP_TO_SINT, ISD::FP_TO_UINT, Intr::None, Intr::None, Intr::None},
};

// The reciprocal and Rsqrt rows are entered under f16, so a v2f16 matches none of them. BSWAP
// needs a byte order for each type: b3210 turns the word 0x11223344 into 0x44332211, while b1032
// swaps within each half and gives 0x22114433.
constexpr Pattern OtherPatterns[] = {
    {ISD::FP_EXTEND, f32, f16, F16_TO_F32},
    {VestrelISD::FPEXT_LANE0, f32, f16, F16_TO_F32},
    {VestrelISD::FPEXT_LANE0, f32, i32, F16_TO_F32},
    {VestrelISD::FPEXT_LANE1, f32, i32, F16_TO_F32, Mod::none, Mod::h1},
    {ISD::SIGN_EXTEND, i32, i16, S16_TO_S32},
    {ISD::SIGN_EXTEND, i32, i8, S8_TO_S32},
    {ISD::ZERO_EXTEND, i32, i16, U16_TO_U32},
    {ISD::ZERO_EXTEND, i32, i8, U8_TO_U32},
    {ISD::SINT_TO_FP, f32, i16, S16_TO_F32},
    {ISD::SINT_TO_FP, f32, i8, S8_TO_F32},
    {ISD::UINT_TO_FP, f32, i16, U16_TO_F32},
    {ISD::UINT_TO_FP, f32, i8, U8_TO_F32},
    {Intr::PackHalves, v2f16, f32, V2F32_TO_V2F16},
    {Intr::FrexpExponent, i32, f32, FREXPE_F32},
    {Intr::FrexpExponent, v2i16, v2f16, FREXPE_V2F16},

    {Intr::Reciprocal, f16, f16, FRCP_F16},
    {Intr::ReciprocalPrecise, f16, f16, FRCP_F16},
    {Intr::ReciprocalFast, f16, f16, FRCP_F16},
    {Intr::Rsqrt, f16, f16, FRSQ_F16},
    {Intr::RsqrtPrecise, f16, f16, FRSQ_F16},
    {Intr::RsqrtFast, f16, f16, FRSQ_F16},
    {Intr::SinLookup, f32, f32, FSIN_TABLE},
    {Intr::SinLookup, f32, i32, FSIN_TABLE},
    {Intr::CosLookup, f32, f32, FCOS_TABLE},
    {Intr::CosLookup, f32, i32, FCOS_TABLE},

    {VestrelISD::SPLAT_LANE0, i32, i32, SWZ_V2I16, Mod::none, Mod::h00},
    {VestrelISD::SPLAT_LANE1, i32, i32, SWZ_V2I16, Mod::none, Mod::h11},
    {VestrelISD::SWAP_LANES, i32, i32, SWZ_V2I16, Mod::none, Mod::h10},
    {VestrelISD::EXTRACT_LANE1, i32, i32, SWZ_V4I8, Mod::none, Mod::b1111},
    {VestrelISD::EXTRACT_LANE2, i32, i32, SWZ_V4I8, Mod::none, Mod::b2222},
    {VestrelISD::EXTRACT_LANE3, i32, i32, SWZ_V4I8, Mod::none, Mod::b3333},
    {ISD::BSWAP, i32, i32, SWZ_V4I8, Mod::none, Mod::b3210},
    {ISD::BSWAP, v2i16, v2i16, SWZ_V4I8, Mod::none, Mod::b1032},
    {Intr::Permute8, v4i8, v4i8, PERMUTE_V4I8},

    {Intr::DotAddS8, i32, v4i8, IDP_V4S8},
    {Intr::DotAddU8, i32, v4i8, IDP_V4U8},
    {Intr::DotAddSatS8, i32, v4i8, IDP_V4S8, Mod::sat},
    {Intr::DotAddSatU8, i32, v4i8, IDP_V4U8, Mod::sat},
    {Intr::DotAddS16, i32, v2i16, IDP_V2S16},
    {Intr::DotAddU16, i32, v2i16, IDP_V2U16},
};

// The operation, the result type and the operand type in one integer: every node that selection takes is looked up,
// most twice, and a hash of one integer costs far less than one of three.
using PatternKey = uint64_t;

constexpr unsigned TypeBits = 8;
// A larger type number would run into the neighbouring field, and two different operations or
// types could then share a key and so an instruction.
static_assert(MVT::VALUETYPE_SIZE <= 1u << TypeBits, "a value type takes more than its field of a pattern's key");

// The operation's key is widened to 64 bits before the shift, so that the shift is not done in a
// narrower type. With type numbers 7 for the result and 5 for the operand, the key is What.key() *
// 65536 + 7 * 256 + 5.
PatternKey keyOf(Operation What, MVT Result, MVT Operand) {
  return PatternKey(What.key()) << 2 * TypeBits | PatternKey(Result.SimpleTy) << TypeBits | Operand.SimpleTy;
}

// The fields of a key fill its low bits: a multiplication by an odd constant spreads them over the high bits of its
// product, which make the hash.
struct PatternKeyInfo : DenseMapInfo<PatternKey> {
  // Replaces the base's hash alone. The empty and tombstone keys and the equality test are still
  // those of DenseMapInfo, so no pattern's key may equal either of those two reserved values.
  static unsigned getHashValue(PatternKey Key) {
    constexpr uint64_t Spread = 0x9e37'79b9'7f4a'7c15;
    constexpr unsigned HashBits = 32;
    // The product wraps modulo 2^64 and its upper 32 bits are kept. DenseMap picks a bucket from
    // the low bits of the hash, which are thus the bits of the product from 32 up.
    return unsigned(Key * Spread >> HashBits);
  }
};

using PatternTable = DenseMap<PatternKey, Pattern, PatternKeyInfo>;

// Flattens the four tables into one map. `try_emplace` keeps the first row of a key, so a later
// row with the same operation and types would be dropped without notice.
PatternTable buildPatternTable() {
  PatternTable Table;
  auto Add = [&](Pattern Row) {
    // Neither test covers the other: a missing width has a real operation with no opcode, and a
    // missing conversion has a real opcode with no operation.
    if (Row.Opcode != NoInstruction && Row.What != Intr::None)
      Table.try_emplace(keyOf(Row.What, Row.Result, Row.Operand), Row);
  };

  for (const IntegerRow& Row : IntegerRows) {
    Add({Row.What, i32, i32, Row.OfWord, Row.Modifier});
    Add({Row.What, v2i16, v2i16, Row.OfHalves, Row.Modifier});
    Add({Row.What, v4i8, v4i8, Row.OfBytes, Row.Modifier});
  }
  for (const FloatRow& Row : FloatRows) {
    Add({Row.What, f32, f32, Row.OfFloat, Row.Modifier, Row.OfFirstSource, Row.OfSecondSource});
    Add({Row.What, v2f16, v2f16, Row.OfHalves, Row.Modifier, Row.OfFirstSource, Row.OfSecondSource});
  }
  for (const RoundingRow& Row : RoundingRows) {
    Add({Row.ToSigned, i32, f32, F32_TO_S32, Row.Rounding});
    Add({Row.ToUnsigned, i32, f32, F32_TO_U32, Row.Rounding});
    Add({Row.FromSigned, f32, i32, S32_TO_F32, Row.Rounding});
    Add({Row.FromUnsigned, f32, i32, U32_TO_F32, Row.Rounding});
    Add({Row.ToSigned, v2i16, v2f16, V2F16_TO_V2S16, Row.Rounding});
    Add({Row.ToUnsigned, v2i16, v2f16, V2F16_TO_V2U16, Row.Rounding});
    Add({Row.FromSigned, v2f16, v2i16, V2S16_TO_V2F16, Row.Rounding});
    Add({Row.FromUnsigned, v2f16, v2i16, V2U16_TO_V2F16, Row.Rounding});
    // This is the instruction of `PackHalves`, which takes two floats. A narrowing has one, so the
    // second source is zero.
    Add({Row.Narrow, f16, f32, V2F32_TO_V2F16, Row.Rounding});
  }
  // `Add` holds the table by reference, so a copy of it made by `for_each` still fills the same
  // table.
  for_each(OtherPatterns, Add);
  return Table;
}

MVT fillWord(MVT VT) {
  if (VT == MVT::i8 || VT == MVT::v2i8) return v4i8;
  if (VT == MVT::i16) return v2i16;
  return VT == MVT::f16 ? v2f16 : VT;
}

const PatternTable& getPatternTable() {
  // C++ lets one thread build a local static while others wait. The table does not change
  // afterwards, so lookups need no lock and the pointers that `findPattern` returns stay valid
  // until exit.
  static const PatternTable Table = buildPatternTable();
  return Table;
}

}  // namespace

void makePatternTable() { static_cast<void>(getPatternTable()); }

const Pattern* findPattern(Operation What, MVT Result, MVT Operand) {
  const PatternTable& Table = getPatternTable();
  auto Found = Table.find(keyOf(What, Result, Operand));
  // The exact types go first, because rows such as the f16 reciprocals would be missed once
  // widened. An ADD of i8 misses there, then matches the v4i8 row and gets IADD_V4U8; the row
  // returned names v4i8, not i8.
  if (Found == Table.end()) Found = Table.find(keyOf(What, fillWord(Result), fillWord(Operand)));
  return Found == Table.end() ? nullptr : &Found->second;
}

bool isSelectable(Operation What, MVT Result, MVT Operand) {
  return findPattern(What, Result, Operand) || findExpansion(What, Result, Operand);
}

bool isSelectable(const SDNode* N) {
  ArrayRef<SDUse> Operands = getValueOperands(N);
  // Emptiness is tested first because `front()` needs an element. The first result and the first
  // value operand alone decide; other operands' types are not looked at.
  return !Operands.empty() &&
         isSelectable(Operation(N), N->getSimpleValueType(0), Operands.front().get().getSimpleValueType());
}

// Signed and unsigned orderings give the same test, so the signedness of an integer comparison has
// to come from the instruction. `le` is the default, meant for SETLE, SETOLE and SETULE: a caller
// must not pass conditions such as SETO or SETUEQ, which would also end there.
Mod getComparisonTest(ISD::CondCode Condition) {
  switch (Condition) {
    case ISD::SETEQ:
    case ISD::SETOEQ: return Mod::eq;
    case ISD::SETNE:
    case ISD::SETUNE: return Mod::ne;
    // Ordered "not equal" is false when an operand is a NaN, where `ne`, which also serves SETUNE,
    // must be true.
    case ISD::SETONE: return Mod::gtlt;
    case ISD::SETGT:
    case ISD::SETOGT:
    case ISD::SETUGT: return Mod::gt;
    case ISD::SETGE:
    case ISD::SETOGE:
    case ISD::SETUGE: return Mod::ge;
    case ISD::SETLT:
    case ISD::SETOLT:
    case ISD::SETULT: return Mod::lt;
    default: return Mod::le;
  }
}

std::string describeOperation(const SDNode* N) {
  // An intrinsic's node is named after the generic node kind, so its own name is taken from the
  // intrinsic table.
  std::string Name =
      getIntrinsic(N) == Intr::None ? N->getOperationName() : quor::getIntrinsicInfo(getIntrinsic(N)).name;
  return Name + " of type " + N->getValueType(0).getEVTString();
}

}  // namespace llvm::Vestrel
