// The list inside layout( ... ). Whether a qualifier suits what it qualifies is decided by the callers.

#include <algorithm>

#include "compiler/shader/essl/parser/parser.h"
#include "compiler/shader/essl/preprocessor/literals.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

using Group = LayoutGroup;

struct ValuedQualifier {
  std::string_view name;
  Group group;
  Version version;
  Extension extension = Extension::None;
};

// The three local_size names share one group, so seen cannot tell which axis was given; the last
// letter of the name picks the axis when the value is stored.
constexpr ValuedQualifier kValuedQualifiers[] = {
    {"location", Group::Location, Version::Es300},
    {"binding", Group::Binding, Version::Es310},
    {"offset", Group::Offset, Version::Es310},
    {"local_size_x", Group::LocalSize, Version::Es310},
    {"local_size_y", Group::LocalSize, Version::Es310},
    {"local_size_z", Group::LocalSize, Version::Es310},
    {"vertices", Group::Vertices, Version::Es310, Extension::TessellationShader},
    {"invocations", Group::Invocations, Version::Es310, Extension::GeometryShader},
    {"max_vertices", Group::MaxVertices, Version::Es310, Extension::GeometryShader},
    {"num_views", Group::NumViews, Version::Es300, Extension::Multiview2},
};

// The value is narrowed to a byte so that rows for different enumerations fit in one table. The
// group says which enumeration it belongs to, and the code that applies the row casts it back
// accordingly.
struct NamedQualifier {
  template <typename Value>
  constexpr NamedQualifier(std::string_view name, Group group, Value value)
      : name(name), group(group), value(static_cast<uint8_t>(value)) {}

  std::string_view name;
  Group group;
  uint8_t value;
};

constexpr NamedQualifier kTessellationQualifiers[] = {
    {"point_mode", Group::PointMode, true},
    {"triangles", Group::TessPrimitive, TessPrimitive::Triangles},
    {"quads", Group::TessPrimitive, TessPrimitive::Quads},
    {"isolines", Group::TessPrimitive, TessPrimitive::Isolines},
    {"equal_spacing", Group::VertexSpacing, VertexSpacing::Equal},
    {"fractional_even_spacing", Group::VertexSpacing, VertexSpacing::FractionalEven},
    {"fractional_odd_spacing", Group::VertexSpacing, VertexSpacing::FractionalOdd},
    {"cw", Group::Ordering, Ordering::Clockwise},
    {"ccw", Group::Ordering, Ordering::CounterClockwise},
};

// Shares triangles with the tessellation table; apply_stage_qualifier() chooses between the two by
// stage. The points row covers the input side alone.
constexpr NamedQualifier kGeometryQualifiers[] = {
    {"points", Group::InputPrimitive, InputPrimitive::Points},
    {"lines", Group::InputPrimitive, InputPrimitive::Lines},
    {"lines_adjacency", Group::InputPrimitive, InputPrimitive::LinesAdjacency},
    {"triangles", Group::InputPrimitive, InputPrimitive::Triangles},
    {"triangles_adjacency", Group::InputPrimitive, InputPrimitive::TrianglesAdjacency},
    {"line_strip", Group::OutputPrimitive, OutputPrimitive::LineStrip},
    {"triangle_strip", Group::OutputPrimitive, OutputPrimitive::TriangleStrip},
};
// Kept out of the table, where a search by name would stop at the first points and never reach
// this one.
constexpr NamedQualifier kOutputPoints = {"points", Group::OutputPrimitive, OutputPrimitive::Points};

constexpr NamedQualifier kBlockQualifiers[] = {
    {"shared", Group::Packing, Packing::Shared}, {"packed", Group::Packing, Packing::Packed},
    {"std140", Group::Packing, Packing::Std140}, {"std430", Group::Packing, Packing::Std430},
    {"row_major", Group::MatrixOrder, true},     {"column_major", Group::MatrixOrder, false},
};

