// Builds the vertex program of OpenGL ES 1.1 for one vertex key, as LIR, and takes it through the back end.
//
// The program reads the uniform blocks of gpu/fixed_function_constants.h and writes the outputs that the fragment
// programs read. Lighting works in 16-bit floats, which hold colours well enough; where a light lies, and how far,
// stays in 32-bit floats, since the square of a distance beyond 256 is more than a 16-bit float holds.
//
// The matrices that the position comes from end in the viewport, so the program gives the position in homogeneous
// window coordinates, and the driver makes the position store's own viewport transform one that changes nothing.

#include <cstddef>

#include "compiler/shader/api/fixed_function/generated_module.h"
#include "compiler/shader/api/fixed_function/vertex_generator.h"
#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_outputs.h"

namespace quor {

using namespace lir;

namespace {

using Word0 = gles1_vertex_word0;
using Word1 = gles1_vertex_word1;

constexpr Type kVec4 = cmpbep_type_with_lanes(kF32, 4);
constexpr Type kVec3 = cmpbep_type_with_lanes(kF32, 3);
constexpr Type kHalf4 = cmpbep_type_with_lanes(kF16, 4);
constexpr Type kHalf3 = cmpbep_type_with_lanes(kF16, 3);
constexpr uint32_t kMatrixBytes = sizeof(cmath_mat4::elements);
// Columns lie one vec4 apart, so column 3 of a matrix starts 48 bytes after the matrix does.
constexpr uint32_t kColumnBytes = kMatrixBytes / 4;

// The attributes, by their numbers.
enum class Attribute : uint32_t {
  // Each number serves twice, as the attribute's location and as its index in kAttributeNames, so
  // the two lists must keep the same order.
  Normal = 0,
  PointSize = 1,
  Position = 2,
  Color = 3,
  MatrixIndices = 4,
  Weights = 5,
  // The first of a run with one attribute for each texture unit: unit 3 reads attribute 9, which
  // is "attr_TexCoord3".
  TexCoord0 = 6,
};

struct BlockRow {
  const char* name;
  Gles1Block binding;
  uint32_t size;
};

// The sizes come from the structures themselves, so a block grows with its structure. The order of
// the rows is free, because a block is found by its binding.
constexpr BlockRow kBlocks[] = {
    {"gles1_vertex_constants", Gles1Block::Constants, sizeof(gles1_vertex_constants)},
    {"gles1_vertex_light_geometry", Gles1Block::LightGeometry, sizeof(gles1_vertex_light_geometry)},
    {"gles1_rectangle", Gles1Block::Rectangle, sizeof(gles1_rectangle)},
};

// Offsets in gles1_vertex_constants, and in gles1_vertex_light_geometry.
#define CONSTANT(field) offsetof(gles1_vertex_constants, field)
#define GEOMETRY(field) offsetof(gles1_vertex_light_geometry, field)
// The stride of the per-light arrays of 16-bit vectors: four lanes, even where only three are
// read.
constexpr uint32_t kHalfLightBytes = sizeof(gles1_halves<4>);

// Where the fragment programs read each output.
using namespace gles1_varying_location;

constexpr const char* kTexCoordNames[] = {"var_TexCoord0", "var_TexCoord1", "var_TexCoord2", "var_TexCoord3",
                                          "var_TexCoord4", "var_TexCoord5", "var_TexCoord6", "var_TexCoord7"};
constexpr const char* kAttributeNames[] = {
    "attr_Normal",          "attr_PointSize", "attr_Position",  "attr_PrimaryColor", "attr_SkinningIndices",
    "attr_SkinningWeights", "attr_TexCoord0", "attr_TexCoord1", "attr_TexCoord2",    "attr_TexCoord3",
    "attr_TexCoord4",       "attr_TexCoord5", "attr_TexCoord6", "attr_TexCoord7"};

// Emits the whole program into the single block of one entry function. The methods add nodes as
// they run, so the key's choices are made here, while choices that depend on uniforms or
// attributes become selects in the program. `eye_`, `normal_` and `corner_` carry results from the
// first half of build() to the texture coordinates.
class VertexProgram {
 public:
  VertexProgram(Context& context, const gles1_vertex_key& key, bool is_draw_tex)
      : context_(context),
        key_(key),
        is_draw_tex_(is_draw_tex),
        b_(cmpbe_block_create(cmpbe_function_create(context, {}, "__start", /*is_entry_point=*/true, {}))) {
    // All three blocks are declared whichever of them the program goes on to read.
    for (const BlockRow& row : kBlocks) declare_block(row);
  }

