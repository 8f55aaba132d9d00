// What the caller of a compile may say about the pipeline around the shader. All zero means nothing is known.
#pragma once

#include <cstdint>

namespace quor {

// How vertex inputs are fetched from structured buffers, and which stages write their outputs to one.
struct cmpbep_structured_buffer_info {
  static constexpr uint32_t kLocations = 16;

  struct Element {
    uint32_t buffer_index;
    uint32_t structure_offset;
    uint32_t pixel_format_specifier;
  };

  const Element* elements;
  uint32_t element_count;
  uint32_t buffer_count;
  const bool* per_instance;       // For each buffer.
  const uint32_t* attribute_map;  // The element of each of the kLocations locations.
  bool vertex_output;
  bool tess_control_output;
  bool tess_evaluation_output;
  bool geometry_output;
};

struct cmpbep_descriptor_set {
  struct Conversion {
    uint64_t words[4];
  };

  uint32_t binding_count;
  const uint32_t* addresses;       // By binding.
  const int32_t* sampler_indices;  // By binding, -1 for none; they index the three tables below, which may be absent.
  const uint32_t* sampler_words;
  const uint8_t* sampler_bytes;
  const Conversion* conversions;
};

struct cmpbep_descriptor_layout {
  static constexpr uint32_t kSets = 4;

  const cmpbep_descriptor_set* sets;  // kSets of them, or null.
  bool alpha_to_coverage_at_full_precision;
  bool scales_frag_coord;  // By the size of the fragment.
};

}  // namespace quor
