// The queries whose answers never change.
#include <vector>

#include "gles/context/context.h"
#include "gles/context/format/format.h"
#include "gles/context/state/state_value.h"

namespace quor {
namespace {

// Answers GL queries whose results are fixed constants or follow from the format table alone.
// gles_get_constant takes a pname, tries a switch for pairs, floats, the 64-bit timeout and the
// compressed-format list, then searches kIntegerLimits for a single integer. The two other entry
// points answer sample-count queries for a format and shader-precision queries, and they use the
// context just to report errors. The compressed-format list is the one thing computed at run time;
// it is built on first use and shared from then on.
constexpr GLint kLargeDefaultBlock = 16384;  // In components.
constexpr GLint kSmallDefaultBlock = 1024;
constexpr GLint kStageUniformBlocks = 36;
constexpr GLint kUniformBlockSize = 64 * kKiB;
// Components of all of a stage's uniform blocks together: 36 blocks * 65536 bytes / 4 bytes =
// 589824. The combined limits in the table add the default block to this, so a vertex shader
// reports 16384 + 589824 = 606208 and a compute shader 1024 + 589824 = 590848.
constexpr GLint kBlockComponents = kStageUniformBlocks * kUniformBlockSize / sizeof(GLfloat);

struct IntegerLimit {
  GLenum pname;
  GLint value;
};

// Searched from the front by pname, so order has no effect on the result unless a name is entered
// twice, in which case the first row wins. Values are brace-initialised as GLint, so a constant
// that does not fit fails to compile instead of wrapping; 256 * kMiB = 268435456 still fits. A row
// can hold one integer, which is enough for the two binary-format lists because their counts are
// 1. If such a count grows, the list has to move to the switch in gles_get_constant.
constexpr IntegerLimit kIntegerLimits[] = {
    {GL_MAJOR_VERSION, 3},
    {GL_MINOR_VERSION, 2},
    {GL_SHADER_COMPILER, GL_TRUE},
    {GL_FRAGMENT_SHADER_FRAMEBUFFER_FETCH_MRT_OXU, GL_TRUE},
    {GL_PRIMITIVE_RESTART_FOR_PATCHES_SUPPORTED, GL_FALSE},
    {GL_LAYER_PROVOKING_VERTEX, GL_FIRST_VERTEX_CONVENTION},
    {GL_NUM_PROGRAM_BINARY_FORMATS, 1},
    {GL_PROGRAM_BINARY_FORMATS, GL_QUOR_PROGRAM_BINARY_OXU},
    {GL_NUM_SHADER_BINARY_FORMATS, 1},
    {GL_SHADER_BINARY_FORMATS, GL_QUOR_SHADER_BINARY_OXU},
    {GL_MAX_DEBUG_GROUP_STACK_DEPTH, gles_limits::kDebugGroups},
    {GL_MAX_DEBUG_MESSAGE_LENGTH, gles_limits::kDebugMessageLength},
    {GL_MAX_DEBUG_LOGGED_MESSAGES, gles_limits::kDebugLoggedMessages},
    {GL_MAX_LABEL_LENGTH, gles_limits::kLabelLength},

    {GL_MAX_TEXTURE_SIZE, gles_limits::kSurfaceSize},
    {GL_MAX_CUBE_MAP_TEXTURE_SIZE, gles_limits::kCubeMapSize},
    {GL_MAX_3D_TEXTURE_SIZE, gles_limits::kTexture3dSize},
    {GL_MAX_ARRAY_TEXTURE_LAYERS, gles_limits::kArrayLayers},
    {GL_MAX_TEXTURE_BUFFER_SIZE, gles_limits::kTextureBufferTexels},
    {GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, gles_limits::kTextureBufferAlignment},
    {GL_MIN_PROGRAM_TEXEL_OFFSET, -8},
    {GL_MAX_PROGRAM_TEXEL_OFFSET, 7},
    {GL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET, -8},
    {GL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET, 7},
    {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, 16},
    {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, gles_limits::kTextureUnits},

    {GL_MAX_RENDERBUFFER_SIZE, gles_limits::kSurfaceSize},
    {GL_MAX_FRAMEBUFFER_WIDTH, gles_limits::kSurfaceSize},
    {GL_MAX_FRAMEBUFFER_HEIGHT, gles_limits::kSurfaceSize},
    {GL_MAX_FRAMEBUFFER_LAYERS, gles_limits::kArrayLayers},
    {GL_MAX_FRAMEBUFFER_SAMPLES, gles_limits::kSamples},
    {GL_MAX_DRAW_BUFFERS, gles_limits::kDrawBuffers},
    {GL_MAX_COLOR_ATTACHMENTS, gles_limits::kDrawBuffers},
    {GL_MAX_SAMPLES, 4},
    {GL_MAX_COLOR_TEXTURE_SAMPLES, 4},
    {GL_MAX_DEPTH_TEXTURE_SAMPLES, 4},
    {GL_MAX_INTEGER_SAMPLES, 1},
    {GL_MAX_SAMPLE_MASK_WORDS, 1},
    {GL_SUBPIXEL_BITS, 8},
    {GL_FRAGMENT_INTERPOLATION_OFFSET_BITS, 4},
    {GL_MAX_COMBINED_SHADER_OUTPUT_RESOURCES, 47},
    {GL_MAX_SHADER_PIXEL_LOCAL_STORAGE_FAST_SIZE_EXT, 16},
    {GL_MAX_SHADER_PIXEL_LOCAL_STORAGE_SIZE_EXT, 16},

    {GL_MAX_VERTEX_ATTRIBS, gles_limits::kVertexAttribs},
    {GL_MAX_VERTEX_ATTRIB_BINDINGS, gles_limits::kVertexBindings},
    {GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET, gles_limits::kVertexAttribRelativeOffset},
    {GL_MAX_VERTEX_ATTRIB_STRIDE, gles_limits::kVertexAttribStride},
    {GL_MAX_ELEMENTS_VERTICES, 1 << 24},
    {GL_MAX_ELEMENTS_INDICES, 1 << 24},
    {GL_MAX_ELEMENT_INDEX, INT32_MAX},

    {GL_MAX_VERTEX_UNIFORM_COMPONENTS, kLargeDefaultBlock},
    {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, kLargeDefaultBlock},
    {GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, kSmallDefaultBlock},
    {GL_MAX_TESS_CONTROL_UNIFORM_COMPONENTS, kSmallDefaultBlock},
    {GL_MAX_TESS_EVALUATION_UNIFORM_COMPONENTS, kSmallDefaultBlock},
    {GL_MAX_COMPUTE_UNIFORM_COMPONENTS, kSmallDefaultBlock},
    {GL_MAX_VERTEX_UNIFORM_VECTORS, kLargeDefaultBlock / 4},
    {GL_MAX_FRAGMENT_UNIFORM_VECTORS, kLargeDefaultBlock / 4},
    {GL_MAX_VERTEX_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_FRAGMENT_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_GEOMETRY_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_TESS_CONTROL_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_TESS_EVALUATION_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_COMPUTE_UNIFORM_BLOCKS, kStageUniformBlocks},
    {GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS, kLargeDefaultBlock + kBlockComponents},
    {GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS, kLargeDefaultBlock + kBlockComponents},
    {GL_MAX_COMBINED_GEOMETRY_UNIFORM_COMPONENTS, kSmallDefaultBlock + kBlockComponents},
    {GL_MAX_COMBINED_TESS_CONTROL_UNIFORM_COMPONENTS, kSmallDefaultBlock + kBlockComponents},
    {GL_MAX_COMBINED_TESS_EVALUATION_UNIFORM_COMPONENTS, kSmallDefaultBlock + kBlockComponents},
    {GL_MAX_COMBINED_COMPUTE_UNIFORM_COMPONENTS, kSmallDefaultBlock + kBlockComponents},
    {GL_MAX_UNIFORM_LOCATIONS, 4096},
    {GL_MAX_UNIFORM_BLOCK_SIZE, kUniformBlockSize},
    {GL_MAX_COMBINED_UNIFORM_BLOCKS, gles_limits::kUniformBufferBindings},
    {GL_MAX_UNIFORM_BUFFER_BINDINGS, gles_limits::kUniformBufferBindings},
    {GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, gles_limits::kBlockOffsetAlignment},

    {GL_MAX_VARYING_COMPONENTS, 124},
    {GL_MAX_VARYING_VECTORS, 31},
    {GL_MAX_VERTEX_OUTPUT_COMPONENTS, 128},
    {GL_MAX_FRAGMENT_INPUT_COMPONENTS, 124},
    {GL_MAX_GEOMETRY_INPUT_COMPONENTS, 64},
    {GL_MAX_GEOMETRY_OUTPUT_COMPONENTS, 128},
    {GL_MAX_GEOMETRY_OUTPUT_VERTICES, 256},
    {GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1024},
    {GL_MAX_GEOMETRY_SHADER_INVOCATIONS, 32},
    {GL_MAX_TESS_CONTROL_INPUT_COMPONENTS, 128},
    {GL_MAX_TESS_CONTROL_OUTPUT_COMPONENTS, 128},
    {GL_MAX_TESS_EVALUATION_INPUT_COMPONENTS, 128},
    {GL_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS, 128},
    {GL_MAX_TESS_PATCH_COMPONENTS, 120},
    {GL_MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS, 4096},
    {GL_MAX_PATCH_VERTICES, gles_limits::kPatchVertices},
    {GL_MAX_TESS_GEN_LEVEL, 64},
    {GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, 64},
    {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, gles_limits::kXfbBufferBindings},
    {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, 4},

    {GL_MAX_VERTEX_IMAGE_UNIFORMS, 0},
    {GL_MAX_FRAGMENT_IMAGE_UNIFORMS, 8},
    {GL_MAX_GEOMETRY_IMAGE_UNIFORMS, 0},
    {GL_MAX_TESS_CONTROL_IMAGE_UNIFORMS, 0},
    {GL_MAX_TESS_EVALUATION_IMAGE_UNIFORMS, 0},
    {GL_MAX_COMPUTE_IMAGE_UNIFORMS, 8},
    {GL_MAX_COMBINED_IMAGE_UNIFORMS, 8},
    {GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS, 0},
    {GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 35},
    {GL_MAX_GEOMETRY_SHADER_STORAGE_BLOCKS, 0},
    {GL_MAX_TESS_CONTROL_SHADER_STORAGE_BLOCKS, 0},
    {GL_MAX_TESS_EVALUATION_SHADER_STORAGE_BLOCKS, 0},
    {GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, 35},
    {GL_MAX_COMBINED_SHADER_STORAGE_BLOCKS, 35},
    {GL_MAX_VERTEX_ATOMIC_COUNTER_BUFFERS, 0},
    {GL_MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS, 8},
    {GL_MAX_GEOMETRY_ATOMIC_COUNTER_BUFFERS, 0},
    {GL_MAX_TESS_CONTROL_ATOMIC_COUNTER_BUFFERS, 0},
    {GL_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS, 0},
    {GL_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS, 8},
    {GL_MAX_COMBINED_ATOMIC_COUNTER_BUFFERS, 8},
    {GL_MAX_VERTEX_ATOMIC_COUNTERS, 0},
    {GL_MAX_FRAGMENT_ATOMIC_COUNTERS, 8},
    {GL_MAX_GEOMETRY_ATOMIC_COUNTERS, 0},
    {GL_MAX_TESS_CONTROL_ATOMIC_COUNTERS, 0},
    {GL_MAX_TESS_EVALUATION_ATOMIC_COUNTERS, 0},
    {GL_MAX_COMPUTE_ATOMIC_COUNTERS, 8},
    {GL_MAX_COMBINED_ATOMIC_COUNTERS, 8},
    {GL_MAX_IMAGE_UNITS, gles_limits::kImageUnits},
    {GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, gles_limits::kStorageBufferBindings},
    {GL_MAX_SHADER_STORAGE_BLOCK_SIZE, 256 * kMiB},
    {GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, gles_limits::kBlockOffsetAlignment},
    {GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, gles_limits::kAtomicBufferBindings},
    {GL_MAX_ATOMIC_COUNTER_BUFFER_SIZE, 32},
    {GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, gles_limits::kWorkGroupSize},
    {GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, 32 * kKiB},
};

// The paletted formats come first, then the others in the order of the format table.
std::span<const GLenum> gles_compressed_formats() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together. The vector is not changed afterwards, so the returned span stays valid after
  // the call returns.
  static const std::vector<GLenum> formats = [] {
    std::vector<GLenum> list;
    // Two passes over the table put the paletted formats first while keeping table order inside
    // both groups, with no sort needed.
    for (bool paletted : {true, false}) {
      for (const gles_format_row& row : gles_format_table()) {
        // An uncompressed row fails in both passes. A compressed row matches in exactly one of
        // them, so no row is listed twice.
        if (row.flags.has(FormatFlag::Compressed) && row.flags.has(FormatFlag::Paletted) == paletted)
          list.push_back(row.internal_format);
      }
    }
    return list;
  }();
  return formats;
}

// GL expresses range as base-2 logarithms of the smallest and largest magnitudes, and bits as the
// precision, which is 0 for integers. A 16-bit signed integer runs from -2^15 to 2^15 - 1, and the
// logarithm of the upper end rounds down to 14, hence {15, 14}; 32 bits give {31, 30} in the same
// way. The float rows match half precision (10 fraction bits) and single precision (23).
struct Precision {
  GLenum type;
  std::array<GLint, 2> range;
  GLint bits;
};

constexpr Precision kPrecisions[] = {
    {GL_LOW_FLOAT, {15, 15}, 10}, {GL_MEDIUM_FLOAT, {15, 15}, 10}, {GL_HIGH_FLOAT, {127, 127}, 23},
    {GL_LOW_INT, {15, 14}, 0},    {GL_MEDIUM_INT, {15, 14}, 0},    {GL_HIGH_INT, {31, 30}, 0},
};

}  // namespace

