// Builds the fragment program of OpenGL ES 1.1 for one fragment key, as LIR, and takes it through the back end.
//
// The program runs in four blocks, each jumping to the next: B0 enters, B1 discards (clip plane, smooth points), B2
// computes the colour through the texture stages and fog, B3 tests alpha and writes render target 0. Colours are
// four lanes of 16-bit floats; coordinates are 32-bit.

#include <array>

#include "compiler/shader/api/fixed_function/fragment_generator.h"
#include "compiler/shader/api/fixed_function/generated_module.h"
#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/lowering/texture.h"
#include "qbs2/sampler_types.h"

namespace quor {

using namespace lir;

namespace {

using Word0 = gles1_fragment_word0;
using Stage = gles1_stage_word;

// A fixed-function key becomes a shader by working backwards from the final colour. The
// constructor makes the blocks and declares a symbol for each possible input;
// `gles1_fs_build_body` then asks for the final source, which recursively pulls in the stages,
// textures and varyings it depends on. Finished values are cached by source and operand form, so a
// shared input is built once, and a request for a value still under construction reveals a cycle.
// Fetching a symbol marks it as used, so the removal of unused symbols must come after all blocks
// are built. The exported function at the end wraps this as a callback for the common module
// generator.
constexpr Type kColor = cmpbep_type_with_lanes(kF16, 4);
constexpr Type kCoordinates = cmpbep_type_with_lanes(kF32, 4);
constexpr Type kPointCoordinate = cmpbep_type_with_lanes(kF32, 2);
// The red, green and blue lanes that a dot product of two colours sums.
constexpr unsigned kDotLanes = 3;

// The symbols of the program, each in one slot of the generator.
enum class Slot : uint8_t {
  // The slots below `StageSampler0` are also indices into `kGles1FragmentUniforms`, so the two
  // orders must match.
  StageConstant0 = 0,  // To 7.
  ConstantColor = 8,
  Rotate,
  FogColor,
  ClipPlaneTie,
  FogAdd,
  AlphaReference,
  ColorSpaceCoefficients,
  StageSampler0 = 15,  // To 22.
  TexCoord0 = 23,      // To 30.
  PrimaryColor = 31,
  PrimaryColorTwosided,
  ClipPlaneSignedDist,
  FogDist,
  PointCoord,
  FrontFacing,
  Count,
};
// Picks a member of a numbered run: `TexCoord0 + 3` is slot 26, the symbol `var_TexCoord3`. The
// caller keeps the offset inside the run.
constexpr Slot operator+(Slot slot, unsigned offset) { return static_cast<Slot>(to_underlying(slot) + offset); }

// One description serves uniforms and varyings; `space` decides how `address` and the size are
// read.
struct SymbolRow {
  const char* name;
  Space space;
  Type type;
  uint32_t elements;  // Of an array; 1 for none.
  uint32_t address;   // A uniform's byte offset from the fragment uniform base, or a varying's location.
};

using namespace gles1_varying_location;
// The rows follow the slots from `TexCoord0` to `FogDist`, and both `declare_symbols` and
// `varying` rely on that. `FogDist` is slot 34, so its row is 34 - 23 = 11, the last one. A new
// varying needs a row and a slot in the same position.
constexpr std::array<SymbolRow, 12> kVaryings = {{
    {"var_TexCoord0", Space::Varying, kCoordinates, 1, kTexCoord + 0},
    {"var_TexCoord1", Space::Varying, kCoordinates, 1, kTexCoord + 1},
    {"var_TexCoord2", Space::Varying, kCoordinates, 1, kTexCoord + 2},
    {"var_TexCoord3", Space::Varying, kCoordinates, 1, kTexCoord + 3},
    {"var_TexCoord4", Space::Varying, kCoordinates, 1, kTexCoord + 4},
    {"var_TexCoord5", Space::Varying, kCoordinates, 1, kTexCoord + 5},
    {"var_TexCoord6", Space::Varying, kCoordinates, 1, kTexCoord + 6},
    {"var_TexCoord7", Space::Varying, kCoordinates, 1, kTexCoord + 7},
    {"var_PrimaryColor", Space::Varying, kColor, 1, kPrimaryColor},
    {"var_PrimaryColorTwosided", Space::Varying, kColor, 2, kPrimaryColorTwosided},
    {"var_ClipPlaneSignedDist", Space::Varying, kF16, 1, kClipPlaneSignedDist},
    {"var_FogDist", Space::Varying, kF16, 1, kFogDist},
}};

// The operand forms of a source value.
enum class Form : uint8_t { Color, OneMinusColor, Alpha, OneMinusAlpha, Rgba, OneMinusRgba, Count };

// A plain cast, so the operand codes of the key must number the forms in the same order as `Form`.
constexpr Form form_of(Gles1Operand operand) { return static_cast<Form>(to_underlying(operand)); }
// Each complement follows its plain form, which makes it odd: `OneMinusAlpha` is 3, and flipping
// the low bit gives `Alpha`, 2. A new form must keep this pairing.
constexpr bool is_complement(Form form) { return to_underlying(form) & 1; }
constexpr Form complement_of(Form form) { return static_cast<Form>(to_underlying(form) ^ 1); }

// The sampler types of the symbol tables, by kind of texture.
constexpr auto kSampler2D = static_cast<uint32_t>(SamplerTypeCode::Sampler2D);
constexpr auto kSamplerCube = static_cast<uint32_t>(SamplerTypeCode::SamplerCube);
constexpr auto kSamplerExternal = static_cast<uint32_t>(SamplerTypeCode::SamplerExternal);

bool is_cube_map(Gles1Sampling sampling) { return sampling == Gles1Sampling::CubeMap; }
bool is_external(Gles1Sampling sampling) {
  return sampling == Gles1Sampling::PlainExternal || sampling == Gles1Sampling::ProjectedExternal;
}
bool is_projected(Gles1Sampling sampling) {
  return sampling == Gles1Sampling::Projected2D || sampling == Gles1Sampling::ProjectedExternal;
}

// A failure of the generation: a key that names no source, or a cycle of stages.
struct BadKey {};

// Serves one key once: construct it, then call `gles1_fs_build_body`. It keeps references to the
// context and the key, so both must outlive it. A key that cannot be built ends in a `BadKey`
// exception, which the caller must catch.
class gles1_fs_context {
 public:
  gles1_fs_context(Context& context, const gles1_fragment_key& key) : context_(context), key_(key) {
    Function* function = cmpbe_function_create(context, {}, "__start", /*is_entry_point=*/true, {});
    for (Block*& block : blocks_) block = cmpbe_block_create(function);
    // The last block gets no jump, since `write_output` ends it with a return.
    for (size_t index = 0; index + 1 < blocks_.size(); ++index) Builder(blocks_[index]).jump(blocks_[index + 1]);
    declare_symbols();
  }

