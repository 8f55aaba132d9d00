// What a context says about itself: its vendor, renderer, versions and extensions.
#include <ranges>

#include "base/base.h"
#include "cutils/build_info.h"
#include "gles/context/state/state.h"
#include "gpu/products/features.h"

namespace quor {
namespace {

// A product class is the high half of a product id.
constexpr unsigned kProductClassShift = 16;
// The extension tables and the multiview limit are judged against this one product, not against
// the context's device. Shifted right by 16 it gives 0x12, the value looked up in the lists below.
constexpr uint32_t kListedProduct = 0x120000;
// Each list holds product classes, so a full product id must be shifted before it is compared.
// Class 0x12 appears in kWithoutFloatFiltering alone: GL_OES_texture_float_linear is left out,
// while the anisotropy and decode mode extensions are offered.
constexpr uint32_t kWithoutAstcDecodeModes[] = {0x0C, 0x0E};
constexpr uint32_t kWithoutAnisotropy[] = {0x0C, 0x0D, 0x0E, 0x13};
constexpr uint32_t kWithoutFloatFiltering[] = {0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x13};
constexpr bool kHidden = true;
constexpr unsigned kViews = 4;
constexpr unsigned kViewsWithIndexedVertexJobs = 8;

// An entry of the tables below. The name has to view a string literal, because
// gles_get_stringi_extension hands out its data() as a C string and relies on the terminator
// behind it.
struct Extension {
  std::string_view name;
  std::span<const uint32_t> withheld_on = {};
  bool hidden = false;

