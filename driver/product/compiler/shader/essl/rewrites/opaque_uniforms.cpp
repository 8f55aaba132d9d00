// Samplers and images are not stored with the other uniforms, so a uniform that holds some is split by class:
//
//   uniform struct { float f; sampler2D s; } u;   =>   uniform struct { float f; } u;  and  struct { sampler2D s; } u;

#include <algorithm>

#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {
namespace {

// Where each kind of value that a uniform may hold is kept.
enum class UniformPart : uint8_t { Plain = 1 << 1, Sampler = 1 << 2, Image = 1 << 3 };
QUOR_FLAG_ENUM(UniformPart);

struct ClassSpace {
  UniformPart part;
  AddressSpace space;
};
constexpr ClassSpace kClassSpaces[] = {{UniformPart::Plain, AddressSpace::Uniform},
                                       {UniformPart::Sampler, AddressSpace::Sampler},
                                       {UniformPart::Image, AddressSpace::Image}};

UniformPart class_of_leaf(const essl_type& type) {
  return _essl_kind_is_sampler(type.kind) ? UniformPart::Sampler
         : _essl_kind_is_image(type.kind) ? UniformPart::Image
                                          : UniformPart::Plain;
}

AddressSpace space_of_leaf(const essl_type& type) {
  return std::ranges::find(kClassSpaces, class_of_leaf(type), &ClassSpace::part)->space;
}

// The classes of the values in the type; none for a struct without members.
Flags<UniformPart> _essl_type_opaque_classes(const essl_type& type) {
  if (type.is_array()) return _essl_type_opaque_classes(*type.element);
  if (!type.has_members()) return class_of_leaf(type);
  Flags<UniformPart> classes;
  for (const essl_member& member : type.members) classes |= _essl_type_opaque_classes(*member.type);
  return classes;
}

uint32_t uniform_location_count(const essl_type& type) {
  if (type.is_array()) return type.length * uniform_location_count(*type.element);
  uint32_t count = type.has_members() ? 0 : 1;
  for (const essl_member& member : type.members) count += uniform_location_count(*member.type);
  return count;
}

// The part of a type that lives in the space; null if there is none. The members of a uniform that is `placed` at an
// explicit location keep, as their own location, where they began among the locations of the whole struct.
const essl_type* _essl_type_filter_opaque_class(Compilation& compilation, const essl_type* type, AddressSpace space,
                                                bool placed) {
  if (type->is_array()) {
    const essl_type* element = _essl_type_filter_opaque_class(compilation, type->element, space, placed);
    return element ? compilation.types.with_element(type, element) : nullptr;
  }
  if (!type->has_members()) return space_of_leaf(*type) == space ? type : nullptr;
  std::vector<essl_member> kept;
  uint32_t location = 0;
  for (essl_member member : type->members) {
    if (placed) member.qualifiers.location = location;
    location += uniform_location_count(*member.type);
    member.type = _essl_type_filter_opaque_class(compilation, member.type, space, placed);
    if (member.type) kept.push_back(member);
  }
  if (kept.empty()) return nullptr;
  essl_type* part = compilation.types._essl_type_copy(*type);
  part->members = compilation.arena.copy_array<essl_member>(kept);
  return part;
}

}  // namespace

void _essl_split_opaque_uniforms(Compilation& compilation) {
  ArenaVector<essl_symbol*> globals(compilation.arena);
  for (essl_symbol* variable : compilation.unit.globals) {
    const Flags<UniformPart> classes = variable->address_space == AddressSpace::Uniform
                                           ? _essl_type_opaque_classes(*variable->type)
                                           : UniformPart::Plain;
    if (classes.without(UniformPart::Plain).empty()) {
      globals.push_back(variable);
      continue;
    }
    auto make_part = [&, whole = *variable](UniformPart part) -> essl_symbol* {
      if (!classes.has(part)) return nullptr;
      AddressSpace space = std::ranges::find(kClassSpaces, part, &ClassSpace::part)->space;
      const essl_type* type =
          _essl_type_filter_opaque_class(compilation, whole.type, space, whole.qualifiers.location.has_value());
      if (!type) return nullptr;
      essl_symbol* symbol = globals.emplace_back(compilation.arena.make<essl_symbol>(whole));
      symbol->type = type;
      symbol->address_space = space;
      return symbol;
    };
    variable->plain_part = make_part(UniformPart::Plain);
    variable->sampler_part = make_part(UniformPart::Sampler);
    variable->image_part = make_part(UniformPart::Image);
  }
  compilation.unit.globals = std::move(globals);
}

}  // namespace quor::essl
