/*
 * Checks that two qualifier sets are compared in just the groups that the caller names. Each row
 * of a table changes one field of a default set, and the changed set is then compared with an
 * untouched one under three masks: all groups, the row's group alone, and all but that group.
 */
#include <gtest/gtest.h>

#include <functional>

#include "compiler/shader/essl/qualifiers.h"

namespace quor::essl {
namespace {

// Each group is one field: a set that differs in it is equal exactly when the comparison leaves the group out.
TEST(Qualifiers, EqualInTheGroupsAskedFor) {
  struct Case {
    QualifierGroup group;
    std::function<void(essl_qualifier_set&)> change;
  };
  // Each change must move its field away from the default, or the test of inequality below fails.
  // Binding 0 is such a change, so an explicit binding of 0 differs from having none.
  const Case cases[] = {
      {QualifierGroup::Storage, [](essl_qualifier_set& set) { set.storage = Storage::Uniform; }},
      {QualifierGroup::Interpolation, [](essl_qualifier_set& set) { set.interpolation = Interpolation::Flat; }},
      {QualifierGroup::Auxiliary, [](essl_qualifier_set& set) { set.auxiliary = Auxiliary::Centroid; }},
      {QualifierGroup::Precision, [](essl_qualifier_set& set) { set.precision = Precision::Medium; }},
      {QualifierGroup::Precise, [](essl_qualifier_set& set) { set.precise = true; }},
      {QualifierGroup::Invariant, [](essl_qualifier_set& set) { set.invariant = true; }},
      {QualifierGroup::Direction, [](essl_qualifier_set& set) { set.direction = Direction::Out; }},
      {QualifierGroup::Packing, [](essl_qualifier_set& set) { set.packing = Packing::Std430; }},
      {QualifierGroup::MatrixLayout, [](essl_qualifier_set& set) { set.row_major = true; }},
      {QualifierGroup::PixelLocalFormat,
       [](essl_qualifier_set& set) { set.pixel_local_format = PixelLocalFormat::Rgba8ui; }},
      {QualifierGroup::Location, [](essl_qualifier_set& set) { set.location = 3; }},
      {QualifierGroup::Binding, [](essl_qualifier_set& set) { set.binding = 0; }},
      {QualifierGroup::Offset, [](essl_qualifier_set& set) { set.offset = 4; }},
      {QualifierGroup::Memory, [](essl_qualifier_set& set) { set.memory = TypeQualifier::Restrict; }},
      {QualifierGroup::ImageFormat, [](essl_qualifier_set& set) { set.image_format = ImageFormat::Rgba32f; }},
      {QualifierGroup::Yuv, [](essl_qualifier_set& set) { set.yuv = true; }},
  };
  const essl_qualifier_set plain;
  EXPECT_TRUE(_essl_qualifiers_equal(plain, plain, kAllQualifierGroups));
  for (const Case& test : cases) {
    // A new set for each row keeps the changes from piling up, so exactly one group differs.
    essl_qualifier_set changed;
    test.change(changed);
    // Failures name the row by the numeric value of its group.
    SCOPED_TRACE(static_cast<uint32_t>(test.group));
    EXPECT_NE(changed, plain);
    EXPECT_FALSE(_essl_qualifiers_equal(changed, plain, kAllQualifierGroups));
    // These two lines belong together: the first fails if the comparison ignores the field, the
    // second if the field is compared under some other group as well.
    EXPECT_FALSE(_essl_qualifiers_equal(changed, plain, test.group));
    EXPECT_TRUE(_essl_qualifiers_equal(changed, plain, kAllQualifierGroups.without(test.group)));
  }
  // With no groups asked for nothing is compared, so even sets with different locations are equal.
  EXPECT_TRUE(_essl_qualifiers_equal(plain, essl_qualifier_set{.location = 1}, {}));
}

}  // namespace
}  // namespace quor::essl