  void gles1_fs_build_body() {
    const Builder colour_block(blocks_[2]);
    // Passing the number of units as the stage makes `Previous` mean the result of the last stage.
    // The colour is built in the third block and used in the fourth, which always runs after it.
    Node* colour =
        gles1_fs_source_value(colour_block, key_.word0.get(Word0::kFinalSource), Form::Rgba, kGles1TextureUnits);
    colour = apply_fog(colour_block, colour_block.resize_lanes(colour, 4));
    build_discards(Builder(blocks_[1]));
    write_output(Builder(blocks_[3]), colour);
    remove_unused_symbols();
  }

 private:
  // ---- Symbols

  void declare_symbols() {
    for (size_t index = 0; index < std::size(kGles1FragmentUniforms); ++index) {
      const gles1_fragment_uniform& uniform = kGles1FragmentUniforms[index];
      declare(Slot(index), {uniform.name, Space::Uniform, cmpbep_type_with_lanes(kF16, uniform.lanes), uniform.elements,
                            uniform.offset});
    }
    // Each unit gets a sampler whether or not a stage reads it, because use is known only once the
    // body exists. The type comes from the colour word of the unit, the same field that
    // `texture_of` reads, so symbol and sample agree on it.
    for (unsigned unit = 0; unit < kGles1TextureUnits; ++unit) {
      const Gles1Sampling sampling = key_.color(unit).get(Stage::kSampling);
      const uint32_t kind = is_cube_map(sampling)   ? kSamplerCube
                            : is_external(sampling) ? kSamplerExternal
                                                    : kSampler2D;
      Symbol* sampler = cmpbe_symbol_new(context_, sampler_names_[unit], Space::Sampler, 1, 1);
      sampler->address = unit;
      sampler->type = context_.arena.make<cmpbe_chunk_TYPE>(
          cmpbe_chunk_TYPE{.tpsa = context_.arena.make<cmpbe_chunk_TPSA>(cmpbe_chunk_TPSA{kind})});
      cmpbep_metadata_set_int(sampler->metadata, key::kBinding, unit);
      cmpbep_metadata_set_bool(sampler->metadata, key::kKeepSymbol);
      symbols_[to_underlying(Slot::StageSampler0 + unit)] = sampler;
    }
    for (size_t index = 0; index < kVaryings.size(); ++index) declare(Slot::TexCoord0 + index, kVaryings[index]);
    declare_builtin(Slot::PointCoord, "gl_PointCoord", BuiltinId::PointCoord, kPointCoordinate);
    declare_builtin(Slot::FrontFacing, "gl_FrontFacing", BuiltinId::FrontFacing, kBool16);
  }