  void build() {
    // This must come before the texture coordinates, which read the corner of a rectangle, or the
    // eye-space position and normal of a vertex.
    is_draw_tex_ ? draw_rectangle() : transform_and_light();
    write_texture_coordinates();
    cmpbe_build_return(b_);
  }

 private:
  // ---- Symbols

  void declare_block(const BlockRow& row) {
    Symbol* block = cmpbe_symbol_new(context_, row.name, Space::Uniform, row.size, kColumnBytes);
    const auto layout = BlockLayout::Std140 | BlockLayout::ColumnMajor;
    block->type = context_.arena.make<cmpbe_chunk_TYPE>(
        cmpbe_chunk_TYPE{.tpib = context_.arena.make<cmpbe_chunk_TPIB>(
                             cmpbe_chunk_TPIB{layout, cmpbe_chunk_TPIB_kind::Uniform, row.size, 0, nullptr, nullptr})});
    cmpbep_metadata_set_int(block->metadata, key::kBinding, to_underlying(row.binding));
    cmpbep_metadata_set_bool(block->metadata, key::kDisallowRmu);
    cmpbep_metadata_set_bool(block->metadata, key::kIsUsed);
    // Filed under the binding, which is how uniform() looks the block up.
    blocks_[to_underlying(row.binding)] = block;
  }

  Node* uniform(Gles1Block block, Type type, size_t offset) const {
    return uniform(block, type, cmpbep_const_int(b_, static_cast<uint32_t>(offset)));
  }
  // The offset may be computed in the program, as it is for the palette matrix that a vertex
  // picks.
  Node* uniform(Gles1Block block, Type type, Node* offset) const {
    return b_.node(CMPBE_OP_UNIFORM_LOAD, type,
                   {cmpbe_build_opcode59(b_, pointer32(Space::Uniform), blocks_[to_underlying(block)]), offset});
  }
  Node* constant(Type type, size_t offset) const { return uniform(Gles1Block::Constants, type, offset); }

  // The four columns of a matrix at a byte offset of the block.
  struct Matrix {
    std::array<Node*, 4> columns;
  };
  Matrix matrix(Gles1Block block, Node* offset) const {
    Matrix result;
    for (uint32_t column = 0; column < 4; ++column)
      result.columns[column] = uniform(block, kVec4, b_.iadd(offset, cmpbep_const_int(b_, column * kColumnBytes)));
    return result;
  }
  Matrix matrix(Gles1Block block, size_t offset) const {
    return matrix(block, cmpbep_const_int(b_, static_cast<uint32_t>(offset)));
  }

  // Sums the columns weighted by the vector's lanes. A vector of three lanes leaves column 3 out,
  // as if its w were 0, so a normal is turned but not translated.
  Node* multiply(const Matrix& matrix, Node* vector) const {
    Node* sum = b_.fmul(matrix.columns[0], cmpbep_node_new_splat_lane(b_, vector, 0, 4));
    for (unsigned column = 1; column < vector->type.lanes; ++column)
      sum = b_.fmadd(matrix.columns[column], cmpbep_node_new_splat_lane(b_, vector, column, 4), sum);
    return sum;
  }

  // Declares an attribute at its first use and reuses the symbol after that, so the program lists
  // only the attributes that it reads. The first caller's type becomes the symbol's type, so each
  // attribute should be asked for with one type throughout.
  Node* attribute(Attribute number, Type type) {
    Symbol*& input = attributes_[to_underlying(number)];
    if (!input) {
      input = cmpbe_symbol_new(context_, kAttributeNames[to_underlying(number)], Space::Attribute, 1, 1);
      input->type = context_.arena.make<cmpbe_chunk_TYPE>(
          cmpbep_type_desc_basic(context_.arena, type, false, cmpbe_chunk_TPGE_precision::High));
      cmpbep_metadata_set_int(input->metadata, key::kLocation, to_underlying(number));
      cmpbep_metadata_set_bool(input->metadata, key::kIsUsed);
    }
    return b_.node(CMPBE_OP_INPUT_LOAD_F, type, {cmpbe_build_symbol_ref(b_, input)});
  }

