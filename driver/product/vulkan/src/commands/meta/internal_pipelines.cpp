/*
 * Turns a load, clear, copy or resolve into a fragment program by way of two plain values: a
 * shader kind and an optional record of eight slots. The request functions build these values
 * without touching the device, and the selectors hand them to get_internal_pipeline, which packs
 * them into a number, looks that up in the device's program cache and generates and compiles the
 * text on a miss. The cache is the state shared between calls. Because a hit returns the stored
 * program without comparing texts, whatever changes a shader's text has to reach the number as
 * well.
 */
#include "vulkan/src/commands/meta/internal_pipelines.h"

#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/internal_program_cache.h"

namespace quor::vulkan {
namespace {

using Kind = internal_shader_kind;

// The eight slots take 8 * (4 + 2) = 48 bits, so the kind and sample code start right above them.
// A change to the slot count or to a field width has to change this shift too, or slot 0 would run
// into the sample code.
constexpr unsigned kPrefixShift = 48;
constexpr unsigned kKindShift = 3;
constexpr unsigned kSelectorBits = 4;
constexpr unsigned kRegionBits = 2;
// Keeps raw class 0, whose selector is 8, apart from an empty slot, whose selector is 0.
constexpr uint64_t kSelectorInUse = 0x8;
// Component classes follow the raw classes in the selector, so that the two never collide.
constexpr uint64_t kComponentSelectorBase = 5;

// Packs a slot into four bits: bit 3 for use and three bits for its class. Raw class 1 gives 8 | 1
// = 9, and component class 1 gives 8 | (1 + 5) = 14. A class number above 7 after the offset would
// spill into bit 3 or the neighbouring field.
uint64_t slot_selector(const internal_shader_slot& slot) {
  if (!slot.in_use) return 0;
  uint64_t value = slot.use_raw ? uint64_t(slot.raw) : uint64_t(slot.component) + kComponentSelectorBase;
  return kSelectorInUse | value;
}

// Sample code 0 selects the plain shader whatever the flags hold; with any other code,
// kLoadSingleSample can still force it.
bool per_sample(uint8_t sample_code, uint8_t flags) { return sample_code != 0 && !(flags & kLoadSingleSample); }

format_id d24s8() { return format_id_of(VK_FORMAT_D24_UNORM_S8_UINT); }

// A key record of slot 0 alone.
internal_shader_key first_slot(internal_shader_slot slot) {
  internal_shader_key key;
  // The region of a slot not in use is left out of the pipeline key. Without this line a load
  // around a cleared area would share its key, and so its program, with a load of the whole area.
  slot.in_use = true;
  key.slots[0] = slot;
  return key;
}

// Marks slot i in use for each set bit i and lets `fill` set its class or region, while the other
// slots keep their defaults. Mask 0x5 fills slots 0 and 2 and leaves slot 1 empty: slots are not
// packed together, because the slot number is also the shader's output location.
template <typename Fill>
internal_shader_key slots_in_mask(uint8_t mask, Fill fill) {
  internal_shader_key key;
  for (unsigned i = 0; i < kInternalShaderSlots; ++i) {
    if (!(mask & (1u << i))) continue;
    key.slots[i].in_use = true;
    fill(i, key.slots[i]);
  }
  return key;
}

}  // namespace

// The loop shifts the prefix up by 8 * 6 = 48 bits in total, so both branches put it in the same
// place, and a null key gives the same number as a record with no slot in use. Component class 0
// with region 1 in slot 0 has selector 13 and field 13 << 2 | 1 = 53, which ends up in bits 42 to
// 47.
uint64_t internal_pipeline_key(internal_shader_kind kind, uint8_t sample_code, const internal_shader_key* key) {
  // The mask keeps a large sample code out of the kind's bits, so code 8 would count as 0. Kind 8
  // with sample code 2 gives 8 << 3 | 2 = 66.
  uint64_t value = uint64_t(kind) << kKindShift | (sample_code & 0x7);
  if (!key) return (value << kPrefixShift) + kFirstGeneratedPipelineKey;
  for (const internal_shader_slot& slot : key->slots) {
    value = value << kSelectorBits | slot_selector(slot);
    // The mask keeps the region out of the selector's bits; an unused slot adds 0 whatever region
    // it holds.
    value = value << kRegionBits | (slot.in_use ? slot.region & 0x3 : 0);
  }
  return value + kFirstGeneratedPipelineKey;
}

uint64_t internal_pipeline_key(const internal_pipeline_request& request) {
  return internal_pipeline_key(request.kind, request.sample_code, request.key ? &*request.key : nullptr);
}

const program_record* get_internal_pipeline(device_backend& device, internal_shader_kind kind,
                                            const internal_shader_key* key, uint8_t sample_code) {
  uint64_t pipeline_key = internal_pipeline_key(kind, sample_code, key);
  internal_program_cache& cache = *device.program_cache;
  if (const program_record* found = cache.find(pipeline_key)) return found;
  internal_shader_source source;
  generate_internal_shader(kind, key, sample_code, source);
  // Text that outgrew the buffer is cut off there though its full length is counted, and a kind
  // without a generator, or a yuv_clear with no slot in use, leaves the length at 0. Neither is
  // worth compiling.
  if (!source.complete() || source.length == 0) return nullptr;
  const program_record* program = nullptr;
  if (failed(cache.compile_glsl(pipeline_key, source.view(), shader_stage::fragment, program))) return nullptr;
  return program;
}

// Passes no record, so a generator that reads one works from an empty record instead.
const program_record* get_internal_pipeline_by_kind(device_backend& device, internal_shader_kind kind,
                                                    uint8_t sample_code) {
  return get_internal_pipeline(device, kind, nullptr, sample_code);
}

const program_record* get_internal_pipeline(device_backend& device, const internal_pipeline_request& request) {
  return get_internal_pipeline(device, request.kind, request.key ? &*request.key : nullptr, request.sample_code);
}

// ---- Requests

internal_pipeline_request color_load_request(const colour_formats& formats, uint8_t sample_code, uint8_t mask,
                                             uint8_t flags, const colour_flags& cleared_inside) {
  // The sample code stays in the request even when the flag picks the plain kind. The pipeline key
  // then still differs by sample code, although gen_color_load writes the same text for each.
  return {per_sample(sample_code, flags) ? Kind::color_load_ms : Kind::color_load, sample_code,
          slots_in_mask(mask, [&](unsigned i, internal_shader_slot& slot) {
            slot.component = format_component_class(formats[i]);
            // Inside the render area such a slot's shader writes the clear colour, and outside it
            // the loaded value.
            slot.region = cleared_inside[i] ? region_mode::colour_cleared : region_mode::load_everywhere;
          })};
}

// Slots carry the raw class, because the tile read function and the output type depend on how the
// format is stored. The sample code sets how many samples the shader averages.
internal_pipeline_request tile_resolve_request(const colour_formats& formats, uint8_t mask, uint8_t sample_code) {
  return {Kind::tile_resolve, sample_code, slots_in_mask(mask, [&](unsigned i, internal_shader_slot& slot) {
            slot.raw = format_raw_class(formats[i]);
            slot.use_raw = true;
          })};
}

internal_pipeline_request depth_load_request(uint8_t sample_code, uint8_t flags, uint8_t region) {
  return {per_sample(sample_code, flags) ? Kind::depth_load_ms : Kind::depth_load, sample_code,
          first_slot({.region = region})};
}

internal_pipeline_request stencil_load_request(uint8_t sample_code, uint8_t flags, bool stencil_cleared) {
  return {per_sample(sample_code, flags) ? Kind::stencil_load_ms : Kind::stencil_load, sample_code,
          first_slot({.region = stencil_cleared ? region_mode::stencil_cleared : region_mode::load_everywhere})};
}

// The packed format is read through one colour view and split in the shader, so it has kinds of
// its own; other formats use a depth and a stencil sampler. The region is a union of bits: with
// both clears set, the shader discards inside the render area instead of writing there.
internal_pipeline_request depth_stencil_load_request(format_id format, uint8_t sample_code, uint8_t flags,
                                                     bool depth_cleared, bool stencil_cleared) {
  bool packed = format == d24s8();
  bool samples = per_sample(sample_code, flags);
  Kind kind = packed ? (samples ? Kind::packed_depth_stencil_load_ms : Kind::packed_depth_stencil_load)
                     : (samples ? Kind::depth_stencil_load_ms : Kind::depth_stencil_load);
  uint8_t region =
      (depth_cleared ? region_mode::depth_cleared : 0) | (stencil_cleared ? region_mode::stencil_cleared : 0);
  return {kind, sample_code, first_slot({.region = region})};
}

// A single YCbCr format in the mask turns the whole request into a yuv_clear, whose shader has one
// output, typed by the first slot in use.
internal_pipeline_request clear_colors_request(const colour_formats& formats, uint8_t mask) {
  bool ycbcr = false;
  internal_shader_key key = slots_in_mask(mask, [&](unsigned i, internal_shader_slot& slot) {
    slot.component = format_component_class(formats[i]);
    ycbcr |= format_has_class(formats[i], FormatClass::Ycbcr);
  });
  return {ycbcr ? Kind::yuv_clear : Kind::clear_colors, 0, key};
}

// Uses the per-sample colour load for slot 0 alone and leaves its region at the default.
internal_pipeline_request color_copy_ms_request(format_id format, uint8_t sample_code) {
  return {Kind::color_load_ms, sample_code, first_slot({.component = format_component_class(format)})};
}

// The text of these copies follows from the kind alone, so the request holds no record. Depth and
// stencil bits passed together match no case and give an empty result.
std::optional<internal_pipeline_request> copy_request(format_id format, uint32_t aspect, bool from_storage_image) {
  auto by_kind = [](Kind kind) { return internal_pipeline_request{kind, 0, std::nullopt}; };
  switch (aspect) {
    case VK_IMAGE_ASPECT_COLOR_BIT:
      switch (format_component_class(format)) {
        case ComponentClass::Other:
          return by_kind(from_storage_image ? Kind::color_copy_float_image : Kind::color_copy_float);
        case ComponentClass::UnsignedInteger:
          return by_kind(from_storage_image ? Kind::color_copy_unsigned_image : Kind::color_copy_unsigned);
        case ComponentClass::SignedInteger:
          return by_kind(from_storage_image ? Kind::color_copy_signed_image : Kind::color_copy_signed);
      }
      return std::nullopt;
    case VK_IMAGE_ASPECT_DEPTH_BIT:
      if (!from_storage_image) return by_kind(Kind::depth_copy);
      // Reading depth from a storage image is supported for the packed format alone; stencil below
      // also allows VK_FORMAT_S8_UINT.
      if (format == d24s8()) return by_kind(Kind::depth_image_copy);
      return std::nullopt;
    case VK_IMAGE_ASPECT_STENCIL_BIT:
      if (!from_storage_image) return by_kind(Kind::stencil_copy);
      if (format == format_id_of(VK_FORMAT_S8_UINT)) return by_kind(Kind::stencil_image_copy_s8);
      if (format == d24s8()) return by_kind(Kind::stencil_image_copy);
      return std::nullopt;
    default: return std::nullopt;
  }
}

internal_pipeline_request convert_copy_request() { return {Kind::color_copy_convert, 0, std::nullopt}; }

internal_pipeline_request depth_copy_ms_request(uint8_t sample_code) {
  return {Kind::depth_copy_ms, sample_code, std::nullopt};
}

internal_pipeline_request stencil_copy_ms_request(uint8_t sample_code) {
  return {Kind::stencil_copy_ms, sample_code, std::nullopt};
}

internal_pipeline_request depth_stencil_copy_ms_request(format_id format, uint8_t sample_code) {
  return {format == d24s8() ? Kind::packed_depth_stencil_copy_ms : Kind::depth_stencil_copy_ms, sample_code,
          std::nullopt};
}

// ---- Selectors

const program_record* internal_pipeline_color_load(device_backend& device, const colour_formats& formats,
                                                   uint8_t sample_code, uint8_t mask, uint8_t flags,
                                                   const colour_flags& cleared_inside) {
  return get_internal_pipeline(device, color_load_request(formats, sample_code, mask, flags, cleared_inside));
}

const program_record* internal_pipeline_tile_resolve(device_backend& device, const colour_formats& formats,
                                                     uint8_t mask, uint8_t sample_code) {
  return get_internal_pipeline(device, tile_resolve_request(formats, mask, sample_code));
}

const program_record* internal_pipeline_depth_load(device_backend& device, uint8_t sample_code, uint8_t flags,
                                                   uint8_t region) {
  return get_internal_pipeline(device, depth_load_request(sample_code, flags, region));
}

const program_record* internal_pipeline_stencil_load(device_backend& device, uint8_t sample_code, uint8_t flags,
                                                     bool stencil_cleared) {
  return get_internal_pipeline(device, stencil_load_request(sample_code, flags, stencil_cleared));
}

const program_record* internal_pipeline_depth_stencil_load(device_backend& device, format_id format,
                                                           uint8_t sample_code, uint8_t flags, bool depth_cleared,
                                                           bool stencil_cleared) {
  return get_internal_pipeline(device,
                               depth_stencil_load_request(format, sample_code, flags, depth_cleared, stencil_cleared));
}

const program_record* internal_pipeline_clear_colors(device_backend& device, const colour_formats& formats,
                                                     uint8_t mask) {
  return get_internal_pipeline(device, clear_colors_request(formats, mask));
}

const program_record* internal_pipeline_color_copy_ms(device_backend& device, format_id format, uint8_t sample_code) {
  return get_internal_pipeline(device, color_copy_ms_request(format, sample_code));
}

const program_record* internal_pipeline_copy(device_backend& device, format_id format, uint32_t aspect,
                                             bool from_storage_image) {
  std::optional<internal_pipeline_request> request = copy_request(format, aspect, from_storage_image);
  // An empty request becomes null here, before any cache lookup.
  return request ? get_internal_pipeline(device, *request) : nullptr;
}

const program_record* internal_pipeline_convert_copy(device_backend& device) {
  return get_internal_pipeline(device, convert_copy_request());
}

const program_record* internal_pipeline_depth_copy_ms(device_backend& device, uint8_t sample_code) {
  return get_internal_pipeline(device, depth_copy_ms_request(sample_code));
}

const program_record* internal_pipeline_stencil_copy_ms(device_backend& device, uint8_t sample_code) {
  return get_internal_pipeline(device, stencil_copy_ms_request(sample_code));
}

const program_record* internal_pipeline_depth_stencil_copy_ms(device_backend& device, format_id format,
                                                              uint8_t sample_code) {
  return get_internal_pipeline(device, depth_stencil_copy_ms_request(format, sample_code));
}

}  // namespace quor::vulkan
