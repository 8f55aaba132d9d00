// What the caller of a compile may say about the pipeline around the shader. All zero means nothing is known.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/blend_key.h"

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

// Where a fragment shader's input attachments still lie in the tile buffer.
struct cmpbep_input_attachment_map {
  static constexpr uint32_t kAttachments = 8;
  static constexpr uint32_t kRenderTargets = 10;
  static constexpr int32_t kEnd = -1;                // Ends `indices` early.
  static constexpr uint8_t kDepthStencilSlot = 255;  // In `slots`: the depth/stencil attachment.

  std::array<int32_t, kAttachments> indices;         // The attachment indices listed, up to the first kEnd.
  std::array<uint32_t, kRenderTargets> formats;      // The pixel-format code of each render target.
  std::array<uint8_t, kAttachments> slots;           // The render target that holds each listed attachment.
  std::array<uint8_t, kAttachments> read_modifiers;  // Handed unchanged to the tile-buffer read of each.
};

struct cmpbep_descriptor_layout {
  static constexpr uint32_t kSets = 4;
  static constexpr uint32_t kColourLocations = 8;
  static constexpr uint32_t kColourSlots = 8;
  static constexpr uint8_t kNoColourSlot = 0xFF;

  const cmpbep_descriptor_set* sets;  // kSets of them, or null.
  bool alpha_to_coverage_at_full_precision;
  bool scales_frag_coord;  // By the size of the fragment.
  // A texel fetch of an input attachment reads the level that the size of the fragment selects.
  bool input_attachment_level_from_fragment_size;

  // The colour slot that each fragment output location writes, kNoColourSlot for none. Null: location = slot.
  const std::array<uint8_t, kColourLocations>* colour_slots;
  // For each slot whose `blend_inline` is set, the blend that the fragment shader does itself before the write.
  std::array<cblend_shader_key, kColourSlots> blend_keys;
  std::array<bool, kColourSlots> blend_inline;
  uint32_t view_count;  // Of multiview; 0 as 1.
  bool coverage_from_alpha;
  const cmpbep_input_attachment_map* input_attachments;  // Null when no attachment is known to lie in a render target.
};

}  // namespace quor