  // Built-in inputs are told apart by their `BuiltinId` and so get no location, unlike the
  // varyings of the table.
  void declare_builtin(Slot slot, std::string_view name, BuiltinId builtin, Type type) {
    Symbol* input = cmpbe_symbol_new(context_, name, Space::Varying, 1, 1);
    input->builtin = builtin;
    input->type = context_.arena.make<cmpbe_chunk_TYPE>(
        cmpbep_type_desc_basic(context_.arena, type, false, cmpbe_chunk_TPGE_precision::High));
    symbols_[to_underlying(slot)] = input;
  }

  // `gles1_fs_symbol_type` gives its description.
  void declare(Slot slot, const SymbolRow& row) {
    const bool is_uniform = row.space == Space::Uniform;
    // A uniform is sized in bytes, a varying in elements: `var_PrimaryColorTwosided` has size 2,
    // one for each face.
    const uint64_t size = is_uniform ? uint64_t{cmpbep_type_size_bytes(row.type)} * row.elements : row.elements;
    Symbol* symbol = cmpbe_symbol_new(context_, row.name, row.space, size, is_uniform ? 2 : 1);
    symbol->address = row.address;
    symbol->type = context_.arena.make<cmpbe_chunk_TYPE>(gles1_fs_symbol_type(row));
    // For a uniform the address is a byte offset, which must not be recorded as a location.
    if (!is_uniform) cmpbep_metadata_set_int(symbol->metadata, key::kLocation, row.address);
    symbols_[to_underlying(slot)] = symbol;
  }

  cmpbe_chunk_TYPE gles1_fs_symbol_type(const SymbolRow& row) const {
    const bool is_half = row.type.size == Size::B16;
    cmpbe_chunk_TYPE element =
        cmpbep_type_desc_basic(context_.arena, row.type, false,
                               is_half ? cmpbe_chunk_TPGE_precision::Medium : cmpbe_chunk_TPGE_precision::High);
    // The qualifier goes on the element before any array is wrapped around it, so the two-sided
    // colours carry it as well. The space is tested first because `is_flat` compares locations,
    // and a uniform's byte offset could equal one by chance.
    if (row.space == Space::Varying && is_flat(row))
      element.tpge->aux_qualifier = AuxQualifier::Flat | AuxQualifier::Center;
    return row.elements == 1 ? element : cmpbep_type_desc_array(context_.arena, element, row.elements);
  }

  bool is_flat(const SymbolRow& row) const {
    const bool is_colour = row.address == kPrimaryColor || row.address == kPrimaryColorTwosided;
    return is_colour && key_.word0.get(Word0::kFlat);
  }

  // Marks the symbol as used; the others leave the module at the end.
  Symbol* symbol(Slot slot) const {
    Symbol* used = symbols_[to_underlying(slot)];
    cmpbep_metadata_set_bool(used->metadata, key::kIsUsed);
    return used;
  }

  // Reads every slot without a null test, so `declare_symbols` must have filled them all.
  void remove_unused_symbols() const {
    for (Symbol* declared : symbols_) {
      if (!cmpbep_metadata_get_bool(declared->metadata, key::kIsUsed)) cmpbep_symbol_remove(context_, declared);
    }
  }

  // `offset` is in bytes from the start of the uniform and is needed only for arrays. The slot
  // must lie below `StageSampler0`, as it indexes the uniform table for the lane count.
  Node* uniform(const Builder& b, Slot slot, Node* offset = nullptr) const {
    Symbol* uniform = symbol(slot);
    return cmpbep_uniform_load(b, uniform, offset,
                               cmpbep_type_with_lanes(kF16, kGles1FragmentUniforms[to_underlying(slot)].lanes));
  }

  // Accepts only the slots from `TexCoord0` to `FogDist`, which have a row in `kVaryings`. It
  // loads from the symbol itself, so the two-sided colour array goes through element addresses
  // instead.
  Node* varying(const Builder& b, Slot slot, InterpolationKind kind = InterpolationKind::Smooth) const {
    Symbol* input = symbol(slot);
    const Type type = kVaryings[to_underlying(slot) - to_underlying(Slot::TexCoord0)].type;
    return cmpbep_interpolated_load(b, type, false, kind, InterpolationPlace::Center, cmpbe_build_symbol_ref(b, input));
  }