// In the order of their enumerations.
constexpr std::string_view kImageFormatNames[] = {"",       "r8",          "rgba32f",  "rgba16f", "r32f",
                                                  "rgba8",  "rgba8_snorm", "rgba32i",  "rgba16i", "r32i",
                                                  "rgba8i", "rgba32ui",    "rgba16ui", "r32ui",   "rgba8ui"};

// In the order of their bits.
constexpr std::string_view kBlendEquations[kAdvancedBlendEquations] = {
    "blend_support_multiply",       "blend_support_screen",    "blend_support_overlay",
    "blend_support_darken",         "blend_support_lighten",   "blend_support_colordodge",
    "blend_support_colorburn",      "blend_support_hardlight", "blend_support_softlight",
    "blend_support_difference",     "blend_support_exclusion", "blend_support_hsl_hue",
    "blend_support_hsl_saturation", "blend_support_hsl_color", "blend_support_hsl_luminosity"};
constexpr std::string_view kAllBlendEquations = "blend_support_all_equations";

// Null if no row has the name. The result points into the table, which lets apply_format()
// subtract the table's start to get an enumerator.
template <typename Row, size_t N>
const Row* find_row(const Row (&table)[N], std::string_view name) {
  const Row* row = std::ranges::find(table, name, &Row::name);
  return row == std::end(table) ? nullptr : row;
}

std::optional<size_t> index_of(std::span<const std::string_view> names, std::string_view name) {
  size_t index = std::ranges::find(names, name) - names.begin();
  return index < names.size() ? std::optional(index) : std::nullopt;
}

// Zero means that the name is not a blend qualifier, which the caller uses as its test. The third
// name, blend_support_overlay, has index 2 and gives 1 << 2 = 4.
uint16_t blend_support_mask(std::string_view name) {
  if (name == kAllBlendEquations) return low_mask(kAdvancedBlendEquations);
  std::optional<size_t> equation = index_of(kBlendEquations, name);
  return equation ? 1 << *equation : 0;
}

// Accepts a name from the pixel-local table, the image table or both. The list is read before what
// it qualifies is known, so a shared name fills both fields and is marked EitherFormat, leaving
// the choice to the callers.
bool apply_format(ParsedQualifiers& qualifiers, std::string_view name, bool has_images) {
  const PixelLocalFormatInfo* pixel_local = find_row(kPixelLocalFormats, name);
  std::optional<size_t> image = has_images ? index_of(kImageFormatNames, name) : std::nullopt;
  if (!pixel_local && !image) return false;
  if (pixel_local) qualifiers.pixel_local_format = static_cast<PixelLocalFormat>(pixel_local - kPixelLocalFormats);
  // A repeated image format is only noted, and the later one is kept; callers can complain where
  // it matters.
  if (image && qualifiers.image_format != ImageFormat::None) qualifiers.duplicate_image_format = true;
  if (image) qualifiers.image_format = static_cast<ImageFormat>(*image);
  qualifiers.seen |= !image ? Group::PixelLocalFormat : pixel_local ? Group::EitherFormat : Group::ImageFormat;
  return true;
}

}  // namespace

void essl_parser::_essl_parse_layout_qualifier_list(ParsedQualifiers& qualifiers) {
  expect(TokenKind::LeftParen);
  do {
    // shared is a storage keyword as well as a packing name, so it does not arrive as an
    // Identifier and is admitted by itself, here and in the loop condition.
    if (!at(TokenKind::Identifier) && !_essl_peek_token().is_storage(Storage::Shared)) reject_expected("identifier");
    std::string_view name = advance().text;
    // The three are tried in turn and must return false without consuming anything, or the next
    // would start at the wrong token. A name that none of them takes is reported, and the list
    // goes on.
    bool known = parse_valued_layout_qualifier(qualifiers, name) || apply_stage_qualifier(qualifiers, name) ||
                 apply_named_layout_qualifier(qualifiers, name);
    if (!known) error(ErrorCode::S0059, "Expected layout qualifier identifier, got '%s'", name);
  } while (accept(TokenKind::Comma) || at(TokenKind::Identifier) || _essl_peek_token().is_storage(Storage::Shared));
  expect(TokenKind::RightParen);
}

