// The variables of a program. A symbol is also the root of its type: an array points to its element, a structure or
// block to its members.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpom/stage.h"
#include "qbs2/chunk_values.h"
#include "qbs2/sampler_types.h"

namespace quor {

enum class VariableKind : uint8_t {
  None,
  Float,
  Int,
  Bool,
  Uint,
  Sampler,
  Structure,
  Matrix,
  Array,
  AtomicCounter,
  Block
};

// The compiler's numbers of the built-in variables that the linker knows, and three numbers of the linker's own.
enum class BuiltinVariable : uint32_t {
  User = 0,
  ViewId = 22,
  VertexIndex = 30,
  InstanceIndex = 31,
  VertexId = 32,
  PrimitiveId = 33,
  InstanceId = 34,
  FrontFacing = 39,
  PointCoord = 41,
  FragCoord = 42,
  NumWorkGroups = 46,
  GlobalInvocationId = 50,
  HelperInvocation = 52,
  InvocationId = 53,
  TessCoord = 55,
  Layer = 58,
  PrimitiveIdOut = 59,
  TessLevelOuter = 60,
  TessLevelInner = 61,
  IndexBuffer = 62,
  BoundingBox = 63,
  Position = 64,
  PointSize = 65,
  FragDepth = 68,
  CapturedPosition = 70,
  CapturedPointSize = 71,
  PerVertex = 74,
  UserPerPatch = 201,
  UserPerView = 203,
};

inline constexpr int32_t kNoLocation = -1;  // Also no binding, no block and no address.
inline constexpr uint8_t kHalfSizeShift = 1;
inline constexpr uint8_t kWordSizeShift = 2;

struct gles_symbol;

// Where a vertex shader variant passes an attribute through to a varying unchanged: between the varying (of the vertex
// stage's outputs and of the fragment stage's inputs) and the program input whose value it carries, with the location
// of the varying that the variant leaves to the attribute.
struct gles_forward_link {
  const gles_symbol* other;
  uint32_t size;
};

// A counted list of symbol records: a structure's or block's members, a stage's inputs or outputs, the entries of an
// interface.
using gles_symbol_table = std::vector<gles_symbol*>;

struct gles_symbol {
  std::string name;  // Of a block, the block's name and not its instance's.
  VariableKind kind = VariableKind::None;
  BuiltinVariable builtin_id = BuiltinVariable::User;

  // Scalars, vectors and matrices. A vector is a matrix of one column.
  VariableKind component_kind = VariableKind::None;
  uint8_t size_shift = 0;            // Scalars and vectors: the binary logarithm of a component's size in bytes.
  uint8_t component_size_shift = 0;  // The same for the components of a matrix.
  uint8_t vector_size = 0;
  uint8_t columns = 1;
  bool row_major = false;
  uint32_t matrix_stride = 0;
  cmpbe_chunk_TPGE_precision precision = cmpbe_chunk_TPGE_precision::None;
  Flags<AuxQualifier> aux_qualifier;

  uint32_t sampler_type = 0;  // Samplers and images: see gles_sampler_type_info.
  uint32_t counter_offset = 0;

  // Arrays.
  gles_symbol* element = nullptr;
  uint32_t array_size = 0;  // 0 when unsized.
  uint32_t array_stride = 0;

  // Structures and blocks.
  std::string type_name;
  gles_symbol_table members;
  uint32_t data_size = 0;
  bool named_instance = false;
  Flags<BlockLayout> layout;

  // Of a member, its place in the parent. Of a variable, the address that the compiler gave it, or kNoLocation.
  int32_t offset = 0;
  // Of a program's entry, the address that each stage's code gives it (its `offset` there); kNoLocation in the stages
  // that do not declare it. The members of a block with a position have their own.
  PerStage<int32_t> stage_address = {{kNoLocation, kNoLocation, kNoLocation, kNoLocation, kNoLocation, kNoLocation}};
  uint32_t element_size = 0;
  int32_t explicit_location = kNoLocation;
  int32_t binding = kNoLocation;
  uint32_t location_count = 0;
  int32_t location = kNoLocation;     // Its first entry in its table's location map.
  int32_t block_index = kNoLocation;  // Of a block and all in it: its first index.
  // Where its locations begin among those of the structure that it was declared in; see
  // gles_symbol::declared_locations.
  uint32_t declared_offset = 0;
  // A uniform structure is split into its values and its samplers. This counts the locations of both.
  uint32_t declared_locations = 0;

  // Of a varying: the attributes that a vertex variant passes through it, by name, from the variant's pairs. Of a
  // varying and of a program input: the links between them that the link made of those pairs.
  std::vector<std::pair<std::string, uint32_t>> variant_pairs;
  std::vector<gles_forward_link> forward_links;

  StageMask active_stages;  // The program interface reports it.
  StageMask used_stages;    // The code reads or writes it.
  StageMask flag_stages;    // The source names it.
  StageMask declared_stages;

  bool invariant = false;
  bool per_vertex = false;  // Declared as an array over vertices, which the type leaves out.
  bool per_view = false;
  // A block of built-in variables of a SPIR-V module, or one of its members, whatever the module names them.
  bool decorated_builtin = false;