  // Declares an output; store() fills it. A built-in output is known by its `builtin` and records
  // no location, so the 0 that callers pass for one has no effect.
  Symbol* output(std::string_view name, Type type, uint32_t elements, uint32_t location,
                 BuiltinId builtin = BuiltinId::None) const {
    Symbol* symbol = cmpbe_symbol_new(context_, name, Space::Varying, elements, 1);
    const bool is_half = type.size == Size::B16;
    cmpbe_chunk_TYPE element = cmpbep_type_desc_basic(
        context_.arena, type, false, is_half ? cmpbe_chunk_TPGE_precision::Medium : cmpbe_chunk_TPGE_precision::High);
    symbol->type = context_.arena.make<cmpbe_chunk_TYPE>(
        elements == 1 ? element : cmpbep_type_desc_array(context_.arena, element, elements));
    symbol->builtin = builtin;
    if (builtin == BuiltinId::None) cmpbep_metadata_set_int(symbol->metadata, key::kLocation, location);
    cmpbep_metadata_set_bool(symbol->metadata, key::kIsUsed);
    return symbol;
  }

  // With an address the value goes there, as to one element of an array, and `symbol` is not used.
  void store(Symbol* symbol, Node* value, Node* address = nullptr) const {
    b_.node(CMPBE_OP_OUTPUT_STORE_F, value->type, {address ? address : cmpbe_build_symbol_ref(b_, symbol), value});
  }
  // The output takes its type from the value, so a caller that narrows the value to 16 bits also
  // makes the varying a 16-bit one.
  void write(std::string_view name, Node* value, uint32_t location) const {
    store(output(name, value->type, 1, location), value);
  }

  void write_position(Node* clip) const {
    store(output("gl_Position", kVec4, 1, 0, BuiltinId::Position), b_.op(CMPBE_OP_VIEWPORT_TRANSFORM, clip));
  }

  // ---- glDrawTex: a rectangle whose corners and crops come as zeros and ones of the vertex number

  void draw_rectangle() {
    Symbol* vertex_id = cmpbe_symbol_new(context_, "gl_VertexID", Space::Attribute, 1, 1);
    vertex_id->builtin = BuiltinId::VertexId;
    vertex_id->type = context_.arena.make<cmpbe_chunk_TYPE>(
        cmpbep_type_desc_basic(context_.arena, kI32, true, cmpbe_chunk_TPGE_precision::High));
    cmpbep_metadata_set_bool(vertex_id->metadata, key::kIsUsed);
    Node* id = b_.node(CMPBE_OP_INPUT_LOAD_S, kI32, {cmpbe_build_symbol_ref(b_, vertex_id)});
    // Bit 0 of the vertex number picks the x side and the bits above it the y side: vertices 0 to
    // 3 give (0, 0), (1, 0), (0, 1) and (1, 1). Numbers above 3 would fall outside the rectangle.
    Node* corner = b_.vector({b_.convert(CMPBE_OP_S2F, kF32, b_.int_op(CMPBE_OP_AND, id, 1)),
                              b_.convert(CMPBE_OP_S2F, kF32, b_.int_op(CMPBE_OP_ASR, id, 1))});
    // Kept for cropped(), which picks the crop's corner with the same zeros and ones.
    corner_ = corner;
    Node* corners = uniform(Gles1Block::Rectangle, kVec4, offsetof(gles1_rectangle, corners));
    Node* depth = uniform(Gles1Block::Rectangle, kF32, offsetof(gles1_rectangle, depth));
    write_position(b_.vector({between(corners, corner), depth, cmpbep_const_float(b_, kF32, 1)}));
    Node* colour = uniform(Gles1Block::Rectangle, kVec4, offsetof(gles1_rectangle, color));
    write("var_PrimaryColor", b_.resize(cmpbep_build_fclamp_consts(b_, colour, 0, 1), Size::B16), kPrimaryColor);
    // The rectangle lies at the eye, for fog.
    write("var_FogDist", cmpbep_const_zero(b_, kF16), kFogDist);
    // Both kinds of program write the colour, the fog distance and the clip distance, so those
    // three outputs exist whichever branch build() takes.
    write("var_ClipPlaneSignedDist", cmpbep_const_zero(b_, kF16), kClipPlaneSignedDist);
  }