  Node* point_coordinate(const Builder& b) const {
    return cmpbep_interpolated_load(b, kPointCoordinate, false, InterpolationKind::Smooth, InterpolationPlace::Center,
                                    cmpbe_build_symbol_ref(b, symbol(Slot::PointCoord)));
  }

  Node* front_facing(const Builder& b) const {
    return cmpbep_interpolated_load(b, kBool16, true, InterpolationKind::Flat, InterpolationPlace::Center,
                                    cmpbe_build_symbol_ref(b, symbol(Slot::FrontFacing)));
  }

  // ---- Source values

  Node* gles1_fs_source_value(const Builder& b, Gles1Source source, Form form, unsigned stage) {
    unsigned code = to_underlying(source);
    // `Previous` is relative to the asking stage. For stage 0 it is `Primary`; for stage 3 it is
    // the code three above, which `rgba_value` treats as the result of an earlier stage.
    if (source == Gles1Source::Previous) code = to_underlying(Gles1Source::Primary) + stage;
    // This bound also protects the two tables below, which have no row for `Previous` or beyond.
    if (code == to_underlying(Gles1Source::Unused) || code >= to_underlying(Gles1Source::Previous)) throw BadKey{};
    const bool is_constant = code < to_underlying(Gles1Source::PrimaryColor);
    // The references stay valid through the recursion, since the tables are fixed-size members.
    Node*& cached = values_[code][to_underlying(form)];
    bool& building = building_[code][to_underlying(form)];
    // Reached when a value needs itself. If stage 1 names its own result as a colour source, the
    // request for `Rgba` leads to `Color`, which asks for the same `Rgba` again while its flag is
    // still set.
    if (building) throw BadKey{};
    if (cached) return cached;
    building = true;
    // The other forms derive from the `Rgba` value of the same code, so the colour and the alpha
    // of one texture share a single sample. `code` is already resolved, so the stage no longer
    // matters in that inner call.
    Node* value = form == Form::Rgba
                      ? rgba_value(b, code)
                      : apply_form(b, gles1_fs_source_value(b, Gles1Source(code), Form::Rgba, stage), form);
    building = false;
    // Values that come from uniforms are loaded afresh at each use. The rest can be reused because
    // all of them are built in the same block, where an earlier node is available to later ones.
    if (!is_constant) cached = value;
    return value;
  }

  Node* apply_form(const Builder& b, Node* rgba, Form form) const {
    // Widened first so that lane 3 exists. From (0.2, 0.4, 0.6, 0.25), `OneMinusColor` gives (0.8,
    // 0.6, 0.4) and `OneMinusAlpha` gives the single lane 0.75.
    Node* value = b.resize_lanes(rgba, 4);
    if (form == Form::Color || form == Form::OneMinusColor) value = b.take_lanes(value, 3);
    if (form == Form::Alpha || form == Form::OneMinusAlpha) value = b.lane(value, 3);
    return is_complement(form) ? complement(b, value) : value;
  }

  static Node* complement(const Builder& b, Node* value) {
    return b.fadd(cmpbep_const_float(b, value->type, 1), b.fneg(value));
  }

  Node* rgba_value(const Builder& b, unsigned code) {
    using enum Gles1Source;
    // The chain of comparisons depends on the order of `Gles1Source`: stage constants, current
    // colour, primary colour, textures, `Primary`, stage results. `Unused` has been refused by the
    // caller.
    if (code < to_underlying(CurrentColor))
      return uniform(b, Slot::StageConstant0 + (code - to_underlying(StageConstant0)));
    if (code == to_underlying(CurrentColor)) return uniform(b, Slot::ConstantColor);
    if (code == to_underlying(PrimaryColor)) return interpolated_colour(b);
    if (code < to_underlying(Primary)) return texture_of(b, code - to_underlying(Texture0));
    // The key chooses what feeds the first stage. If it chose `Previous`, stage 0 would resolve
    // that to `Primary` again, and the cycle check would throw.
    if (code == to_underlying(Primary))
      return gles1_fs_source_value(b, key_.word0.get(Word0::kPrimarySource), Form::Rgba, 0);
    return stage_result(b, code - to_underlying(StageResult0));
  }

  Node* interpolated_colour(const Builder& b) const {
    // Taken from the same key bit as the qualifier in `is_flat`, so load and declaration agree.
    const InterpolationKind kind = key_.word0.get(Word0::kFlat) ? InterpolationKind::Flat : InterpolationKind::Smooth;
    if (!key_.word0.get(Word0::kTwoSided)) return varying(b, Slot::PrimaryColor, kind);
    // Element 1 is the front face's colour.
    Symbol* colours = symbol(Slot::PrimaryColorTwosided);
    const auto element = [&](uint32_t index) {
      Node* address = b.node(CMPBE_OP_ELEMENT_ADDRESS, pointer32(Space::Varying),
                             {cmpbe_build_symbol_ref(b, colours), cmpbep_const_int(b, index)});
      return cmpbep_interpolated_load(b, kColor, false, kind, InterpolationPlace::Center, address);
    };
    // Both faces are loaded and one is selected, so no branch is needed.
    return b.select(front_facing(b), element(1), element(0));
  }

