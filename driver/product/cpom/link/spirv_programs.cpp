// How a program of SPIR-V modules knows its variables. The names in a module are only for debugging, and are made
// from its ids where it has none, so two modules may give one name to two variables and two names to one. Instead:
//
//   - an input pairs with the output of the stage before that has its location, a built-in one with the output of its
//     built-in number; a block of built-in variables (gl_PerVertex) is built-in whatever the module calls it;
//   - two uniform blocks, or two storage blocks, are one block when they have one binding; two atomic counters are
//     one when they share binding and offset; other uniforms, samplers and images are one when they share a location,
//     and samplers and images without one when they share a binding; those without either are known by name, as
//     nothing else tells them apart;
//   - the types of one variable agree in their shape alone: their members and types may have other names.
//
// The driver's own uniforms, named "gl_" as in GLSL ES programs, are still known by name.

#include <algorithm>

#include "cpom/link/link.h"

namespace quor {

bool gles_link_is_spirv(ShadingLanguage language) { return language == ShadingLanguage::Spirv; }

void gles_link_mark_builtin_block(gles_symbol& variable) {
  gles_symbol* block = &variable;
  while (block->is_array() && block->element) block = block->element;
  if (block->kind != VariableKind::Block || block->members.empty()) return;
  const bool all_builtin = std::ranges::all_of(
      block->members, [](const gles_symbol* member) { return member->builtin_id != BuiltinVariable::User; });
  if (!all_builtin) return;
  for (gles_symbol* part = &variable; part; part = part->element) {
    part->builtin_id = BuiltinVariable::PerVertex;
    part->decorated_builtin = true;
  }
  for (gles_symbol* member : block->members) member->decorated_builtin = true;
}

namespace {

// What a SPIR-V module knows a variable of the kind by; kNoLocation where it gives none.
int64_t spirv_key(LinkListKind kind, const gles_symbol& symbol) {
  // A key's upper word holds a counter's offset, or marks a unit where a location could stand.
  constexpr unsigned kUpperWordShift = 32;
  constexpr int64_t kUnitTag = int64_t{1} << kUpperWordShift;
  switch (kind) {
    case LinkListKind::UniformBlocks:
    case LinkListKind::StorageBlocks: return symbol.binding;
    case LinkListKind::AtomicCounters:
      return symbol.binding == kNoLocation
                 ? kNoLocation
                 : int64_t{gles_symbol_strip_arrays(symbol).counter_offset} << kUpperWordShift |
                       static_cast<uint32_t>(symbol.binding);
    case LinkListKind::Samplers:
    case LinkListKind::Images:
      // Without a location, the unit or image unit that the module binds it to is what tells it apart.
      if (symbol.explicit_location == kNoLocation && symbol.binding != kNoLocation)
        return kUnitTag | static_cast<uint32_t>(symbol.binding);
      return symbol.explicit_location;
    default: return symbol.explicit_location;
  }
}

}  // namespace

bool gles_link_same_variable(ShadingLanguage language, LinkListKind kind, const gles_symbol& a, const gles_symbol& b) {
  const bool by_name = !gles_link_is_spirv(language) || a.is_builtin() || b.is_builtin() ||
                       kind == LinkListKind::ProgramInputs || kind == LinkListKind::ProgramOutputs;
  if (by_name) return a.name == b.name;
  // A module may leave them out; its names, which are unique within it, are then all there is.
  const int64_t key = spirv_key(kind, a);
  return key == spirv_key(kind, b) && (key != kNoLocation || a.name == b.name);
}

const gles_symbol* gles_link_find_output(const gles_symbol_table& outputs, const gles_symbol& input,
                                         ShadingLanguage language) {
  if (input.explicit_location != kNoLocation) {
    auto found = std::ranges::find(outputs, input.explicit_location, &gles_symbol::explicit_location);
    if (found != outputs.end()) return *found;
  }
  if (gles_link_is_spirv(language) && !input.is_builtin()) return nullptr;
  return gles_link_find_by_name(outputs, input.name);
}

}  // namespace quor