  // An entry without a list has an empty span, whose count is 0, so it is offered unless it is
  // hidden. Hiding wins whatever the list says.
  bool is_offered() const {
    return !hidden && std::ranges::count(withheld_on, kListedProduct >> kProductClassShift) == 0;
  }
};

// The order here is the order of names in the string that a GLES 1.x context reports. Entries are
// positional, so a hidden one needs an explicit empty list before its flag.
constexpr Extension kGles1Extensions[] = {
    {"GL_OES_byte_coordinates"},
    {"GL_OES_fixed_point"},
    {"GL_OES_single_precision"},
    {"GL_OES_matrix_get"},
    {"GL_OES_compressed_paletted_texture"},
    {"GL_OES_point_size_array"},
    {"GL_OES_point_sprite"},
    {"GL_OES_read_format"},
    {"GL_OES_compressed_ETC1_RGB8_texture"},
    {"GL_OES_depth24"},
    {"GL_OES_stencil8"},
    {"GL_OES_framebuffer_object"},
    {"GL_OES_packed_depth_stencil"},
    {"GL_OES_rgb8_rgba8"},
    {"GL_EXT_read_format_bgra"},
    {"GL_OES_matrix_palette"},
    {"GL_OES_extended_matrix_palette"},
    {"GL_OES_draw_texture"},
    {"GL_OES_blend_equation_separate"},
    {"GL_OES_blend_func_separate"},
    {"GL_OES_blend_subtract"},
    {"GL_OES_stencil_wrap"},
    {"GL_OES_texture_mirrored_repeat"},
    {"GL_EXT_texture_format_BGRA8888"},
    {"GL_OES_query_matrix"},
    {"GL_OES_EGL_image"},
    {"GL_OES_EGL_image_external"},
    {"GL_OES_EGL_sync"},
    {"GL_OES_texture_npot"},
    {"GL_OES_vertex_half_float"},
    {"GL_OES_required_internalformat"},
    {"GL_OES_vertex_array_object"},
    {"GL_OES_mapbuffer"},
    {"GL_OES_fbo_render_mipmap"},
    {"GL_OES_element_index_uint"},
    {"GL_OXU_rgba8"},
    {"GL_EXT_blend_minmax"},
    {"GL_EXT_discard_framebuffer"},
    {"GL_EXT_texture_storage"},
    {"GL_OES_texture_compression_astc"},
    {"GL_KHR_texture_compression_astc_ldr"},
    {"GL_KHR_texture_compression_astc_hdr"},
    {"GL_KHR_texture_compression_astc_sliced_3d"},
    {"GL_EXT_texture_compression_astc_decode_mode", kWithoutAstcDecodeModes},
    {"GL_EXT_texture_compression_astc_decode_mode_rgb9e5", kWithoutAstcDecodeModes},
    {"GL_OES_surfaceless_context"},
    {"GL_EXT_multisampled_render_to_texture"},
    {"GL_OES_texture_cube_map"},
    {"GL_KHR_debug"},
    {"GL_EXT_sRGB"},
    {"GL_EXT_robustness"},
    {"GL_EXT_texture_filter_anisotropic", kWithoutAnisotropy},
};

// The order also fixes the indices of gles_get_stringi_extension: an entry inserted in the middle
// moves all offered ones after it up by one. Entries that are withheld or hidden take no index.
constexpr Extension kGles2Extensions[] = {
    {"GL_OXU_rgba8"},
    {"GL_OXU_quor_shader_binary"},
    {"GL_OES_depth24"},
    {"GL_OES_depth_texture"},
    {"GL_OES_depth_texture_cube_map"},
    {"GL_OES_packed_depth_stencil"},
    {"GL_OES_rgb8_rgba8"},
    {"GL_EXT_read_format_bgra"},
    {"GL_OES_compressed_paletted_texture"},
    {"GL_OES_compressed_ETC1_RGB8_texture"},
    {"GL_OES_standard_derivatives"},
    {"GL_OES_EGL_image"},
    {"GL_OES_EGL_image_external"},
    {"GL_OES_EGL_image_external_essl3"},
    {"GL_OES_EGL_sync"},
    {"GL_OES_texture_npot"},
    {"GL_OES_vertex_half_float"},
    {"GL_OES_required_internalformat"},
    {"GL_OES_vertex_array_object"},
    {"GL_OES_mapbuffer"},
    {"GL_EXT_texture_format_BGRA8888"},
    {"GL_EXT_texture_rg"},
    {"GL_EXT_texture_type_2_10_10_10_REV"},
    {"GL_OES_fbo_render_mipmap"},
    {"GL_OES_element_index_uint"},
    {"GL_EXT_shadow_samplers"},
    {"GL_OES_texture_compression_astc"},
    {"GL_KHR_texture_compression_astc_ldr"},
    {"GL_KHR_texture_compression_astc_hdr"},
    {"GL_KHR_texture_compression_astc_sliced_3d"},
    {"GL_EXT_texture_compression_astc_decode_mode", kWithoutAstcDecodeModes},
    {"GL_EXT_texture_compression_astc_decode_mode_rgb9e5", kWithoutAstcDecodeModes},
    {"GL_KHR_debug"},
    {"GL_EXT_occlusion_query_boolean"},
    {"GL_EXT_disjoint_timer_query"},
    {"GL_EXT_blend_minmax"},
    {"GL_EXT_discard_framebuffer"},
    {"GL_OES_get_program_binary"},
    {"GL_OES_texture_3D"},
    {"GL_EXT_texture_storage"},
    {"GL_EXT_multisampled_render_to_texture"},
    {"GL_EXT_multisampled_render_to_texture2"},
    {"GL_OES_surfaceless_context"},
    {"GL_OES_texture_stencil8"},
    {"GL_EXT_shader_pixel_local_storage"},
    {"GL_OXU_shader_framebuffer_fetch"},
    {"GL_OXU_shader_framebuffer_fetch_depth_stencil"},
    {"GL_OXU_quor_program_binary"},
    {"GL_EXT_sRGB"},
    {"GL_EXT_sRGB_write_control"},
    {"GL_EXT_texture_sRGB_decode"},
    {"GL_EXT_texture_sRGB_R8"},
    {"GL_EXT_texture_sRGB_RG8"},
    {"GL_KHR_blend_equation_advanced"},
    {"GL_KHR_blend_equation_advanced_coherent"},
    {"GL_OES_texture_storage_multisample_2d_array"},
    {"GL_OES_shader_image_atomic"},
    {"GL_EXT_robustness"},
    {"GL_EXT_draw_buffers_indexed"},
    {"GL_OES_draw_buffers_indexed"},
    {"GL_EXT_texture_border_clamp"},
    {"GL_OES_texture_border_clamp"},
    {"GL_EXT_texture_cube_map_array"},
    {"GL_OES_texture_cube_map_array"},
    {"GL_OES_sample_variables"},
    {"GL_OES_sample_shading"},
    {"GL_OES_shader_multisample_interpolation"},
    {"GL_EXT_shader_io_blocks"},
    {"GL_OES_shader_io_blocks"},
    {"GL_EXT_tessellation_shader"},
    {"GL_OES_tessellation_shader"},
    {"GL_EXT_primitive_bounding_box"},
    {"GL_OES_primitive_bounding_box"},
    {"GL_EXT_geometry_shader"},
    {"GL_OES_geometry_shader"},
    {"GL_ANDROID_extension_pack_es31a"},
    {"GL_EXT_gpu_shader5"},
    {"GL_OES_gpu_shader5"},
    {"GL_EXT_texture_buffer"},
    {"GL_OES_texture_buffer"},
    {"GL_EXT_copy_image"},
    {"GL_OES_copy_image"},
    {"GL_EXT_shader_non_constant_global_initializers"},
    {"GL_EXT_color_buffer_half_float"},
    {"GL_EXT_color_buffer_float"},
    {"GL_EXT_YUV_target"},
    {"GL_OVR_multiview"},
    {"GL_OVR_multiview2"},
    {"GL_OVR_multiview_multisampled_render_to_texture"},
    {"GL_KHR_robustness"},
    {"GL_KHR_robust_buffer_access_behavior"},
    {"GL_EXT_draw_elements_base_vertex"},
    {"GL_OES_draw_elements_base_vertex"},
    {"GL_EXT_protected_textures", {}, kHidden},
    {"GL_EXT_buffer_storage"},
    {"GL_EXT_external_buffer", {}, kHidden},
    {"GL_EXT_EGL_image_array", {}, kHidden},
    {"GL_EXT_texture_filter_anisotropic", kWithoutAnisotropy},
    {"GL_OES_texture_float_linear", kWithoutFloatFiltering},
    {"GL_OXU_texture_unnormalized_coordinates"},
};

// The filter is lazy and allocates nothing; it tests the entries again on each pass. The span it
// holds must refer to storage that outlives the view, as the constexpr tables do.
auto offered_extensions(std::span<const Extension> table) { return table | std::views::filter(&Extension::is_offered); }

auto offered_extensions(ApiKind api) {
  using Table = std::span<const Extension>;
  // The two tables are arrays of different lengths and so of different types. Both are converted
  // to a span to give the conditional one common type.
  return offered_extensions(api == ApiKind::Gles1 ? Table(kGles1Extensions) : Table(kGles2Extensions));
}

// Each name is followed by a space, the last one too.
cmem_ptr<char> build_extension_string(cmem_heap& heap, std::span<const Extension> table) {
  // Starts at 1 for the terminator. Each name then adds its length and one for the space, so a
  // table offering just "GL_KHR_debug" needs 1 + 12 + 1 = 14 bytes.
  size_t size = 1;
  for (const Extension& extension : offered_extensions(table)) size += extension.name.size() + 1;
  cmem_ptr<char> text(static_cast<char*>(cmem_heap_alloc(heap, size)));
  if (!text) return nullptr;
  char* end = text.get();
  // This pass must go through the same filter as the one that measured, or the writes would run
  // past the allocation.
  for (const Extension& extension : offered_extensions(table)) {
    end = std::ranges::copy(extension.name, end).out;
    *end++ = ' ';
  }
  *end = '\0';
  return text;
}

// Built on first use, for the whole device. Null after raising GL_OUT_OF_MEMORY.
const char* cached_extension_string(gles_context& ctx, cmem_ptr<char> (*build)(cmem_heap& heap)) {
  // The cache belongs to the device, so contexts on different threads can arrive here together.
  // The mutex makes sure that one of them builds the string and the others find it.
  gles_device& device = *ctx.device.gles;
  std::unique_lock lock(device.mutex);
  // One slot for each API, since the two tables give different strings. It is a reference, so the
  // assignment below fills the device's own slot.
  cmem_ptr<char>& cached = device.extension_strings[to_underlying(ctx.api)];
  // A failed build leaves the slot null, so the next query tries again rather than remembering the
  // failure.
  if (!cached) cached = build(ctx.heap);
  // Read while the lock is held. The pointer can be used after the unlock because this function
  // does not replace a string once it is there.
  const char* text = cached.get();
  lock.unlock();
  // The error is raised on the context after the device's mutex is released, so the reporting code
  // does not run under it.
  if (!text) gles_report_failure(ctx, Result::OutOfMemory);
  return text;
}

// Shared by both APIs, with ctx.api choosing the answers. The version strings are function
// statics: they are built once, on the first call, and their c_str() stays valid after the return.
const char* find_string(gles_context& ctx, GLenum name) {
  static const std::string kVersion = std::string("OpenGL ES 3.2 v1.") + cutils_build_version();
  static const std::string kGles1Version = std::string("OpenGL ES-CM 1.1 v1.") + cutils_build_version();
  // Asked first, as these names have the same answer in both APIs. Null means only that the name
  // is another one, and no error has been raised yet.
  if (const char* text = gles_get_vendor_renderer(ctx, name)) return text;
  // GLES 1.x has no shading language. GL_NONE matches no case below, so the query ends in the
  // default branch with GL_INVALID_ENUM.
  if (ctx.api == ApiKind::Gles1 && name == GL_SHADING_LANGUAGE_VERSION) name = GL_NONE;
  switch (name) {
    case GL_VERSION: return (ctx.api == ApiKind::Gles1 ? kGles1Version : kVersion).c_str();
    case GL_SHADING_LANGUAGE_VERSION: return "OpenGL ES GLSL ES 3.20";
    // May be null with GL_OUT_OF_MEMORY already raised, so the result is passed on without a
    // second error.
    case GL_EXTENSIONS: return ctx.api == ApiKind::Gles1 ? gles1_extension_string(ctx) : gles2_extension_string(ctx);
    default: return gles_refuse<const char*>(ctx, GL_INVALID_ENUM, Message::BadName);
  }
}

}  // namespace

// These two wrappers bind a table to the signature that cached_extension_string takes as its
// builder. The caller owns the string they return.
cmem_ptr<char> gles_extensions_build_gles1(cmem_heap& heap) { return build_extension_string(heap, kGles1Extensions); }
cmem_ptr<char> gles_extensions_build_gles2(cmem_heap& heap) { return build_extension_string(heap, kGles2Extensions); }

const char* gles1_extension_string(gles_context& ctx) {
  return cached_extension_string(ctx, gles_extensions_build_gles1);
}
const char* gles2_extension_string(gles_context& ctx) {
  return cached_extension_string(ctx, gles_extensions_build_gles2);
}

// Raises nothing for other names, which lets find_string go on to the names it handles itself.
const char* gles_get_vendor_renderer(const gles_context& ctx, GLenum name) {
  if (name == GL_VENDOR) return kVendorName;
  if (name == GL_RENDERER) return base_gpu_name(ctx.device);
  return nullptr;
}

// Counts with the same predicate that gles_get_stringi_extension filters by, so for a GLES 2.0 or
// later context the valid indices run from 0 to this count less one.
unsigned gles2_num_extensions() { return std::ranges::count_if(kGles2Extensions, &Extension::is_offered); }

const GLubyte* gles2_get_string(gles_context& ctx, GLenum name) {
  return reinterpret_cast<const GLubyte*>(find_string(ctx, name));
}

// Nothing differs here: find_string tells the APIs apart by the context.
const GLubyte* gles1_get_string(gles_context& ctx, GLenum name) { return gles2_get_string(ctx, name); }

const GLubyte* gles2_get_stringi(gles_context& ctx, GLenum name, GLuint index) {
  // The name is checked before the index, so a wrong name raises GL_INVALID_ENUM even when the
  // index is out of range too.
  if (name != GL_EXTENSIONS) return gles_refuse<const GLubyte*>(ctx, GL_INVALID_ENUM, Message::BadName);
  return reinterpret_cast<const GLubyte*>(gles_get_stringi_extension(ctx, index));
}

// Walks the offered entries and counts the index down to 0. Index 2 in the GLES 2.0 table passes
// GL_OXU_rgba8 and GL_OXU_quor_shader_binary and returns GL_OES_depth24. The cost grows with the
// index, but no lock or allocation is needed.
const char* gles_get_stringi_extension(gles_context& ctx, GLuint index) {
  for (const Extension& extension : offered_extensions(ctx.api)) {
    if (index-- == 0) return extension.name.data();
  }
  // Reached when the index is at least the number of offered extensions, since the loop then ends
  // before the count gets to 0.
  return gles_refuse<const char*>(ctx, GL_INVALID_VALUE, Message::BadIndex);
}

// Takes no context: the features are worked out afresh for kListedProduct on each call, and the
// limit is 8 views with MultiviewIDVS and 4 without.
unsigned gles_max_multiview_views() {
  gpu::cmpbep_hw_features features;
  cmpbep_hw_init_features(features, kListedProduct, nullptr);
  return features.has(gpu::Feature::MultiviewIDVS) ? kViewsWithIndexedVertexJobs : kViews;
}

}  // namespace quor
