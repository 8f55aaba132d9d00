// The operators and built-in operations of expression nodes.
#pragma once

#include <cstdint>

namespace quor::essl {

// Numbers the operations that an expression node can carry and sorts them into families by
// comparing those numbers. The order of the enumerators is therefore a rule of its own: a range
// predicate names just the first and last member of its family, so a new operation belongs inside
// the right run, and a family that gains a new first or last member needs its predicate changed as
// well. The one enumeration serves unary, binary, assignment, built-in and texture nodes alike.
enum class Op : uint8_t {
  None,

  // Unary. The checker turns Field, a selection by name, into Member or Swizzle.
  Field, Length, Member, Swizzle,
  // The four steps stay next to each other because is_step tests from PreIncrement to
  // PostDecrement; Not and Negate lie just outside.
  Not, PreIncrement, PostIncrement, PreDecrement, PostDecrement, Negate, Plus, Complement,

  // Binary. In an assignment they make it a compound one.
  Add, Subtract, Multiply, Divide, Remainder,
  BitAnd, BitOr, BitXor, ShiftLeft, ShiftRight,
  LogicalAnd, LogicalOr, LogicalXor,
  // is_comparison ends at NotEqual, so the two whole-value comparisons that follow are not in its
  // range and have their own predicate.
  Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual,  // Component by component.
  AllEqual, AnyNotEqual,                                    // == and != of whole values.
  Index, Comma,

  // Built-in functions that work component by component.
  Radians, Degrees, Sin, Cos, Tan, Asin, Acos, Atan, Atan2, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh,
  Pow, Exp, Log, Exp2, Log2, Sqrt, InverseSqrt,
  Abs, Sign, Floor, Ceil, Trunc, Round, RoundEven, Fract, Mod, Min, Max, Clamp, Mix, Step, SmoothStep,
  MatrixCompMult, DFdx, DFdy, Fwidth, IsNan, IsInf, FloatBitsToInt, IntBitsToFloat, Ldexp,
  BitfieldExtract, BitfieldInsert, BitfieldReverse, BitCount, FindLsb, FindMsb,
  PackedFma2x16, PackedSub2x16, PackedSwizzle2x16,

  // On whole vectors and matrices.
  VectorLength, Distance, Dot, Cross, Normalize, FaceForward, Reflect, Refract,
  OuterProduct, Transpose, Determinant, Inverse, Any, All, RgbToYuv, YuvToRgb,
  PackSnorm2x16, PackUnorm2x16, PackSnorm4x8, PackUnorm4x8, PackHalf2x16,
  UnpackSnorm2x16, UnpackUnorm2x16, UnpackSnorm4x8, UnpackUnorm4x8, UnpackHalf2x16,
  PackedNarrow32To16, PackedNarrow32To8, PackedZeroExtend16To32, PackedZeroExtend8To32,

  // From here on nothing is folded.
  Fma, Modf, Frexp, UaddCarry, UsubBorrow, MulExtended,
  Barrier, MemoryBarrier, MemoryBarrierAtomicCounter, MemoryBarrierBuffer, MemoryBarrierImage, MemoryBarrierShared,
  GroupMemoryBarrier, EmitVertex, EndPrimitive,
  AtomicAdd, AtomicAnd, AtomicCompSwap, AtomicMax, AtomicMin, AtomicOr, AtomicExchange, AtomicXor,
  ImageAtomicAdd, ImageAtomicAnd, ImageAtomicCompSwap, ImageAtomicMax, ImageAtomicMin, ImageAtomicOr,
  ImageAtomicExchange, ImageAtomicXor,
  AtomicCounter, AtomicCounterDecrement, AtomicCounterIncrement, ImageSize, ImageLoad, ImageStore,
  InterpolateAtCentroid, InterpolateAtSample, InterpolateAtOffset,
  LoadExplicit, StoreExplicit, LoadMemory, StoreMemory, StoreLoadConvert, Jump, AllSamplesEqual,
  TileReadRgba16, TileReadRgba32, TileReadRg11b10, TileReadRgb9e5,

  // Texture functions. Those of version 100 use the operation that does the same.
  TextureSize, TexelFetch, TexelFetchOffset,
  Texture, TextureOffset, TextureProj, TextureProjOffset,
  TextureLod, TextureLodOffset, TextureProjLod, TextureProjLodOffset,
  TextureGrad, TextureGradOffset, TextureProjGrad, TextureProjGradOffset,
  TextureGather, TextureGatherOffset, TextureGatherOffsets,
};

// Both ends count. `first` must be declared no later than `last`, or nothing matches.
constexpr bool is_between(Op op, Op first, Op last) { return op >= first && op <= last; }
constexpr bool is_step(Op op) { return is_between(op, Op::PreIncrement, Op::PostDecrement); }
constexpr bool is_comparison(Op op) { return is_between(op, Op::Less, Op::NotEqual); }
constexpr bool is_whole_comparison(Op op) { return op == Op::AllEqual || op == Op::AnyNotEqual; }
// False for Fma, although it too works by component: it sits in the later run that is not folded.
constexpr bool is_component_wise_builtin(Op op) { return is_between(op, Op::Radians, Op::PackedSwizzle2x16); }
// Begins right after the component-wise range ends, so the two predicates together cover Radians
// to PackedZeroExtend8To32 without a gap or an overlap.
constexpr bool is_whole_vector_builtin(Op op) { return is_between(op, Op::VectorLength, Op::PackedZeroExtend8To32); }
constexpr bool is_memory_atomic(Op op) { return is_between(op, Op::AtomicAdd, Op::AtomicXor); }
constexpr bool is_image_atomic(Op op) { return is_between(op, Op::ImageAtomicAdd, Op::ImageAtomicXor); }
constexpr bool is_interpolation(Op op) { return is_between(op, Op::InterpolateAtCentroid, Op::InterpolateAtOffset); }
constexpr bool is_tile_read(Op op) { return is_between(op, Op::TileReadRgba16, Op::TileReadRgb9e5); }
// Has no upper end, so whatever is added after TextureGatherOffsets counts as a texture function.
constexpr bool is_texture(Op op) { return op >= Op::TextureSize; }

}  // namespace quor::essl