  // mix(corners.xy, corners.zw, t)
  Node* between(Node* corners, Node* t) const {
    Node* low = b_.take_lanes(corners, 2);
    Node* high = cmpbe_build_swizzle(b_, corners, {2, 3});
    // With x from 10 to 50, t = 0 gives 40 * 0 + 10 = 10 and t = 1 gives 40 * 1 + 10 = 50.
    return b_.fmadd(b_.fadd(high, b_.fneg(low)), t, low);
  }

  // ---- Transform and lighting

  void transform_and_light() {
    const Word0 word = key_.word0;
    Node* position = attribute(Attribute::Position, kVec4);
    if (word.get(Word0::kSkinning)) {
      // A skinned position exists only in eye space, so it goes on from there through the
      // projection. Without skinning one combined matrix takes the position all the way, and
      // `eye_` is computed beside it for lighting, fog, the clip plane and the rest.
      skin(position);
      write_position(multiply(matrix(Gles1Block::Constants, CONSTANT(proj_viewport)), eye_));
    } else {
      eye_ = multiply(matrix(Gles1Block::Constants, CONSTANT(model_view)), position);
      write_position(multiply(matrix(Gles1Block::Constants, CONSTANT(model_view_proj_viewport)), position));
    }
    // Needs `eye_`, from which the attenuation takes the distance.
    write_point_size();

    Node* front =
        word.get(Word0::kEyeSpaceNormal) ? lit(normal()) : b_.resize(attribute(Attribute::Color, kVec4), Size::B16);
    // The lights are summed without a bound, so the colour is brought into 0 to 1 only here, after
    // the last of them.
    front = cmpbep_build_fclamp_consts(b_, front, 0, 1);
    write("var_PrimaryColor", front, kPrimaryColor);
    if (word.get(Word0::kTwoSided)) {
      Symbol* colours = output("var_PrimaryColorTwosided", kHalf4, 2, kPrimaryColorTwosided);
      const auto element = [&](uint32_t index) {
        return b_.node(CMPBE_OP_ELEMENT_ADDRESS, pointer32(Space::Varying),
                       {cmpbe_build_symbol_ref(b_, colours), cmpbep_const_int(b_, index)});
      };
      // Element 0 holds the colour of the back, lit with the normal reversed, and element 1
      // repeats the front colour. The negation makes a new node, so `normal_` still points to the
      // front.
      store(colours, cmpbep_build_fclamp_consts(b_, lit(b_.fneg(normal())), 0, 1), element(0));
      store(colours, front, element(1));
    }
    Node* depth = b_.fabs(b_.lane(eye_, 2));
    Node* fog_factor = b_.resize(constant(kF16, CONSTANT(fog_factor)), Size::B32);
    // The product is formed in 32 bits and narrowed afterwards. A depth of 100000 is more than a
    // 16-bit float holds, but with a factor of 0.01 the 1000 that is written fits.
    write("var_FogDist", b_.resize(b_.fmul(depth, fog_factor), Size::B16), kFogDist);
    Node* plane = b_.resize(constant(kHalf4, CONSTANT(clip_plane_coefficients)), Size::B32);
    write("var_ClipPlaneSignedDist", b_.resize(b_.dot(plane, eye_), Size::B16), kClipPlaneSignedDist);
  }