  // ---- Textures

  Node* texture_of(const Builder& b, unsigned unit) const {
    // The settings of a unit are split over its two words: the sampling kind is in the colour
    // word, while coordinate replacement and colour conversion are in the alpha word.
    const Stage colour = key_.color(unit);
    const Stage alpha = key_.alpha(unit);
    const Gles1Sampling sampling = colour.get(Stage::kSampling);
    cmpbep_tex_op_desc desc{.coord_count = 2, .sampler_type = kSampler2D};
    Node* coordinates = nullptr;
    // Replacement takes the place of the texture coordinate varying, which is then not fetched and
    // leaves the module unless something else uses it.
    if (alpha.get(Stage::kCoordinateReplacement)) {
      coordinates = rotated_point_coordinate(b);
    } else {
      Node* given = varying(b, Slot::TexCoord0 + unit);
      if (is_cube_map(sampling)) {
        desc.coord_count = 3;
        desc.coord_op = CMPBE_OP_CUBE_COORD;
        desc.sampler_type = kSamplerCube;
        desc.dim = 3;
        coordinates = b.take_lanes(given, 3);
      } else if (is_projected(sampling)) {
        // Divides the first two coordinates by the fourth: (2, 4, 0, 2) samples at (1, 2). The
        // third is ignored.
        coordinates = b.fdiv(b.take_lanes(given, 2), cmpbep_node_new_splat_lane(b, given, 3, 2));
      } else {
        coordinates = b.take_lanes(given, 2);
      }
    }
    // Set after the coordinates are chosen, because an external texture may be plain, projected or
    // sampled at the point coordinate.
    if (is_external(sampling)) desc.sampler_type = kSamplerExternal;
    Node* sampler = cmpbe_build_symbol_ref(b, cmpbe_make_pointer_type(Size::B16, Space::Sampler),
                                           symbol(Slot::StageSampler0 + unit));
    Node* sample =
        cmpbep_texture_sample(b, kColor, {.texture = sampler, .sampler = sampler, .coord = coordinates}, desc);
    return alpha.get(Stage::kColorConversion) ? converted(b, unit, sample) : sample;
  }

  // Rotate holds R = (m00, m10, m01, m11).
  Node* rotated_point_coordinate(const Builder& b) const {
    // The matrix is stored in 16-bit floats and is widened to match the 32-bit point coordinate.
    return cmpbep_turn_point_coordinate(b, b.resize(uniform(b, Slot::Rotate), Size::B32), point_coordinate(b));
  }

  // The rows of the unit's colour conversion, applied to (r, g, b, 1).
  Node* converted(const Builder& b, unsigned unit, Node* sample) const {
    // Four lanes of 16 bits.
    constexpr uint32_t kRowBytes = 8;
    // The appended 1 turns the fourth lane of each row into a constant that is added.
    Node* extended = b.vector({b.take_lanes(sample, 3), cmpbep_const_float(b, kF16, 1)});
    Node* lanes[4];
    for (unsigned row = 0; row < 3; ++row) {
      // Each unit owns three consecutive rows, so row 1 of unit 2 starts at (3 * 2 + 1) * 8 = 56
      // bytes.
      Node* offset = cmpbep_const_int(b, (3 * unit + row) * kRowBytes);
      lanes[row] = b.dot(extended, uniform(b, Slot::ColorSpaceCoefficients, offset));
    }
    // Alpha bypasses the conversion.
    lanes[3] = b.lane(sample, 3);
    return b.vector(lanes);
  }

  // ---- Texture stages