bool essl_parser::is_layout_qualifier_available(std::string_view name, Version version, Extension extension) const {
  // A version that is too low is reported but does not make the result false; that depends on the
  // extension alone. The caller therefore goes on with the qualifier, and a value behind it is
  // still consumed.
  if (language_.version < version) {
    error(ErrorCode::S0059, "'%s' qualifier is not allowed in language version %s %s", name,
          _essl_version_name(language_.version), _essl_version_profile(language_.version));
  }
  report_._essl_extension_warn_used(extension, position(), "Extension '%s' used, qualifier '%s' referred", name);
  // For a disabled extension the callers treat the name as unknown. Rows with Extension::None rely
  // on it counting as enabled.
  return language_._essl_extension_enabled(extension);
}

// What a layout declaration says about the stage may be repeated, but not contradicted.
template <typename Value>
void essl_parser::set_stage_value(ParsedQualifiers& qualifiers, Value essl_stage_layout::*field, Value value,
                                  const char* what) {
  // Passes if the earlier value is unset or the same: vertices = 3 may be repeated, but vertices =
  // 4 after it is rejected.
  auto check = [&](const essl_stage_layout& layout, const char* where) {
    if (layout.*field == Value{} || layout.*field == value) return;
    reject(ErrorCode::S0060, "Redeclaration of %s layout qualifier with contradictory value %s", what, where);
  };
  check(qualifiers.stage, "in the same layout declaration");
  check(compilation_.unit.layout, "between layout declarations");
  qualifiers.stage.*field = value;
}

void essl_parser::check_layout_value(LayoutGroup group, std::string_view name, uint32_t value) const {
  if (group == Group::Location && value >= kLocationLimit) {
    error(ErrorCode::S0059, "Value for '%s' qualifier should be smaller than %u.", name, kLocationLimit);
  }
  uint32_t most = group == Group::Vertices ? kMaxPatchVertices : cmpbep_get_max_num_views(language_.options->features);
  if ((group == Group::Vertices || group == Group::NumViews) && (value == 0 || value > most)) {
    error(ErrorCode::S0059, "Value for '%s' qualifier should be in the range 1 to %u.", name, most);
  }
  if ((group == Group::LocalSize || group == Group::Invocations) && value == 0) {
    error(ErrorCode::S0059, "Value for '%s' qualifier cannot be 0.", name);
  }
}

bool essl_parser::parse_valued_layout_qualifier(ParsedQualifiers& qualifiers, std::string_view name) {
  const ValuedQualifier* row = find_row(kValuedQualifiers, name);
  // False covers two cases, a name from outside the table and a disabled extension. Nothing has
  // been consumed in either.
  if (!row || !is_layout_qualifier_available(name, row->version, row->extension)) return false;
  expect(TokenKind::Assign);
  // The value must begin with a literal; the name of a constant or a parenthesised expression is
  // rejected.
  if (!_essl_peek_token().is_integer()) {
    reject(ErrorCode::L0001, "Expected token '%s', or '%s' found '%s'", _essl_token_name(TokenKind::IntLiteral),
           _essl_token_name(TokenKind::UintLiteral), _essl_token_name(_essl_peek_token()));
  }
  std::optional<uint32_t> value = _essl_parse_int_literal(compilation_, ErrorCode::L0001, advance());
  if (!value) throw Rejected{};
  // Complaints here do not stop the parse, so an out-of-range value is stored all the same.
  check_layout_value(row->group, name, *value);

  qualifiers.seen |= row->group;
  switch (row->group) {
    case Group::Location: qualifiers.location = value; break;
    case Group::Binding: qualifiers.binding = value; break;
    case Group::Offset: qualifiers.offset = value; break;
    // 'x' - 'x' is 0 and 'z' - 'x' is 2, so the last letter indexes the array. Disagreement
    // between declarations is left to check_input_layout().
    case Group::LocalSize: qualifiers.stage.local_size[name.back() - 'x'] = value; break;
    case Group::Vertices: set_stage_value(qualifiers, &essl_stage_layout::vertices, value, "'vertices'"); break;
    case Group::Invocations:
      set_stage_value(qualifiers, &essl_stage_layout::invocations, value, "'invocations'");
      break;
    case Group::MaxVertices:
      set_stage_value(qualifiers, &essl_stage_layout::max_vertices, value, "'max_vertices'");
      break;
    // Reached by NumViews alone; a new row in the table needs a case of its own, or its value
    // would land in num_views.
    default: qualifiers.stage.num_views = value; break;
  }
  return true;
}

