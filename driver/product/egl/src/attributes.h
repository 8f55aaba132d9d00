// Attribute lists: pairs of a name and a value, ended by EGL_NONE. A null list is empty.
#pragma once

#include <optional>
#include <span>

#include "egl/src/egl.h"

namespace quor {

struct Attribute {
  EGLint name;
  EGLint value;
};

std::span<const Attribute> attributes_of(const EGLint* list);
std::span<Attribute> attributes_of(EGLint* list);

// The value of the first pair with that name.
std::optional<EGLint> eglp_find_attribute(const EGLint* list, EGLint name);

// Overwrites the values of `defaults`. EGL_BAD_ATTRIBUTE for a name that it lacks, but for those that only describe
// a config and cannot be asked for.
EGLint eglp_merge_attributes(const EGLint* requested, EGLint* defaults);

extern "C" {
// EGL_BAD_ATTRIBUTE stands in for an absent attribute.
EGLint eglp_get_attribute_value(const EGLint* list, EGLint name);
EGLBoolean eglp_check_attribute_present(const EGLint* list, EGLint name);
}

}  // namespace quor
