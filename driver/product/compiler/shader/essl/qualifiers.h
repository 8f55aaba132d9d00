// The qualifiers of a declaration, and the facts that layout declarations state about the whole shader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cutils/flags.h"

namespace quor::essl {

enum class Storage : uint16_t {
  Const = 1 << 0,
  Attribute = 1 << 1,
  Varying = 1 << 2,
  Uniform = 1 << 3,
  In = 1 << 4,
  Out = 1 << 5,
  InOut = 1 << 6,
  Shared = 1 << 7,
  PixelLocal = 1 << 9,
  PixelLocalIn = 1 << 10,
  PixelLocalOut = 1 << 11,
  Buffer = 1 << 12,
};
QUOR_FLAG_ENUM(Storage);
inline constexpr Flags<Storage> kPixelLocalStorage = {Storage::PixelLocal, Storage::PixelLocalIn,
                                                      Storage::PixelLocalOut};

// Const, and the memory qualifiers.
enum class TypeQualifier : uint8_t {
  Const = 1 << 0,
  Volatile = 1 << 1,
  Restrict = 1 << 2,
  Coherent = 1 << 3,
  ReadOnly = 1 << 4,
  WriteOnly = 1 << 5,
};
QUOR_FLAG_ENUM(TypeQualifier);

enum class Direction : uint8_t { In = 1 << 0, Out = 1 << 1 };
QUOR_FLAG_ENUM(Direction);

enum class Precision : uint8_t { None, Low, Medium, High };
enum class Interpolation : uint8_t { None, Smooth, Flat, NoPerspective };
enum class Auxiliary : uint8_t { None, Centroid, Patch, Sample };
enum class Packing : uint8_t { Shared, Packed, Std140, Std430 };

// Grouped by the scalar type of the texels.
enum class ImageFormat : uint8_t {
  None,
  R8,  // Only for the driver's own shaders.
  Rgba32f,
  Rgba16f,
  R32f,
  Rgba8,
  Rgba8Snorm,
  Rgba32i,
  Rgba16i,
  R32i,
  Rgba8i,
  Rgba32ui,
  Rgba16ui,
  R32ui,
  Rgba8ui,
};

enum class PixelLocalFormat : uint8_t {
  R32ui,
  Rg16ui,
  Rgba8ui,
  Rgb10A2ui,
  Rg16i,
  Rgba8i,
  Rg16,
  Rgba8,
  Rgb10A2,
  Rg16f,
  R32f,
  R11fG11fB10f,
};

enum class TessPrimitive : uint8_t { None, Triangles, Quads, Isolines };
enum class VertexSpacing : uint8_t { None, Equal, FractionalEven, FractionalOdd };
enum class Ordering : uint8_t { None, Clockwise, CounterClockwise };
// The value is the number of vertices.
enum class InputPrimitive : uint8_t { None, Points, Lines, Triangles, LinesAdjacency, TrianglesAdjacency = 6 };
enum class OutputPrimitive : uint8_t { None, Points, LineStrip, TriangleStrip };

inline constexpr unsigned kAdvancedBlendEquations = 15;

// What "layout(...) in;" and "layout(...) out;" can say.
struct essl_stage_layout {
  std::array<std::optional<uint32_t>, 3> local_size;
  std::optional<uint32_t> vertices;
  std::optional<uint32_t> invocations;
  std::optional<uint32_t> max_vertices;
  std::optional<uint32_t> num_views;
  uint16_t blend_support = 0;  // One bit for each advanced equation, from multiply to luminosity.
  TessPrimitive tess_primitive = TessPrimitive::None;
  VertexSpacing vertex_spacing = VertexSpacing::None;
  Ordering ordering = Ordering::None;
  InputPrimitive input_primitive = InputPrimitive::None;
  OutputPrimitive output_primitive = OutputPrimitive::None;
  bool point_mode = false;
  bool early_fragment_tests = false;

  bool has_local_size() const { return local_size[0] || local_size[1] || local_size[2]; }
};

struct essl_qualifier_set {
  std::optional<uint32_t> location;
  std::optional<uint32_t> binding;
  std::optional<uint32_t> offset;
  Flags<Storage> storage;
  Flags<TypeQualifier> memory;
  Flags<Direction> direction;  // Of a parameter.
  Precision precision = Precision::None;
  Interpolation interpolation = Interpolation::None;
  Auxiliary auxiliary = Auxiliary::None;
  Packing packing = Packing::Shared;
  ImageFormat image_format = ImageFormat::None;
  PixelLocalFormat pixel_local_format = PixelLocalFormat::R32ui;
  bool row_major = false;
  bool precise = false;
  bool invariant = false;
  bool yuv = false;

  bool operator==(const essl_qualifier_set&) const = default;
};

// The parts of a qualifier set that a comparison can look at.
enum class QualifierGroup : uint32_t {
  Storage = 1 << 0,
  Interpolation = 1 << 1,
  Auxiliary = 1 << 2,
  Precision = 1 << 3,
  Direction = 1 << 4,
  Packing = 1 << 5,
  MatrixLayout = 1 << 6,
  PixelLocalFormat = 1 << 7,
  Location = 1 << 8,
  Binding = 1 << 9,
  Offset = 1 << 10,
  Precise = 1 << 12,
  Invariant = 1 << 13,
  Memory = 1 << 14,
  ImageFormat = 1 << 15,
  Yuv = 1 << 16,
};
QUOR_FLAG_ENUM(QualifierGroup);

inline constexpr Flags<QualifierGroup> kAllQualifierGroups = {
    QualifierGroup::Storage,      QualifierGroup::Interpolation,    QualifierGroup::Auxiliary,
    QualifierGroup::Precision,    QualifierGroup::Direction,        QualifierGroup::Packing,
    QualifierGroup::MatrixLayout, QualifierGroup::PixelLocalFormat, QualifierGroup::Location,
    QualifierGroup::Binding,      QualifierGroup::Offset,           QualifierGroup::Precise,
    QualifierGroup::Invariant,    QualifierGroup::Memory,           QualifierGroup::ImageFormat,
    QualifierGroup::Yuv};

// Whether the two sets agree in every group asked for. With all groups it is the same as ==.
bool _essl_qualifiers_equal(const essl_qualifier_set& a, const essl_qualifier_set& b, Flags<QualifierGroup> groups);

}  // namespace quor::essl