  // The eye-space position and normal as the weighted sum over the vertex units of the palette.
  void skin(Node* position) {
    Node* indices = attribute(Attribute::MatrixIndices, kVec4);
    Node* weights = attribute(Attribute::Weights, kVec4);
    Node* given_normal = attribute(Attribute::Normal, kVec3);
    Node* bones = constant(kI32, CONSTANT(num_bones));
    Node* eye = cmpbep_const_zero(b_, kVec4);
    Node* normal = cmpbep_const_zero(b_, kVec3);
    for (unsigned unit = 0; unit < gles1_limits::kVertexUnits; ++unit) {
      Node* index = b_.convert(CMPBE_OP_F2S, kI32, b_.lane(indices, unit), Rounding::TowardZero);
      // The mask keeps the index inside the palette whatever the attribute holds, which relies on
      // kPaletteMatrices being a power of two. With 32 matrices, for instance, index 33 would read
      // matrix 1.
      index = b_.int_op(CMPBE_OP_AND, index, gles1_limits::kPaletteMatrices - 1);
      Node* offset =
          b_.iadd(b_.int_op(CMPBE_OP_IMUL, index, kMatrixBytes), cmpbep_const_int(b_, CONSTANT(skinning_matrices)));
      const Matrix bone = matrix(Gles1Block::Constants, offset);
      Node* weight = b_.lane(weights, unit);
      // The loop is unrolled over all the vertex units, and a unit at or past `num_bones` leaves
      // both sums as they were. With 2 bones, units 0 and 1 count.
      Node* counts = b_.compare(Condition::SignedLt, cmpbep_const_int(b_, unit), bones);
      eye =
          b_.select(counts, b_.fmadd(multiply(bone, position), cmpbep_node_new_splat_lane(b_, weight, 0, 4), eye), eye);
      Node* turned = b_.fmul(inverse_transposed(bone, given_normal), cmpbep_node_new_splat_lane(b_, weight, 0, 3));
      // A unit of weight 0 may name a matrix that has no inverse. Its division by a determinant of
      // 0 gives an infinity or a NaN, which times 0 is still a NaN, so the sum has to skip the
      // unit instead of adding it. The position needs no such test, as it divides by nothing.
      Node* weighs = b_.bit_and(counts, b_.compare(Condition::FloatNe, weight, cmpbep_const_zero(b_, kF32)));
      normal = b_.select(weighs, b_.fadd(normal, turned), normal);
    }
    eye_ = eye;
    // normal() finds this set and so never applies the normal matrix to a skinned normal.
    normal_ = normal;
  }

  // The x lane is a.y * c.z - a.z * c.y, and the others follow by rotation; (1, 0, 0) and (0, 1,
  // 0) give (0, 0, 1). Swapping the arguments flips the sign.
  Node* cross(Node* a, Node* c) const {
    return b_.fadd(b_.fmul(cmpbe_build_swizzle(b_, a, {1, 2, 0}), cmpbe_build_swizzle(b_, c, {2, 0, 1})),
                   b_.fneg(b_.fmul(cmpbe_build_swizzle(b_, a, {2, 0, 1}), cmpbe_build_swizzle(b_, c, {1, 2, 0}))));
  }

  // The normal times the inverse of the matrix's upper 3 x 3: with columns a, b, c, that is
  // (n.x (b x c) + n.y (c x a) + n.z (a x b)) / det.
  Node* inverse_transposed(const Matrix& matrix, Node* normal) const {
    Node* a = b_.take_lanes(matrix.columns[0], 3);
    Node* bc = b_.take_lanes(matrix.columns[1], 3);
    Node* c = b_.take_lanes(matrix.columns[2], 3);
    Node* sum = b_.fmul(cross(bc, c), cmpbep_node_new_splat_lane(b_, normal, 0, 3));
    sum = b_.fmadd(cross(c, a), cmpbep_node_new_splat_lane(b_, normal, 1, 3), sum);
    sum = b_.fmadd(cross(a, bc), cmpbep_node_new_splat_lane(b_, normal, 2, 3), sum);
    // For a matrix that scales by 2, b x c is (4, 0, 0) and the determinant 8, so the normal (1,
    // 0, 0) becomes (0.5, 0, 0). The length is not restored here; normal() does that when the key
    // asks for it.
    Node* determinant = b_.dot(a, cross(bc, c));
    return b_.fdiv(sum, cmpbep_node_new_splat_lane(b_, determinant, 0, 3));
  }

  // The eye-space normal, computed at the first call and shared by lighting, both sides and the
  // generated texture coordinates. After skinning only the normalization is left to do, and
  // `normalized_` keeps later calls from adding it again.
  Node* normal() {
    if (!normal_) {
      const Matrix normals = matrix(Gles1Block::Constants, CONSTANT(normal_matrix));
      normal_ = b_.take_lanes(multiply(normals, attribute(Attribute::Normal, kVec3)), 3);
    }
    if (key_.word0.get(Word0::kUnitLengthNormals) && !normalized_) {
      normal_ = b_.op(CMPBE_OP_NORMALIZE, normal_);
      normalized_ = true;
    }
    return normal_;
  }

  // exponent == 0 ? 1 : pow(max(base, 0), exponent)
  Node* power(Node* base, Node* exponent) const {
    // The base is clamped because a negative one has no real power in general. The select then
    // settles the exponent 0, so that even a base of 0 gives 1.
    Node* raised = b_.op(CMPBE_OP_FPOW, cmpbep_build_fmax_zero(b_, base), exponent);
    return b_.select(b_.compare(Condition::FloatEq, exponent, cmpbep_const_zero_like(b_, exponent)),
                     cmpbep_const_float(b_, base->type, 1), raised);
  }