  bool is_numeric() const { return component_kind != VariableKind::None; }
  bool is_array() const { return kind == VariableKind::Array; }
  bool has_members() const { return kind == VariableKind::Structure || kind == VariableKind::Block; }
  bool is_builtin() const { return decorated_builtin || name.starts_with("gl_"); }
  bool is_internal() const { return name.starts_with("gl_quor"); }
  bool is_live() const { return static_cast<bool>(active_stages | used_stages); }
};

// The binary logarithm of the size in bytes of a scalar's, vector's or matrix's components.
inline uint8_t gles_symbol_component_shift(const gles_symbol& symbol) {
  return symbol.kind == VariableKind::Matrix ? symbol.component_size_shift : symbol.size_shift;
}

// The type beneath all array levels.
const gles_symbol& gles_symbol_strip_arrays(const gles_symbol& symbol);
// The last array level, whose element is no array; the symbol itself when it is no array.
const gles_symbol& gles_symbol_innermost_array(const gles_symbol& symbol);
// Whether the program interface reports the variable, its array levels and their element, which is no structure and
// no block.
bool gles_symbol_is_active_leaf(const gles_symbol& symbol);
// The scalars, vectors, matrices and active samplers of the type: arrays multiply, structures and blocks add up.
uint32_t gles_symbol_count_entries(const gles_symbol& symbol);
// The first record below all array levels, and in `product` the product of their sizes, an unsized one counting as
// one (1 for no array). Null when a level has no element.
const gles_symbol* gles_symbol_array_element(const gles_symbol* symbol, uint32_t& product);
// The product of the sizes of all array levels.
inline uint32_t gles_symbol_instance_count(const gles_symbol& symbol) {
  uint32_t product;
  gles_symbol_array_element(&symbol, product);
  return product;
}
bool gles_symbol_is_block(const gles_symbol& symbol);
// An array, of any depth, of atomic counters; a single counter is none.
bool gles_symbol_is_atomic_counter_array(const gles_symbol& symbol);

// Of a scalar or vector, one column of `vector_size` rows.
struct gles_matrix_dims {
  uint8_t columns;
  uint8_t rows;

  bool operator==(const gles_matrix_dims&) const = default;
};
inline gles_matrix_dims gles_symbol_matrix_dims(const gles_symbol& symbol) {
  return {symbol.columns, symbol.vector_size};
}

uint32_t gles_symbol_component_count(const gles_symbol& symbol);
uint32_t gles_symbol_vector_count(const gles_symbol& symbol);
const char* gles_symbol_kind_name(const gles_symbol& symbol);

// Of a block whose last member is an unsized array, that member; else null.
const gles_symbol* gles_symbol_trailing_array(const gles_symbol& block);
// The stride of that member; 0 without one.
uint32_t gles_symbol_trailing_array_stride(const gles_symbol& block);
// An array of arrays or of structures or blocks, which the program interface enters; an array of scalars, vectors or
// matrices is a resource of its own.
inline bool gles_symbol_is_array_of_aggregates(const gles_symbol& symbol) {
  return symbol.is_array() && (symbol.element->is_array() || symbol.element->has_members());
}
const gles_symbol* gles_symbol_find_member_by_builtin(const gles_symbol& block, BuiltinVariable id);
// Null for anything but a block with a position in it.
const gles_symbol* gles_symbol_find_position_member(const gles_symbol& symbol);

// Fills `record` for a built-in variable that the fragment stage may have without declaring it, such as the depth that
// its code writes; the caller names it. An id of no such variable gives a record of no kind, in no stage.
void gles_symbol_init_builtin(BuiltinVariable id, gles_symbol& record);

// Calls `visit` for the symbol and everything beneath it.
template <typename Symbol, typename Visitor>
void gles_symbol_visit(Symbol& symbol, const Visitor& visit) {
  visit(symbol);
  if (symbol.element) gles_symbol_visit<Symbol>(*symbol.element, visit);
  for (gles_symbol* member : symbol.members) gles_symbol_visit<Symbol>(*member, visit);
}

// ---- Samplers and images

inline constexpr unsigned kProgramTextureUnits = 96;
inline constexpr unsigned kProgramTextureTargets = 9;

// In the order of the targets' slots in a draw state.
enum class SamplerTarget : uint8_t {
  Texture2D,
  CubeMap,
  External,
  Texture3D,
  Array2D,
  Multisample2D,
  MultisampleArray2D,
  CubeMapArray,
  Buffer,
};

// The texture slot of a draw state that a sampler reads.
constexpr uint32_t gles_sampler_key(SamplerTarget target, unsigned unit) {
  return static_cast<unsigned>(target) * kProgramTextureUnits + unit;
}

struct gles_sampler_type {
  SamplerTypeCode code;
  uint16_t gl_type;
  SamplerTarget target;
  bool is_image = false;
  bool is_shadow = false;
};

// Null for a code that is no sampler or image type of the shading language.
const gles_sampler_type* gles_sampler_type_info(uint32_t code);

// The GL type of a symbol, or of an array's elements; 0 for a structure or block.
uint32_t gles_symbol_gl_type(const gles_symbol& symbol);

}  // namespace quor