  Node* gles1_fs_combine(const Builder& b, Stage word, std::array<Form, Stage::kArguments> forms, unsigned stage) {
    const Gles1Combine function = word.get(Stage::kFunction);
    const unsigned count = gles1_combine_arguments(function);
    // Arguments past `count` stay null, so each case below may use only as many as
    // `gles1_combine_arguments` reports for its function.
    std::array<Node*, Stage::kArguments> arguments{};
    unsigned lanes = 1;
    for (unsigned index = 0; index < count; ++index) {
      arguments[index] = gles1_fs_source_value(b, word.get(Stage::source(index)), forms[index], stage);
      lanes = std::max<unsigned>(lanes, arguments[index]->type.lanes);
    }
    // All arguments take the widest lane count. A three-lane colour modulated by a one-lane alpha
    // has the alpha spread over three lanes.
    for (unsigned index = 0; index < count; ++index) arguments[index] = b.resize_lanes(arguments[index], lanes);
    auto [a0, a1, a2] = arguments;
    switch (function) {
      case Gles1Combine::Replace: return a0;
      case Gles1Combine::Modulate: return b.fmul(a0, a1);
      case Gles1Combine::Add: return b.fadd(a0, a1);
      case Gles1Combine::AddSigned: return b.float_op(CMPBE_OP_FADD, b.fadd(a0, a1), -0.5);
      case Gles1Combine::Interpolate: {
        // One minus the third argument, requested as a form so that it can come from the cache. If
        // that argument is already a complement, this yields the plain form rather than
        // subtracting twice. With arguments 0.8, 0.4 and 0.25 the result is 0.8 * 0.25 + 0.4 *
        // 0.75 = 0.5.
        Node* rest =
            b.resize_lanes(gles1_fs_source_value(b, word.get(Stage::source(2)), complement_of(forms[2]), stage), lanes);
        return b.fadd(b.fmul(a0, a2), b.fmul(a1, rest));
      }
      case Gles1Combine::Subtract: return b.fadd(a0, b.fneg(a1));
      // Both dot products end here and return one lane. The factor of 4 is left to `scale_of`: two
      // white operands give 3 * 0.5 * 0.5 = 0.75 here, and 3 before the clamp.
      default: {
        // An alpha operand stands for all three lanes; a colour one keeps its own.
        const auto centred = [&](Node* value) {
          return b.float_op(CMPBE_OP_FADD, b.resize_lanes(value, kDotLanes), -0.5);
        };
        return b.dot(centred(a0), centred(a1));
      }
    }
  }

  // Converts all the operands, including those the function does not take; `gles1_fs_combine`
  // ignores the surplus.
  static std::array<Form, Stage::kArguments> forms_of(Stage word) {
    std::array<Form, Stage::kArguments> forms{};
    for (unsigned index = 0; index < Stage::kArguments; ++index)
      forms[index] = form_of(word.get(Stage::operand(index)));
    return forms;
  }

  // 1, 2 or 4, and 0 for the shift that OpenGL ES does not have. A dot product counts four times more.
  static double scale_of(Stage word) {
    const unsigned shift = word.get(Stage::kScaleShift);
    constexpr unsigned kNoScale = 3;
    // Shift 2 gives 4, and 16 for a dot product. A scale of 0 stays 0 through the later
    // multiplication.
    double scale = shift == kNoScale ? 0 : 1u << shift;
    const Gles1Combine function = word.get(Stage::kFunction);
    if (function == Gles1Combine::Dot3Rgb || function == Gles1Combine::Dot3Rgba) scale *= 4;
    return scale;
  }

  static Node* scaled(const Builder& b, Node* value, double scale) {
    return scale == 1 ? value : b.float_op(CMPBE_OP_FMUL, value, scale);
  }

  // Whether one four-lane combine computes both halves.
  bool merges(Stage colour, Stage alpha) const {
    // The dot products are excluded because they reduce their operands to one lane and have no
    // four-lane equivalent.
    const Gles1Combine function = colour.get(Stage::kFunction);
    if (function != alpha.get(Stage::kFunction) || function == Gles1Combine::Dot3Rgb ||
        function == Gles1Combine::Dot3Rgba)
      return false;
    for (unsigned index = 0; index < gles1_combine_arguments(function); ++index) {
      if (colour.get(Stage::source(index)) != alpha.get(Stage::source(index))) return false;
      const Gles1Operand a = colour.get(Stage::operand(index)), b = alpha.get(Stage::operand(index));
      // Only the low bit has to agree, since a four-lane value already holds colour and alpha in
      // their own lanes. `Color` with `Alpha` (0 and 2) can merge; `Color` with `OneMinusAlpha` (0
      // and 3) would need a different complement per lane.
      if ((to_underlying(a) & 1) != (to_underlying(b) & 1)) return false;
    }
    return true;
  }