  // A light's colour or direction, by the light's slot: the enabled lights fill the first slots.
  Node* light_halves(size_t array, unsigned slot, uint32_t lanes) const {
    return constant(cmpbep_type_with_lanes(kF16, lanes), array + slot * kHalfLightBytes);
  }
  // Scalars are packed one after another, without the four-lane stride of the vectors.
  Node* light_half(size_t array, unsigned slot) const { return constant(kF16, array + slot * sizeof(gles1_half)); }

  // The lit colour of a vertex that faces `facing`. With colour material the vertex colour is the material's ambient
  // and diffuse colour, which the light colours then leave out.
  Node* lit(Node* facing) {
    const Word0 word = key_.word0;
    Node* given = word.get(Word0::kColorMaterial) ? b_.resize(attribute(Attribute::Color, kVec4), Size::B16) : nullptr;
    Node* colour = constant(kHalf3, CONSTANT(scene_color));
    if (given) {
      // The vertex colour stands in for the material's ambient colour, so the scene's colour has
      // to be put together for each vertex. Otherwise `scene_color` is taken as it is.
      colour = b_.fmadd(b_.take_lanes(given, 3), constant(kHalf3, CONSTANT(scene_ambient)),
                        constant(kHalf3, CONSTANT(material_emissive)));
    }
    Node* lights = b_.resize(constant(kI16, CONSTANT(num_lights)), Size::B32, /*is_signed=*/true);
    Node* half_facing = b_.resize(facing, Size::B16);
    const auto count = Gles1LightCount(word.get(Word0::kLightCountClass));
    // The key bounds how many slots are unrolled, and the uniform count decides which of them add
    // anything. In the class of many lights with `num_lights` at 3, slots 0 to 2 add to the colour
    // and the results of the others are dropped. Any class but these two leaves the scene's colour
    // alone.
    const unsigned slots = count == Gles1LightCount::Lights     ? gles1_limits::kLights
                           : count == Gles1LightCount::OneLight ? 1
                                                                : 0;
    for (unsigned slot = 0; slot < slots; ++slot) {
      Node* contribution = light(slot, half_facing, given);
      Node* is_enabled = b_.compare(Condition::SignedLt, cmpbep_const_int(b_, slot), lights);
      colour = b_.select(is_enabled, b_.fadd(colour, contribution), colour);
    }
    Node* alpha = given ? b_.lane(given, 3) : constant(kF16, CONSTANT(material_diffuse_alpha));
    return b_.vector({colour, alpha});
  }

