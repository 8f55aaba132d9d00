// The vocabulary of the serialised form. A token is an unsigned LEB128 number; some are followed by another such
// number, or by a string and a NUL.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/shader/lir/context.h"

namespace quor::lir::serial {

inline constexpr uint8_t kHeader[] = {'V', 'I', 'R', 1};

// A token whose name ends in `First` begins a run with one token for each value of an enumeration.
enum Token : uint32_t {
  End = 0,
  Number = 3,
  SwizzleText = 4,
  CombineText = 5,
  NodeId = 6,
  Key = 7,
  Name = 8,
  Section = 9,
  Label = 10,
  LabelReference = 11,
  Colon = 12,
  Comma = 13,
  After = 14,
  Plus = 15,
  VectorOpen = 16,
  VectorClose = 17,
  LeftParen = 18,
  RightParen = 19,
  Open = 20,
  Close = 21,
  EntryOpen = 22,
  EntryClose = 23,
  Times = 24,
  NoType = 25,
  IntFirst = 26,
  FloatFirst = 30,
  BoolFirst = 34,
  PointerFirst = 38,
  SpaceWord = 42,
  SizeWord = 43,
  AlignmentWord = 44,
  BuiltinWord = 45,
  FunctionWord = 46,
  AddressWord = 48,
  NonTemporal = 49,
  True = 50,
  False = 51,
  Successor = 53,
  Pinned = 54,
  EntryPoint = 55,
  AlwaysInline = 56,
  Metadata = 57,
  ConditionFirst = 58,
  RoundingFirst = 74,
  BarrierReads = 78,
  BarrierWrites = 79,
  AttachmentFirst = 81,
  ClusterFirst = 83,
  IdentityFirst = 88,
  LaneOperationFirst = 104,
  NeedsQuad = 108,
  ResultClassFirst = 109,
  SampleModeFirst = 111,  // The plain mode has no token.
  DimensionFirst = 121,
  CoordModeFirst = 127,  // Nor has this one.
  AxisFirst = 132,
  Fine = 134,
  Coarse = 135,
  Unclamped = 136,
  Jump = 139,
  BranchDivergent = 140,
  BranchUniform = 141,
  SpaceFirst = 142,

  // Type descriptions.
  PointeeSpace = 231,
  PointeeSpaceFirst = 232,
  ArraySize = 236,
  AuxQualifiers = 237,
  Component = 238,
  MemberFlags = 239,
  InstanceName = 240,
  RowMajor = 241,
  KindWord = 242,
  BlockKindFirst = 243,
  Layout = 247,
  Location = 248,
  MajorStride = 249,
  MemberName = 250,
  Columns = 251,
  MemberCount = 252,
  Offset = 253,
  Precision = 254,
  PrecisionFirst = 255,
  ScalarSize = 259,
  ScalarSizeFirst = 260,
  ScalarType = 264,
  ScalarTypeFirst = 264,  // Its values start at 1.
  Semantics = 269,
  Stride = 270,
  AtomicCounterPart = 271,
  ArrayPart = 272,
  BasicPart = 273,
  BlockPart = 274,
  MatrixPart = 275,
  PointerPart = 276,
  ReadPipePart = 277,
  WritePipePart = 278,
  QueuePart = 279,
  SamplerPart = 280,
  Member = 281,
  StructPart = 282,
  TypeDescription = 283,
  TypeName = 284,
  VectorSize = 285,
  XfbOffset = 286,
  Binding = 287,

