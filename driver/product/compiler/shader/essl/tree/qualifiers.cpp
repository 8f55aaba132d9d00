#include "compiler/shader/essl/qualifiers.h"

#include <algorithm>

namespace quor::essl {
namespace {

using Qualifiers = const essl_qualifier_set&;

struct GroupComparison {
  QualifierGroup group;
  bool (*equal)(Qualifiers a, Qualifiers b);
};

// Tested in this order.
constexpr GroupComparison kGroupComparisons[] = {
    {QualifierGroup::Storage, [](Qualifiers a, Qualifiers b) { return a.storage == b.storage; }},
    {QualifierGroup::Interpolation, [](Qualifiers a, Qualifiers b) { return a.interpolation == b.interpolation; }},
    {QualifierGroup::Auxiliary, [](Qualifiers a, Qualifiers b) { return a.auxiliary == b.auxiliary; }},
    {QualifierGroup::Precision, [](Qualifiers a, Qualifiers b) { return a.precision == b.precision; }},
    {QualifierGroup::Precise, [](Qualifiers a, Qualifiers b) { return a.precise == b.precise; }},
    {QualifierGroup::Invariant, [](Qualifiers a, Qualifiers b) { return a.invariant == b.invariant; }},
    {QualifierGroup::Direction, [](Qualifiers a, Qualifiers b) { return a.direction == b.direction; }},
    {QualifierGroup::Packing, [](Qualifiers a, Qualifiers b) { return a.packing == b.packing; }},
    {QualifierGroup::MatrixLayout, [](Qualifiers a, Qualifiers b) { return a.row_major == b.row_major; }},
    {QualifierGroup::PixelLocalFormat,
     [](Qualifiers a, Qualifiers b) { return a.pixel_local_format == b.pixel_local_format; }},
    {QualifierGroup::Location, [](Qualifiers a, Qualifiers b) { return a.location == b.location; }},
    {QualifierGroup::Binding, [](Qualifiers a, Qualifiers b) { return a.binding == b.binding; }},
    {QualifierGroup::Offset, [](Qualifiers a, Qualifiers b) { return a.offset == b.offset; }},
    {QualifierGroup::Memory, [](Qualifiers a, Qualifiers b) { return a.memory == b.memory; }},
    {QualifierGroup::ImageFormat, [](Qualifiers a, Qualifiers b) { return a.image_format == b.image_format; }},
    {QualifierGroup::Yuv, [](Qualifiers a, Qualifiers b) { return a.yuv == b.yuv; }},
};

}  // namespace

bool _essl_qualifiers_equal(Qualifiers a, Qualifiers b, Flags<QualifierGroup> groups) {
  return std::ranges::all_of(kGroupComparisons, [&](const GroupComparison& comparison) {
    return !groups.has(comparison.group) || comparison.equal(a, b);
  });
}

}  // namespace quor::essl