  // One light's share of the colour: (ambient + diffuse * incidence + specular * highlight) *
  // strength, where strength joins the distance attenuation and the spotlight factor.
  Node* light(unsigned slot, Node* facing, Node* given) {
    const Word0 word = key_.word0;
    Node* position = uniform(Gles1Block::LightGeometry, kVec4, GEOMETRY(positions) + slot * sizeof(cmath_vec4));
    Node* w = b_.lane(position, 3);
    // A w of 0 marks a light at infinity, whose xyz is already the direction towards it. The
    // division by w below is emitted for such a light too, and the select discards its result.
    Node* is_positional = b_.compare(Condition::FloatNe, w, cmpbep_const_zero(b_, kF32));
    Node* eye = b_.take_lanes(b_.fdiv(eye_, cmpbep_node_new_splat_lane(b_, eye_, 3, 4)), 3);
    Node* path =
        b_.select(is_positional,
                  b_.fadd(b_.fdiv(b_.take_lanes(position, 3), cmpbep_node_new_splat_lane(b_, w, 0, 3)), b_.fneg(eye)),
                  b_.take_lanes(position, 3));
    // Normalized in 32 bits and only then narrowed, because the path itself may be too long for a
    // 16-bit float while a unit vector is not.
    Node* to_light = b_.resize(b_.op(CMPBE_OP_NORMALIZE, path), Size::B16);

    Node* strength = cmpbep_const_float(b_, kF32, 1);
    if (word.get(Word0::kAttenuation)) {
      Node* distance = b_.node(CMPBE_OP_LENGTH, kF32, {path});
      Node* terms = b_.vector({cmpbep_const_float(b_, kF32, 1), distance, b_.fmul(distance, distance)});
      Node* coefficients =
          uniform(Gles1Block::LightGeometry, kVec3, GEOMETRY(attenuations) + slot * sizeof(cmath_vec4));
      // Coefficients (1, 0, 0.25) at a distance of 2 give 1 / (1 + 0 + 1) = 0.5. A light at
      // infinity has no distance and keeps the strength 1.
      strength = b_.select(is_positional, b_.op(CMPBE_OP_FRCP, b_.dot(coefficients, terms)), strength);
    }
    if (word.get(Word0::kSpotlight)) {
      // A light that is no spotlight has a cosine below -1 and the exponent 0, so its factor is 1.
      Node* direction = light_halves(CONSTANT(light_spot_direction), slot, 3);
      // The spot direction points away from the light, hence the negated path. A vertex exactly on
      // the edge of the cone still counts as inside, since only a smaller cosine gives 0.
      Node* alignment = b_.dot(b_.fneg(to_light), direction);
      Node* cosine = light_half(CONSTANT(light_spot_cos_cutoff_angle), slot);
      Node* exponent = light_half(CONSTANT(light_spot_exponent), slot);
      Node* spot = b_.select(b_.compare(Condition::FloatLt, alignment, cosine), cmpbep_const_zero(b_, kF16),
                             power(alignment, exponent));
      strength = b_.fmul(strength, b_.resize(spot, Size::B32));
    }
    Node* incidence = cmpbep_build_fmax_zero(b_, b_.dot(facing, to_light));
    Node* ambient = light_halves(CONSTANT(light_ambient), slot, 3);
    Node* diffuse =
        b_.fmul(cmpbep_node_new_splat_lane(b_, incidence, 0, 3), light_halves(CONSTANT(light_diffuse), slot, 3));
    // The vertex colour scales the ambient and diffuse parts before the specular part is added, so
    // it never tints the highlight.
    Node* colour = given ? b_.fmul(b_.fadd(ambient, diffuse), b_.take_lanes(given, 3)) : b_.fadd(ambient, diffuse);
    if (word.get(Word0::kSpecular)) {
      // The viewer is taken to lie along +z for every vertex, so the halfway vector depends on the
      // light's direction alone.
      Node* halfway = b_.op(CMPBE_OP_NORMALIZE, b_.fadd(to_light, b_.floats(kHalf3, {0, 0, 1})));
      Node* shininess = constant(kF16, CONSTANT(material_specular_exponent));
      // Without this test a surface turned away from the light could still show a highlight, as
      // the halfway vector may lie on its front side.
      Node* highlight = b_.select(b_.compare(Condition::FloatGt, incidence, cmpbep_const_zero(b_, kF16)),
                                  power(b_.dot(facing, halfway), shininess), cmpbep_const_zero(b_, kF16));
      colour = b_.fmadd(cmpbep_node_new_splat_lane(b_, highlight, 0, 3),
                        light_halves(CONSTANT(light_specular), slot, 3), colour);
    }
    return b_.fmul(cmpbep_node_new_splat_lane(b_, b_.resize(strength, Size::B16), 0, 3), colour);
  }

  // ---- Point size: attribute 1 holds it where there is no array of sizes

  void write_point_size() {
    const Word0 word = key_.word0;
    // Without this bit the program declares no gl_PointSize at all.
    if (!word.get(Word0::kPerVertexPointSize)) return;
    Node* size = attribute(Attribute::PointSize, kF32);
    if (word.get(Word0::kPointAttenuation)) {
      Node* distance = b_.node(CMPBE_OP_LENGTH, kF32, {b_.take_lanes(eye_, 3)});
      Node* terms = b_.vector({cmpbep_const_float(b_, kF32, 1), distance, b_.fmul(distance, distance)});
      Node* attenuation = b_.dot(constant(kVec3, CONSTANT(point_size_attenuation_coefs)), terms);
      // The size is divided by the square root of the polynomial in the distance. Coefficients (0,
      // 0, 1) at a distance of 4 give 1 / sqrt(16), so a size of 8 becomes 2.
      size = b_.fmul(size, b_.op(CMPBE_OP_FRSQ, attenuation));
    }
    Node* range = b_.resize(constant(cmpbep_type_with_lanes(kF16, 2), CONSTANT(point_size_parameters)), Size::B32);
    Node* least = b_.lane(range, 0);
    Node* greatest = b_.lane(range, 1);
    // With a range of 1 to 64, a size of 0.5 gives 1 and a size of 100 gives 64. A NaN fails the
    // comparison and so gives the least size.
    size = b_.select(b_.compare(Condition::FloatGt, size, least), b_.op(CMPBE_OP_FMIN_NUM, size, greatest), least);
    // Rounded last, so that the clamp cannot bring a fraction back.
    if (word.get(Word0::kWholePointSize)) size = b_.op(CMPBE_OP_FROUND, size);
    store(output("gl_PointSize", kF32, 1, 0, BuiltinId::PointSize), cmpbep_xfb_write_point_size(b_, size, nullptr));
  }

