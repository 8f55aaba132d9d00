// The enumerations and flag sets that the chunks of a QBS2 container hold. All are 32 bits wide in memory.

#pragma once

#include <cstdint>

#include "cutils/flags.h"

namespace quor {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using s32 = int32_t;
using b8 = bool;

inline constexpr u32 kQbs2Version = 35;

// A symbol's `address` when it has none. Otherwise it is an index, or for a uniform buffer * 65536 + byte offset.
inline constexpr u32 kNoSymbolAddress = 0xFFFFFFFF;
inline constexpr u32 kUniformBufferSpan = 0x10000;
// A symbol's `binding` or `location` when it has none.
inline constexpr u16 kNoSymbolLocation = 0xFFFF;
// The `sym_idx` of a register location that holds a constant in `uni_offset` (low half) and `size` (high half).
inline constexpr u16 kRlocConstant32 = 0xFFFF;
inline constexpr u16 kRlocConstant16 = 0xFFFE;
// The `aux_idx` of an entry binary without a pilot, and other absent offsets.
inline constexpr u32 kNoEntryIndex = 0xFFFFFFFF;

enum class cmpbe_chunk_VELA_lang : u32 {
  None = 0,
  Essl100 = 1,
  Essl300 = 2,
  OpenClC = 3,
  Essl310 = 4,
  OpenClSpirv = 5,
  Spirv = 7,
  Essl320 = 8,
};

enum class SymbolFlag : u32 {
  Invariant = 1 << 0,
  HasLocation = 1 << 1,
  Active = 1 << 2,  // It has an address, or is a member that the code reads.
  ViewDependent = 1 << 3,
  ReadFromMemory = 1 << 4,  // A uniform that is not served from the fast-access uniforms alone.
  Used = 1 << 5,
  PerPatch = 1 << 6,
  TexelFetchOnly = 1 << 7,
  StructuredBuffer = 1 << 8,
  Hidden = 1 << 9,       // A block that stays out of the uniform list.
  Captured = 1 << 10,    // By transform feedback; `binding` is buffer << 12 | byte offset.
  HasBinding = 1 << 11,  // A member of a structure whose `binding` gives its first unit.
};
QUOR_FLAG_ENUM(SymbolFlag);
using cmpbe_chunk_symbol_flags = Flags<SymbolFlag>;
// Every bit of SymbolFlag, and no other.
inline constexpr u32 symbol_flags_MAX_VALUE_ALLOWED = (static_cast<u32>(SymbolFlag::HasBinding) << 1) - 1;

// InitialValuePointer: a 64-bit offset into the program-scope structure, within a symbol's initial values.
enum class cmpbe_chunk_RELO_kind : u32 { None = 0, Address32 = 3, Address64 = 4, InitialValuePointer = 13 };

enum class cmpbe_chunk_TPGE_scalar_type : u32 { None = 0, Float = 1, Int = 2, Uint = 3, Bool = 4 };
// The binary logarithm of the size in bytes.
enum class cmpbe_chunk_TPGE_scalar_size : u32 { Bits8 = 0, Bits16 = 1, Bits32 = 2, Bits64 = 3 };
enum class cmpbe_chunk_TPGE_precision : u32 { None = 0, High = 1, Medium = 2, Low = 3 };

enum class AuxQualifier : u32 {
  Smooth = 1 << 0,
  Flat = 1 << 1,
  NoPerspective = 1 << 2,
  InterpolationMask = Smooth | Flat | NoPerspective,
  Center = 1 << 3,
  Centroid = 1 << 4,
  Sample = 1 << 5,
};
QUOR_FLAG_ENUM(AuxQualifier);
using cmpbe_chunk_TPGE_aux_qualifier = Flags<AuxQualifier>;

// The low two bits are one of Shared, Packed, Std140 and Std430.
enum class BlockLayout : u32 {
  Shared = 0,
  Packed = 1,
  Std140 = 2,
  Std430 = 3,
  PackingMask = 3,
  ColumnMajor = 1 << 2,
  RowMajor = 1 << 3,
};
QUOR_FLAG_ENUM(BlockLayout);
using cmpbe_chunk_TPIB_layout = Flags<BlockLayout>;

enum class cmpbe_chunk_TPIB_kind : u32 { Uniform = 0, Storage = 1, Input = 2, Output = 3 };
enum class cmpbe_chunk_TPPO_address_space : u32 { Private = 0, Global = 1, Constant = 2, Local = 3 };

enum class cmpbe_chunk_MTES_primitive_mode : u32 { None = 0, Isolines = 1, Triangles = 2, Quads = 3 };
enum class cmpbe_chunk_MTES_vertex_spacing : u32 { None = 0, Equal = 1, FractionalEven = 2, FractionalOdd = 3 };
enum class cmpbe_chunk_MTES_ordering : u32 { None = 0, CounterClockwise = 1, Clockwise = 2 };

enum class cmpbe_chunk_MGEO_input_primitive_mode : u32 {
  None = 0,
  Points = 1,
  Lines = 2,
  LinesAdjacency = 3,
  Triangles = 4,
  TrianglesAdjacency = 6,
};
enum class cmpbe_chunk_MGEO_output_primitive_mode : u32 { None = 0, Points = 1, LineStrip = 2, TriangleStrip = 3 };

enum class cmpbe_chunk_KPAR_flags : u32 { Unused = 0, Used = 1 };

// Where the alpha of a render target's colour comes from.
enum class cmpbe_chunk_ACHN_kind : u32 {
  Unknown = 0,
  Zero = 1,
  One = 2,
  Texture = 3,
  Uniform = 4,
  TextureTimesUniform = 5,
  SameAsTargetZero = 6,
};

using cmpbe_chunk_VEHW_core = u32;
using cmpbe_chunk_SYMB_semantics = u32;  // The number of a built-in; 0 for a symbol of the application.
using cmpbe_chunk_BLDM_flags = u32;      // One bit for each advanced blend equation, from multiply to luminosity.
using cmpbe_chunk_FSHA_flags = u32;      // The shader flags of gpu/descriptors.
using cmpbe_chunk_FSHA_variant = u32;    // The variant flags of gpu/descriptors.

inline constexpr cmpbe_chunk_FSHA_variant FSHA_variant_MAX_VALUE_ALLOWED = 0x3DE7;
inline constexpr cmpbe_chunk_SYMB_semantics SYMB_semantics_MAX_VALUE_ALLOWED = 79;

}  // namespace quor