  OpcodeFirst = 288,
  Return = OpcodeFirst + uint32_t{CMPBE_OP_RETURN},
};

constexpr bool has_number(uint64_t token) { return token == Number || token == NodeId; }
constexpr bool has_text(uint64_t token) { return token >= SwizzleText && token <= LabelReference && token != NodeId; }

// Runs of built-in ids with consecutive tokens. An id outside them is written as a number.
struct BuiltinRun {
  uint32_t first_id;
  uint32_t last_id;
  uint32_t first_token;
};
inline constexpr BuiltinRun kBuiltinRuns[] = {
    {1, 6, 153},   {8, 9, 160},   {29, 29, 162}, {10, 11, 163}, {12, 13, 166}, {14, 18, 169},
    {20, 27, 175}, {30, 36, 183}, {39, 39, 190}, {41, 50, 191}, {78, 78, 201}, {51, 52, 202},
    {64, 71, 204}, {53, 63, 212}, {72, 72, 223}, {74, 75, 224}, {92, 96, 226},
};

// The neutral elements of the shuffles' reductions.
inline constexpr uint32_t kIdentities[] = {0,          0xFFFFFFFF, 1,          0x00010001, 0x80000000, 0x80008000,
                                           0x80808080, 0x7FFFFFFF, 0x7FFF7FFF, 0x7F7F7F7F, 0x3F800000, 0x3C003C00,
                                           0xFF800000, 0x7F800000, 0xFC00FC00, 0x7C007C00};

inline constexpr std::string_view kSelectorDigits = "0123456789abcdef";
inline constexpr char kNoSelector = '~';

// By ShaderKind.
inline constexpr std::string_view kShaderKindNames[] = {"unknown_shader",
                                                        "vertex_shader",
                                                        "fragment_shader",
                                                        "blend_shader",
                                                        "compute_shader",
                                                        "tessellation_control_shader",
                                                        "tessellation_evaluation_shader",
                                                        "geometry_shader"};

inline constexpr std::pair<std::string_view, Stage> kStageKeys[] = {
    {"ir_after_expand", Stage::AfterExpand},
    {"ir_after_late_expand", Stage::AfterLateExpand},
    {"ir_after_legalize_swizzle", Stage::AfterLegalizeSwizzle},
};
inline constexpr std::pair<std::string_view, bool cmpbe_options::*> kMathKeys[] = {
    {"finite_math", &cmpbe_options::finite_math},
    {"unsafe_math", &cmpbe_options::unsafe_math},
    {"signed_zeros", &cmpbe_options::signed_zeros},
};
inline constexpr std::pair<std::string_view, bool cmpbep_structured_buffer_info::*> kOutputStageKeys[] = {
    {"use_output_structured_buffer_vert", &cmpbep_structured_buffer_info::vertex_output},
    {"use_output_structured_buffer_tesc", &cmpbep_structured_buffer_info::tess_control_output},
    {"use_output_structured_buffer_tese", &cmpbep_structured_buffer_info::tess_evaluation_output},
    {"use_output_structured_buffer_geom", &cmpbep_structured_buffer_info::geometry_output},
};
inline constexpr std::pair<std::string_view, uint32_t cmpbep_structured_buffer_info::Element::*> kElementKeys[] = {
    {"buffer_index", &cmpbep_structured_buffer_info::Element::buffer_index},
    {"structure_offset", &cmpbep_structured_buffer_info::Element::structure_offset},
    {"pixel_format_specifier", &cmpbep_structured_buffer_info::Element::pixel_format_specifier},
};

// The statements of these have no type.
constexpr bool is_typeless(Opcode op) {
  return op == CMPBE_OP_DISCARD || op == CMPBE_OP_DISCARD_UNMARKED || op == CMPBE_OP_CALL ||
         op == CMPBE_OP_CONTROL_BARRIER || op == CMPBE_OP_MEMORY_BARRIER;
}

// The list in which a symbol node's name is looked up, unless the statement names another.
constexpr Space expected_space(Opcode op, Type type) {
  return op != CMPBE_OP_SYMBOL_REF ? Space::Uniform : type.space == Space::Buffer ? Space::Global : type.space;
}

// Interface types nest less deeply than this.
inline constexpr unsigned kMaxLayoutDepth = 256;
// The codes of an interface type, but for its scalar kind, run from 0 to this.
inline constexpr uint32_t kLargestLayoutCode = 3;

// Thrown by the writer for what it cannot express, and by the reader for what it cannot accept.
struct Malformed {};

}  // namespace quor::lir::serial