  // ---- Texture coordinates

  void write_texture_coordinates() {
    const Word1 units = key_.word1;
    for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
      // An inactive unit gets no output; the others keep their locations, which follow the unit's
      // number and not a running count.
      if (!units.get(Word1::active(unit))) continue;
      write(kTexCoordNames[unit], is_draw_tex_ ? cropped(unit) : coordinates(unit), kTexCoord + unit);
    }
  }

  Node* cropped(unsigned unit) const {
    const size_t offset = offsetof(gles1_rectangle, crops) + unit * sizeof(cmath_vec4);
    Node* crops = uniform(Gles1Block::Rectangle, kVec4, offset);
    // The third and fourth coordinates are the constants 0 and 1, so a division by the fourth
    // changes nothing.
    return b_.vector({between(crops, corner_), b_.floats(cmpbep_type_with_lanes(kF32, 2), {0, 1})});
  }

  // The source is the unit's own attribute, the eye-space normal, or the reflection of the view
  // direction. A view direction of (0, 0, -1) on a normal of (0, 0, 1) reflects to (0, 0, 1).
  Node* coordinates(unsigned unit) {
    const Word1 units = key_.word1;
    Node* source = nullptr;
    if (!units.get(Word1::generates(unit))) {
      source = attribute(Attribute(to_underlying(Attribute::TexCoord0) + unit), kVec4);
    } else if (units.get(Word1::normal_map(unit))) {
      source = b_.vector({normal(), cmpbep_const_float(b_, kF32, 1)});
    } else {
      source =
          b_.vector({b_.node(CMPBE_OP_REFLECT, kVec3, {b_.op(CMPBE_OP_NORMALIZE, b_.take_lanes(eye_, 3)), normal()}),
                     cmpbep_const_float(b_, kF32, 1)});
    }
    // The generated coordinates pass through the texture matrix as well, and their w of 1 lets its
    // translation take effect.
    if (!units.get(Word1::has_matrix(unit))) return source;
    return multiply(matrix(Gles1Block::Constants, CONSTANT(texture_matrices) + unit * kMatrixBytes), source);
  }

  Context& context_;
  // A reference, so the key must outlive this object.
  const gles1_vertex_key& key_;
  const bool is_draw_tex_;
  const Builder b_;
  std::array<Symbol*, to_underlying(Gles1Block::Count)> blocks_{};
  std::array<Symbol*, std::size(kAttributeNames)> attributes_{};
  // Set by transform_and_light() before anything reads it, and left null in a rectangle program,
  // which has no eye-space position.
  Node* eye_ = nullptr;
  Node* normal_ = nullptr;
  bool normalized_ = false;
  Node* corner_ = nullptr;
};

}  // namespace

void* gles1_generate_vertex_shader(const gles1_vertex_key* key, bool is_draw_tex, uint32_t* size, uint32_t gpu_id,
                                   const char* feature_string, essl_alloc_function alloc, essl_free_function free) {
  const gles1_generated_module generator{.kind = ShaderKind::Vertex,
                                         .gpu_id = gpu_id,
                                         .feature_string = feature_string,
                                         .target = {},
                                         .build = [key, is_draw_tex](Context& context) {
                                           // The key is captured by pointer, which is enough
                                           // because the module is built before
                                           // gles1_compile_generated_module returns.
                                           VertexProgram(context, *key, is_draw_tex).build();
                                           // No vertex key is refused, unlike what the builder's
                                           // interface allows.
                                           return true;
                                         }};
  return gles1_compile_generated_module(generator, size, alloc, free);
}

}  // namespace quor