  Node* stage_result(const Builder& b, unsigned stage) {
    // An inactive stage is transparent: it hands on the previous value with no scale or clamp of
    // its own.
    if (!key_.word0.is_active(stage)) return gles1_fs_source_value(b, Gles1Source::Previous, Form::Rgba, stage);
    const Stage colour = key_.color(stage);
    const Stage alpha = key_.alpha(stage);
    Node* result = nullptr;
    if (colour.get(Stage::kFunction) == Gles1Combine::Dot3Rgba) {
      // The one dot product fills all four lanes, so the alpha word plays no part in the combine.
      result = b.resize_lanes(scaled(b, gles1_fs_combine(b, colour, forms_of(colour), stage), scale_of(colour)), 4);
    } else if (merges(colour, alpha)) {
      std::array<Form, Stage::kArguments> forms = forms_of(colour);
      // The colour operands decide the merged forms; `merges` has established that the alpha half
      // reads the same sources.
      for (unsigned index = 0; index < Stage::kArguments; ++index) forms[index] = merged_form(forms_of(colour)[index]);
      // The combine can still come out with one lane, when each operand is an alpha form, so it is
      // widened here.
      Node* both = b.resize_lanes(gles1_fs_combine(b, colour, forms, stage), 4);
      const double colour_scale = scale_of(colour), alpha_scale = scale_of(alpha);
      // Unequal scales need one factor per lane: colour scale 2 with alpha scale 1 multiplies by
      // (2, 2, 2, 1).
      result = colour_scale == alpha_scale
                   ? scaled(b, both, colour_scale)
                   : b.fmul(both, b.floats(kColor, {colour_scale, colour_scale, colour_scale, alpha_scale}));
    } else {
      // Each half is brought to its own width, three lanes and one, before they are joined.
      Node* rgb = b.resize_lanes(scaled(b, gles1_fs_combine(b, colour, forms_of(colour), stage), scale_of(colour)), 3);
      Node* a = scaled(b, b.resize_lanes(gles1_fs_combine(b, alpha, forms_of(alpha), stage), 1), scale_of(alpha));
      result = b.vector({rgb, a});
    }
    // The clamp must follow the scale: 0.75 * 0.8 = 0.6, doubled to 1.2, becomes 1. It also
    // catches the negative results of `Subtract`, so the next stage gets values from 0 to 1.
    return cmpbep_build_fclamp_consts(b, result, 0, 1);
  }

  // The four-lane form of a colour operand.
  static Form merged_form(Form colour) {
    // Alpha forms are kept as they are, because there the colour half asks for alpha in every lane
    // and a single lane spreads to that.
    switch (colour) {
      case Form::Color: return Form::Rgba;
      case Form::OneMinusColor: return Form::OneMinusRgba;
      default: return colour;
    }
  }

  // ---- Fog, discards and the output

  Node* apply_fog(const Builder& b, Node* colour) const {
    const auto mode = static_cast<Gles1FogMode>(key_.word0.get(Word0::kFogMode));
    if (mode == Gles1FogMode::Off) return colour;
    Node* distance = varying(b, Slot::FogDist);
    // The factor is the share of the unfogged colour that remains. Linear mode only adds here, so
    // the varying must arrive already scaled. At distance 2, `Exp` gives 2^-2 = 0.25, and the
    // squared mode 2^-4 = 0.0625.
    Node* factor = mode == Gles1FogMode::Linear ? b.fadd(distance, uniform(b, Slot::FogAdd))
                   : mode == Gles1FogMode::Exp  ? b.op(CMPBE_OP_FEXP2, b.fneg(distance))
                                                : b.op(CMPBE_OP_FEXP2, b.fneg(b.fmul(distance, distance)));
    factor = cmpbep_node_new_splat_lane(b, cmpbep_build_fclamp_consts(b, factor, 0, 1), 0, 3);
    Node* fog = uniform(b, Slot::FogColor);
    // A blend with one multiplication: factor 0.25, colour 0.8 and fog 0.4 give 0.25 * 0.4 + 0.4 =
    // 0.5.
    Node* rgb = b.fmadd(factor, b.fadd(b.take_lanes(colour, 3), b.fneg(fog)), fog);
    // Fog leaves alpha alone, so the alpha test sees the value from the stages.
    return b.vector({rgb, b.lane(colour, 3)});
  }

  void build_discards(const Builder& b) const {
    Node* discards = nullptr;
    // The conditions are gathered into one, so the block holds at most one discard, and none if
    // the key enables neither test.
    const auto add = [&](Node* condition) { discards = discards ? b.bit_or(discards, condition) : condition; };
    if (key_.word0.get(Word0::kClipPlane)) {
      // A point in the plane goes by the sign of the plane's largest coefficient.
      Node* distance = varying(b, Slot::ClipPlaneSignedDist);
      Node* tie = uniform(b, Slot::ClipPlaneTie);
      Node* side = b.select(b.compare(Condition::FloatEq, distance, cmpbep_const_zero(b, kF16)), tie, distance);
      // Strictly below zero, so a point in the plane survives when its tie value is zero or
      // positive.
      add(b.compare(Condition::FloatLt, side, cmpbep_const_zero(b, kF16)));
    }
    if (key_.word0.get(Word0::kSmoothPoints)) {
      // Moves the point coordinate from 0..1 to -1..1 around the centre. The corner (1, 1) has
      // squared length 2 and is dropped; the edge midpoint (0.5, 1) becomes (0, 1), has length 1
      // and stays.
      Node* centred = b.float_op(CMPBE_OP_FADD, b.float_op(CMPBE_OP_FMUL, point_coordinate(b), 2), -1);
      add(b.compare(Condition::FloatGt, b.dot(centred, centred), cmpbep_const_float(b, kF32, 1)));
    }
    if (discards) cmpbep_lower_discard(b, false, b.resize(discards, Size::B16));
  }

