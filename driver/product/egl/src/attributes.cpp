/*
 * Reads EGL attribute lists in place by viewing them as spans of name and value pairs, which the
 * searches and the merge share. A merge writes through such a span straight into the caller's
 * defaults.
 */
#include "egl/src/attributes.h"

#include <algorithm>

namespace quor {

std::span<Attribute> attributes_of(EGLint* list) {
  // Only the names, at even positions, are tested, so a value equal to EGL_NONE does not end the
  // list.
  size_t count = 0;
  while (list && list[2 * count] != EGL_NONE) ++count;
  return {reinterpret_cast<Attribute*>(list), count};
}

std::span<const Attribute> attributes_of(const EGLint* list) { return attributes_of(const_cast<EGLint*>(list)); }

std::optional<EGLint> eglp_find_attribute(const EGLint* list, EGLint name) {
  for (const Attribute& attribute : attributes_of(list)) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

// A name requested twice keeps its last value. On failure the values merged before the unknown
// name stay written.
EGLint eglp_merge_attributes(const EGLint* requested, EGLint* defaults) {
  std::span<Attribute> known = attributes_of(defaults);
  for (auto [name, value] : attributes_of(requested)) {
    if (is_one_of(name, EGL_MAX_PBUFFER_HEIGHT, EGL_MAX_PBUFFER_PIXELS, EGL_MAX_PBUFFER_WIDTH, EGL_NATIVE_VISUAL_ID))
      continue;
    auto found = std::ranges::find(known, name, &Attribute::name);
    if (found == known.end()) return EGL_BAD_ATTRIBUTE;
    found->value = value;
  }
  return EGL_SUCCESS;
}

EGLint eglp_get_attribute_value(const EGLint* list, EGLint name) {
  return eglp_find_attribute(list, name).value_or(EGL_BAD_ATTRIBUTE);
}

EGLBoolean eglp_check_attribute_present(const EGLint* list, EGLint name) {
  return eglp_find_attribute(list, name).has_value();
}

}  // namespace quor