// An unknown pname yields nullopt and raises no error, which leaves the caller to decide how to
// report it. The C++ type of the returned expression matters as well as its value, because
// gles_state_value is built from it: an integer, a float, a 64-bit value, a pair or a list.
std::optional<gles_state_value> gles_get_constant(GLenum pname) {
  switch (pname) {
    case GL_MAX_VIEWPORT_DIMS: return std::array{gles_limits::kSurfaceSize, gles_limits::kSurfaceSize};
    case GL_ALIASED_POINT_SIZE_RANGE: return std::array{1.0f, 1024.0f};
    // Both line-width ranges have the limits that gles_line_width_refresh clamps to, so a change
    // to one must be made in the other. std::array deduces one element type from its arguments, so
    // kLineWidth has to be a float like 1.0f.
    case GL_ALIASED_LINE_WIDTH_RANGE:
    case GL_MULTISAMPLE_LINE_WIDTH_RANGE: return std::array{1.0f, gles_limits::kLineWidth};
    case GL_MULTISAMPLE_LINE_WIDTH_GRANULARITY: return 0.0625f;
    case GL_MIN_FRAGMENT_INTERPOLATION_OFFSET: return -0.5f;
    case GL_MAX_FRAGMENT_INTERPOLATION_OFFSET: return 0.5f;
    case GL_MAX_TEXTURE_LOD_BIAS: return 255.99609375f;
    case GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT: return gles_limits::kAnisotropy;
    // Naming GLuint64 fixes the type of the answer, whatever integer type the macro happens to
    // have.
    case GL_MAX_SERVER_WAIT_TIMEOUT: return GLuint64{UINT64_MAX};
    // The count and the list come from the same vector, so an application that sizes its buffer by
    // the first query has room for the second.
    case GL_NUM_COMPRESSED_TEXTURE_FORMATS: return gles_compressed_formats().size();
    case GL_COMPRESSED_TEXTURE_FORMATS: return gles_state_value(gles_compressed_formats());
  }
  // The last argument is a projection: the search compares pname with that member of each row.
  // Every name that the switch does not handle ends up here.
  auto limit = std::ranges::find(kIntegerLimits, pname, &IntegerLimit::pname);
  if (limit == std::end(kIntegerLimits)) return std::nullopt;
  return limit->value;
}