  void write_output(const Builder& b, Node* colour) const {
    Node* coverage = cmpbep_cumulative_coverage(b);
    alpha_test(b, b.lane(colour, 3));
    // Alpha is tested at 16 bits above; `CMPBE_OP_ATEST` and `CMPBE_OP_BLEND` take the widened
    // colour.
    Node* output = b.resize(colour, Size::B32);
    Node* left = b.node(CMPBE_OP_ATEST, kI32, {b.lane(output, 3), coverage});
    // The fragment is dropped when `CMPBE_OP_ATEST` leaves no coverage; otherwise the blend
    // receives what is left.
    cmpbep_lower_discard(b, false, b.compare(Condition::Equal, left, cmpbep_const_int(b, 0)));
    b.node(CMPBE_OP_BLEND, kNoValue, {output, cmpbep_const_int(b, 0), left});
    cmpbe_build_return(b);
  }

  void alpha_test(const Builder& b, Node* alpha) const {
    const unsigned function = key_.word1.get(gles1_fragment_word1::kAlphaFunction);
    constexpr unsigned kNever = 0, kAlways = 7;
    // Returning before the reference is fetched leaves `AlphaReference` unmarked, so the uniform
    // is removed.
    if (function == kAlways) return;
    // The discard is unconditional, yet `write_output` still builds the rest of the block,
    // including its return.
    if (function == kNever) return void(cmpbep_lower_discard(b));
    // In the order of GL_LESS to GL_GEQUAL.
    constexpr Condition kPasses[] = {Condition::FloatLt, Condition::FloatEq, Condition::FloatLe,
                                     Condition::FloatGt, Condition::FloatNe, Condition::FloatGe};
    // Functions 1 to 6 index the table from 0, so 1, GL_LESS, picks `FloatLt`. Alpha is clamped
    // first because fog and the stages need not have limited it, for instance when the final
    // source is a varying.
    Node* passes =
        b.compare(kPasses[function - 1], cmpbep_build_fclamp_consts(b, alpha, 0, 1), uniform(b, Slot::AlphaReference));
    // The table says when a fragment passes, so the discard takes the negation.
    cmpbep_lower_discard(b, false, b.bit_not(passes));
  }

  static constexpr std::array<const char*, kGles1TextureUnits> sampler_names_ = {
      "StageSampler0", "StageSampler1", "StageSampler2", "StageSampler3",
      "StageSampler4", "StageSampler5", "StageSampler6", "StageSampler7"};

  Context& context_;
  const gles1_fragment_key& key_;
  std::array<Block*, 4> blocks_{};
  std::array<Symbol*, to_underlying(Slot::Count)> symbols_{};
  // By source code and operand form; `building_` marks the values on their way.
  template <typename T>
  using PerValue = std::array<std::array<T, to_underlying(Form::Count)>, to_underlying(Gles1Source::Previous)>;
  // A null entry means not built yet, so both tables must start out zeroed.
  PerValue<Node*> values_{};
  PerValue<bool> building_{};
};

}  // namespace

void* gles1_generate_fragment_shader(const gles1_fragment_key* key, uint32_t* size, uint32_t gpu_id,
                                     const char* feature_string, essl_alloc_function alloc, essl_free_function free) {
  const gles1_generated_module generator{.kind = ShaderKind::Fragment,
                                         .gpu_id = gpu_id,
                                         .feature_string = feature_string,
                                         .target = {.fixed_function = true},
                                         .optimize_uniforms = false,
                                         .build = [key](Context& context) {
                                           // These options are set before the first node is built,
                                           // so they hold for the whole construction.
                                           context.options.finite_math = context.options.unsafe_math = true;
                                           context.options.signed_zeros = false;
                                           try {
                                             gles1_fs_context(context, *key).gles1_fs_build_body();
                                           } catch (const BadKey&) {
                                             return false;
                                           }
                                           return true;
                                         }};
  return gles1_compile_generated_module(generator, size, alloc, free);
}

}  // namespace quor
