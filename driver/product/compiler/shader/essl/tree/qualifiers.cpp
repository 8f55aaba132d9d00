// Compares the qualifiers of two declarations, group by group.
#include "compiler/shader/essl/qualifiers.h"

namespace quor::essl {

// Decides whether two qualifier sets agree in the groups asked for. Each group is paired with the
// field that holds it, and the comparison stops at the first difference. Groups not asked for are
// ignored, so an empty selection gives true.
bool _essl_qualifiers_equal(const essl_qualifier_set& a, const essl_qualifier_set& b, Flags<QualifierGroup> groups) {
  // Taking a pointer to member with a deduced type lets one lambda compare fields of different
  // types.
  auto agree = [&](QualifierGroup group, auto essl_qualifier_set::*field) {
    return !groups.has(group) || a.*field == b.*field;
  };
  using Set = essl_qualifier_set;
  using Group = QualifierGroup;
  // A new group needs its pair here, or differences in it go unnoticed.
  return agree(Group::Storage, &Set::storage) && agree(Group::Interpolation, &Set::interpolation) &&
         agree(Group::Auxiliary, &Set::auxiliary) && agree(Group::Precision, &Set::precision) &&
         agree(Group::Precise, &Set::precise) && agree(Group::Invariant, &Set::invariant) &&
         agree(Group::Direction, &Set::direction) && agree(Group::Packing, &Set::packing) &&
         agree(Group::MatrixLayout, &Set::row_major) && agree(Group::PixelLocalFormat, &Set::pixel_local_format) &&
         agree(Group::Location, &Set::location) && agree(Group::Binding, &Set::binding) &&
         agree(Group::Offset, &Set::offset) && agree(Group::Memory, &Set::memory) &&
         agree(Group::ImageFormat, &Set::image_format) && agree(Group::Yuv, &Set::yuv);
}

}  // namespace quor::essl