// Arguments are checked in order and the first bad one decides the error. All checks come before
// the first write, so a refused call leaves params untouched.
void gles_get_internalformativ(gles_context& ctx, GLenum target, GLenum internal_format, GLenum pname, GLsizei capacity,
                               GLint* params) {
  if (target != GL_RENDERBUFFER && target != GL_TEXTURE_2D_MULTISAMPLE && target != GL_TEXTURE_2D_MULTISAMPLE_ARRAY) {
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  }
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  // A null params is accepted with a capacity of 0. That is sound because both writes below
  // require capacity > 0.
  if (!params && capacity > 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_format format = gles_sized_internal_format(internal_format);
  // A format that has none of the target flags cannot be used with any of the accepted targets, so
  // it is refused like an unknown one.
  if (!format.has_any(kAnyTarget)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadInternalFormat);
  if (pname != GL_SAMPLES && pname != GL_NUM_SAMPLE_COUNTS)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);

  // Counts every supported sample count, including those that no longer fit in params. With
  // capacity 1 and two supported counts, GL_SAMPLES writes params[0] and skips the second, while
  // supported still reaches 2. Results come out in the order of kSampleCounts, and GL wants them
  // in descending order.
  GLint supported = 0;
  for (int count : gles_limits::kSampleCounts) {
    if (!gles_format_supports_samples(format, count)) continue;
    if (pname == GL_SAMPLES && supported < capacity) params[supported] = count;
    ++supported;
  }
  if (pname == GL_NUM_SAMPLE_COUNTS && capacity > 0) *params = supported;
}

// The table has no column for the shader stage, so vertex and fragment shaders get the same
// answer. Other stages are refused.
void gles_get_shader_precision_format(gles_context& ctx, GLenum shader_type, GLenum precision_type, GLint* range,
                                      GLint* bits) {
  if (shader_type != GL_VERTEX_SHADER && shader_type != GL_FRAGMENT_SHADER) {
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadShaderType);
  }
  auto precision = std::ranges::find(kPrecisions, precision_type, &Precision::type);
  if (precision == std::end(kPrecisions)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPrecisionType);
  // Either output may be null and is then skipped on its own. A non-null range must have room for
  // two values.
  if (range) std::ranges::copy(precision->range, range);
  if (bits) *bits = precision->bits;
}

}  // namespace quor
