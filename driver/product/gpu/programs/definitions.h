// The driver's own GPU programs, written in GLSL for both APIs, repeat none of the driver's constants: each program
// starts with preprocessor lines made from the driver's own types, which these write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gpu/descriptors/common.h"

namespace quor::gpu {

class GlslDefinitions {
 public:
  const std::string& text() const { return text_; }

  // An unsigned constant.
  template <typename Value>
  GlslDefinitions& number(std::string_view name, Value value) {
    return add(name, std::to_string(static_cast<uint32_t>(value)) + "u");
  }
  // A binding or location, which GLSL takes as a signed literal.
  template <typename Number>
  GlslDefinitions& binding(std::string_view name, Number number) {
    return add(name, std::to_string(static_cast<uint32_t>(number)));
  }
  // The word at which a field of a record starts.
  GlslDefinitions& words(std::string_view name, size_t bytes) { return number(name, bytes / sizeof(uint32_t)); }
  // A bit field as ivec2(first bit, width), for the field functions of job_words.glsl.
  template <typename Field>
  GlslDefinitions& field(std::string_view name, Field field) {
    return add(name, "ivec2(" + std::to_string(field.first) + ", " + std::to_string(field.width) + ")");
  }

 private:
  GlslDefinitions& add(std::string_view name, const std::string& value) {
    text_.append("#define ").append(name).append(" ").append(value).append("\n");
    return *this;
  }

  std::string text_;
};

// What job_words.glsl and padded_counts.glsl read: the job header's type, the invocation section of compute and vertex
// jobs, where the sections of compute and tiler jobs lie, and the codes of padded counts.
void define_job_words(GlslDefinitions& out);
// What attribute_buffers.glsl reads: the fields of attributes and of their buffer descriptors.
void define_attribute_buffers(GlslDefinitions& out);

// What tessellator.glsl reads of the pattern tables and of its codes.
void define_tessellator(GlslDefinitions& out);

}  // namespace quor::gpu