bool essl_parser::apply_stage_qualifier(ParsedQualifiers& qualifiers, std::string_view name) {
  const NamedQualifier* geometry = find_row(kGeometryQualifiers, name);
  const NamedQualifier* row = find_row(kTessellationQualifiers, name);
  // The geometry row is used when it is the sole match or the stage is geometry. So triangles
  // means an input primitive in a geometry shader and a tessellation primitive elsewhere.
  if (geometry && (!row || compilation_.is_stage(ShaderKind::Geometry))) row = geometry;
  Extension extension = row == geometry ? Extension::GeometryShader : Extension::TessellationShader;
  if (!row || !is_layout_qualifier_available(name, Version::Es310, extension)) return false;
  // points can be an input or an output primitive, and the storage keyword that decides comes
  // after the list. In layout(points, max_vertices = 2) out; the scan runs to ')' and finds out
  // behind it, so the output row is taken.
  if (name == "points") {
    size_t ahead = 0;
    while (!_essl_peek_token(ahead).is(TokenKind::RightParen) && !_essl_peek_token(ahead).is(TokenKind::EndOfFile))
      ++ahead;
    if (!_essl_peek_token(ahead + 1).is_storage(Storage::In)) row = &kOutputPoints;
  }

  qualifiers.seen |= row->group;
  auto set = [&]<typename Value>(Value essl_stage_layout::*field, const char* what) {
    set_stage_value(qualifiers, field, static_cast<Value>(row->value), what);
  };
  switch (row->group) {
    case Group::TessPrimitive: set(&essl_stage_layout::tess_primitive, "primitive mode"); break;
    case Group::VertexSpacing: set(&essl_stage_layout::vertex_spacing, "vertex spacing"); break;
    case Group::Ordering: set(&essl_stage_layout::ordering, "ordering"); break;
    case Group::InputPrimitive: set(&essl_stage_layout::input_primitive, "input primitive mode"); break;
    case Group::OutputPrimitive: set(&essl_stage_layout::output_primitive, "output primitive mode"); break;
    default: qualifiers.stage.point_mode = true; break;
  }
  return true;
}

bool essl_parser::apply_named_layout_qualifier(ParsedQualifiers& qualifiers, std::string_view name) const {
  bool from_310 = language_.version >= Version::Es310;
  // Below ES 3.10 std430 falls through the later tests and ends up unknown. When packings are
  // repeated, the last one wins.
  if (const NamedQualifier* row = find_row(kBlockQualifiers, name); row && (from_310 || name != "std430")) {
    if (row->group == Group::Packing) qualifiers.packing = static_cast<Packing>(row->value);
    if (row->group == Group::MatrixOrder) qualifiers.row_major = row->value;
    qualifiers.seen |= row->group;
  } else if (name == "yuv" && is_layout_qualifier_available(name, Version::Es300, Extension::YuvTarget)) {
    qualifiers.yuv = true;
    qualifiers.seen |= Group::Yuv;
  } else if (name == "early_fragment_tests" && from_310) {
    qualifiers.stage.early_fragment_tests = true;
    qualifiers.seen |= Group::EarlyFragmentTests;
  } else if (uint16_t equations = blend_support_mask(name);
             equations && language_._essl_extension_enabled(Extension::AdvancedBlend)) {
    qualifiers.stage.blend_support |= equations;
    qualifiers.seen |= Group::BlendSupport;
  } else {
    // Tried last. Image formats are recognised from ES 3.10 on, pixel-local ones in earlier
    // versions too.
    return apply_format(qualifiers, name, from_310);
  }
  return true;
}

}  // namespace quor::essl
