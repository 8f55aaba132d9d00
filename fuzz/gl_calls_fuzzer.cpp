// Any sequence of GL calls returns, or raises one of the GL errors, on a context of its own. The input is a list of
// calls, each a byte that picks the entry and a byte for each argument that picks its value from a small table: names
// that exist and that do not, enums that fit and that do not, sizes of 0, 1, huge and negative.
//
// Memory of the application's is always large enough for what the arguments ask, or the call is left out: a GL call
// may read as much of it as its arguments say.

#include <EGL/egl.h>
#include <GLES3/gl32.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "fuzz/outcomes.h"

namespace {

// Bounds the work of one input; bytes left after the 64th call are ignored.
constexpr size_t kMaxCalls = 64;
// The size of each of the two scratch blocks in Setup, and the limit that fits() tests against. A
// 1000 by 1000 image is given 1000 * (1000 * 16 + 8) = 16,008,000 bytes and fits in the
// 16,777,216; one of 1000 by 65537 does not.
constexpr size_t kScratchBytes = size_t{16} << 20;
constexpr GLsizei kSurfaceSize = 16;
// A pixel has at most four channels of 32 bits, and a row at most this much padding.
constexpr uint64_t kMaxPixelBytes = 16, kMaxRowPadding = 8;

constexpr GLuint kNames[] = {0, 1, 2, 3, 4242, std::numeric_limits<GLuint>::max()};
// Serves sizes, offsets, levels, coordinates and plain parameter values. Squaring 65537 gives 2^32
// + 131073, so a size computed in 32 bits would come out as 131073.
constexpr GLint kSizes[] = {0,
                            1,
                            2,
                            3,
                            4,
                            16,
                            64,
                            1000,
                            65537,
                            -1,
                            -65536,
                            std::numeric_limits<GLint>::max(),
                            std::numeric_limits<GLint>::min()};
// Counts of vertices, instances and work groups stay small enough to run, or must be refused.
constexpr GLint kCounts[] = {0, 1, 3, 4, 16, 1000, -1, std::numeric_limits<GLint>::min()};
constexpr GLuint kGroups[] = {0, 1, 2, 65536, std::numeric_limits<GLuint>::max()};
// Used for uniform locations, attribute indices, texture units and binding points. Stored in a
// GLuint, -1 becomes 4294967295; as a uniform location of the program in use it is ignored without
// an error. 15 and 16 lie on either side of the end of the 16 vertex attributes that OpenGL ES
// guarantees.
constexpr GLint kLocations[] = {-1, 0, 1, 2, 15, 16, 100};
constexpr GLfloat kFloats[] = {0, 1, -1, 0.5f, 1e30f, -INFINITY, NAN, 65536};
// One table for the masks of clears and blits, the access flags of mappings, barriers and fences,
// so each of these also meets bits that belong to the others.
constexpr GLbitfield kBits[] = {0,
                                GL_COLOR_BUFFER_BIT,
                                GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                                GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                                GL_MAP_READ_BIT,
                                GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT,
                                GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT,
                                GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT,
                                GL_ALL_BARRIER_BITS,
                                std::numeric_limits<GLbitfield>::max()};
// Every kind of enum an entry takes, so that each entry also meets the kinds it does not take.
constexpr GLenum kEnums[] = {GL_NONE,
                             GL_ARRAY_BUFFER,
                             GL_ELEMENT_ARRAY_BUFFER,
                             GL_UNIFORM_BUFFER,
                             GL_SHADER_STORAGE_BUFFER,
                             GL_PIXEL_UNPACK_BUFFER,
                             GL_PIXEL_PACK_BUFFER,
                             GL_COPY_READ_BUFFER,
                             GL_TRANSFORM_FEEDBACK_BUFFER,
                             GL_DRAW_INDIRECT_BUFFER,
                             GL_DISPATCH_INDIRECT_BUFFER,
                             GL_TEXTURE_2D,
                             GL_TEXTURE_3D,
                             GL_TEXTURE_2D_ARRAY,
                             GL_TEXTURE_CUBE_MAP,
                             GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                             GL_TEXTURE_2D_MULTISAMPLE,
                             GL_TEXTURE_BUFFER,
                             GL_TEXTURE_CUBE_MAP_ARRAY,
                             GL_FRAMEBUFFER,
                             GL_READ_FRAMEBUFFER,
                             GL_DRAW_FRAMEBUFFER,
                             GL_RENDERBUFFER,
                             GL_COLOR_ATTACHMENT0,
                             GL_COLOR_ATTACHMENT3,
                             GL_DEPTH_ATTACHMENT,
                             GL_DEPTH_STENCIL_ATTACHMENT,
                             GL_BACK,
                             GL_RGBA,
                             GL_RGB,
                             GL_RED,
                             GL_RGBA8,
                             GL_RGBA32F,
                             GL_RGBA16UI,
                             GL_R11F_G11F_B10F,
                             GL_RGB9_E5,
                             GL_DEPTH_COMPONENT,
                             GL_DEPTH_COMPONENT16,
                             GL_DEPTH24_STENCIL8,
                             GL_DEPTH_STENCIL,
                             GL_RGBA_INTEGER,
                             GL_COMPRESSED_RGBA8_ETC2_EAC,
                             GL_COMPRESSED_RGBA_ASTC_4x4,
                             GL_LUMINANCE,
                             GL_UNSIGNED_BYTE,
                             GL_UNSIGNED_SHORT,
                             GL_UNSIGNED_INT,
                             GL_FLOAT,
                             GL_HALF_FLOAT,
                             GL_UNSIGNED_INT_24_8,
                             GL_UNSIGNED_SHORT_5_6_5,
                             GL_UNSIGNED_INT_2_10_10_10_REV,
                             GL_BYTE,
                             GL_POINTS,
                             GL_LINES,
                             GL_LINE_STRIP,
                             GL_TRIANGLES,
                             GL_TRIANGLE_FAN,
                             GL_PATCHES,
                             GL_LINES_ADJACENCY,
                             GL_BLEND,
                             GL_DEPTH_TEST,
                             GL_SCISSOR_TEST,
                             GL_STENCIL_TEST,
                             GL_CULL_FACE,
                             GL_RASTERIZER_DISCARD,
                             GL_PRIMITIVE_RESTART_FIXED_INDEX,
                             GL_SAMPLE_SHADING,
                             GL_POLYGON_OFFSET_FILL,
                             GL_TEXTURE_MIN_FILTER,
                             GL_TEXTURE_MAG_FILTER,
                             GL_TEXTURE_WRAP_S,
                             GL_TEXTURE_BASE_LEVEL,
                             GL_TEXTURE_MAX_LEVEL,
                             GL_TEXTURE_SWIZZLE_R,
                             GL_TEXTURE_COMPARE_MODE,
                             GL_LINEAR,
                             GL_NEAREST_MIPMAP_LINEAR,
                             GL_REPEAT,
                             GL_CLAMP_TO_EDGE,
                             GL_STATIC_DRAW,
                             GL_DYNAMIC_COPY,
                             GL_MAX_TEXTURE_SIZE,
                             GL_VIEWPORT,
                             GL_NUM_EXTENSIONS,
                             GL_ARRAY_BUFFER_BINDING,
                             GL_EXTENSIONS,
                             GL_VENDOR,
                             GL_RENDERER,
                             GL_SHADING_LANGUAGE_VERSION,
                             GL_BUFFER_SIZE,
                             GL_BUFFER_MAPPED,
                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                             GL_LINK_STATUS,
                             GL_ACTIVE_UNIFORMS,
                             GL_ZERO,
                             GL_ONE,
                             GL_SRC_ALPHA,
                             GL_LESS,
                             GL_ALWAYS,
                             GL_FUNC_ADD,
                             GL_COLOR,
                             GL_DEPTH,
                             GL_STENCIL,
                             GL_INTERLEAVED_ATTRIBS,
                             GL_SYNC_GPU_COMMANDS_COMPLETE,
                             GL_ANY_SAMPLES_PASSED,
                             GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
                             0xFFFF,
                             std::numeric_limits<GLenum>::max()};

// The errors that check_errors accepts. Another code, GL_CONTEXT_LOST for one, ends the run as a
// failure.
constexpr GLenum kGlErrors[] = {GL_NO_ERROR,          GL_INVALID_ENUM,  GL_INVALID_VALUE,
                                GL_INVALID_OPERATION, GL_OUT_OF_MEMORY, GL_INVALID_FRAMEBUFFER_OPERATION};

const char* const kVertexSource = R"(#version 320 es
  layout(location = 0) in vec4 position;
  layout(location = 1) in uvec2 index;
  uniform vec4 offset;
  layout(std140, binding = 0) uniform Block { vec4 scale; };
  flat out uvec2 chosen;
  void main() { chosen = index; gl_Position = position * scale + offset; })";
// The mask 7u keeps the index within the first eight hits. Binding 1 is the same storage buffer
// slot that the compute shader uses, so draws and dispatches can meet in one buffer.
const char* const kFragmentSource = R"(#version 320 es
  precision highp float;
  flat in uvec2 chosen;
  uniform highp sampler2D picture;
  layout(std430, binding = 1) buffer Hits { uint hits[]; };
  out vec4 color;
  void main() { atomicAdd(hits[chosen.x & 7u], 1u); color = texture(picture, vec2(chosen) / 4.0); })";
// Here the index is not masked: a dispatch of x groups reaches hits[0] to hits[8 * x - 1],
// whatever the size of the buffer at binding 1. The length of the buffer that the calls bound
// decides which of these accesses fall inside it.
const char* const kComputeSource = R"(#version 320 es
  layout(local_size_x = 8) in;
  layout(std430, binding = 1) buffer Hits { uint hits[]; };
  layout(binding = 0, r32ui) uniform highp writeonly uimage2D marks;
  void main() {
    hits[gl_GlobalInvocationID.x] += 1u;
    imageStore(marks, ivec2(gl_GlobalInvocationID.xy), uvec4(7));
  })";

[[noreturn]] void fail(const char* fault) {
  std::fprintf(stderr, "%s\n", fault);
  std::abort();
}

// Compile status is not read: a shader that failed to compile also makes the link fail, and that
// one check catches both. The sources must stay valid, as a failure here does not depend on the
// input.
GLuint compile_program(std::initializer_list<std::pair<GLenum, const char*>> shaders) {
  const GLuint program = glCreateProgram();
  for (auto [type, source] : shaders) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) fail("a program of the fuzzer's own does not link");
  return program;
}

// The display, and a context that holds the programs. Each input runs on a new context that shares them.
struct Setup {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLConfig config = nullptr;
  EGLContext parent = EGL_NO_CONTEXT;
  EGLSurface parent_surface = EGL_NO_SURFACE;
  // Entry 0 stays 0, the name for no program; 1 draws and 2 computes. A pick from this array thus
  // covers a program that fits the call, one that does not, and none.
  GLuint programs[3] = {};
  // What GL reads of the application's memory, and what it writes there. What it reads stays zero, so that indirect
  // commands made from it do no more work than the counts above.
  const std::vector<uint8_t> source = std::vector<uint8_t>(kScratchBytes);
  // Takes the results of queries and pixel reads. Nothing here reads it back, so calls may
  // overwrite each other's results.
  std::vector<uint8_t> sink = std::vector<uint8_t>(kScratchBytes);

  // The order is forced: the configuration needs an initialised display, the contexts and surfaces
  // need the configuration, and the programs need a current context.
  Setup() {
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES3_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_DEPTH_SIZE,
                             24,
                             EGL_STENCIL_SIZE,
                             8,
                             EGL_NONE};
    EGLint found = 0;
    // eglChooseConfig succeeds even when nothing matches, hence the separate test of found.
    if (!eglInitialize(display, nullptr, nullptr) || !eglChooseConfig(display, wanted, &config, 1, &found) || !found)
      fail("no configuration");
    parent = create_context(EGL_NO_CONTEXT);
    parent_surface = create_surface();
    if (!eglMakeCurrent(display, parent_surface, parent_surface, parent)) fail("no parent context");
    programs[1] = compile_program({{GL_VERTEX_SHADER, kVertexSource}, {GL_FRAGMENT_SHADER, kFragmentSource}});
    programs[2] = compile_program({{GL_COMPUTE_SHADER, kComputeSource}});
  }

  // Version 3.2 matches the shaders' #version 320 es and the gl32.h entries in the table. Passing
  // the parent as share makes its programs visible; objects of the shared kinds made in the new
  // context become visible to the parent as well.
  EGLContext create_context(EGLContext share) const {
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    return eglCreateContext(display, config, share, version);
  }
  EGLSurface create_surface() const {
    const EGLint size[] = {EGL_WIDTH, kSurfaceSize, EGL_HEIGHT, kSurfaceSize, EGL_NONE};
    return eglCreatePbufferSurface(display, config, size);
  }
};

// Built on the first call and never freed, so no destructor runs at exit. The constructor must not
// reach this function again, through source() or sink() for example, because re-entering the
// initialisation of a static is undefined.
Setup& setup() {
  static Setup* setup = new Setup;
  return *setup;
}

// Argument values, picked from the tables by the input's bytes. An input that runs out picks the first entries.
class Calls {
 public:
  // Keeps a view of the input, not a copy, so the bytes must outlive this object.
  explicit Calls(std::span<const uint8_t> input) : input_(input) {}

  bool empty() const { return input_.empty(); }
  // Consumes one byte, or gives 0 once none is left, so a call that starts on the last byte still
  // gets a full set of arguments.
  uint8_t byte() {
    if (input_.empty()) return 0;
    const uint8_t value = input_[0];
    input_ = input_.subspan(1);
    return value;
  }
  template <typename T, size_t N>
  T pick(const T (&table)[N]) {
    // A byte of 14 on the 13 entries of kSizes gives entry 1. Adding an entry to a table changes
    // what existing inputs mean, and entries past the 256th would never be picked.
    return table[byte() % N];
  }

  GLuint name() { return pick(kNames); }
  GLint size() { return pick(kSizes); }
  GLint count() { return pick(kCounts); }
  GLuint groups() { return pick(kGroups); }
  GLenum gl_enum() { return pick(kEnums); }
  GLbitfield bits() { return pick(kBits); }
  GLfloat real() { return pick(kFloats); }
  GLint location() { return pick(kLocations); }
  GLboolean boolean() { return byte() & 1; }
  GLuint program() { return pick(setup().programs); }
  // An offset into a bound buffer, or null.
  const void* offset() { return reinterpret_cast<const void*>(static_cast<intptr_t>(std::max(size(), 0))); }

  // The made names of the shared kinds, which are deleted after the input so that the next starts alike.
  std::vector<GLuint> buffers, textures, renderbuffers, samplers;
  // At most one fence is held. It may be null, which glDeleteSync ignores.
  GLsync fence = nullptr;

 private:
  std::span<const uint8_t> input_;
};

// The value starts at 0, so a query that fails reads as nothing bound.
GLint integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// Room for `count` items of `item_bytes`, or null when it would not fit. Negative counts get room as well, since they
// must be refused before anything is read.
bool fits(uint64_t item_bytes, int64_t count) {
  // The sign is tested first, since the cast would turn a negative count into a huge one. At 16
  // bytes an item, 65537 items need 1,048,592 and fit; the largest GLint of them does not.
  return count < 0 || item_bytes * static_cast<uint64_t>(count) <= kScratchBytes;
}
// Null means that the room is short. The caller decides: where GL takes null as no data the call
// goes ahead, elsewhere the row leaves it out.
const void* source(uint64_t item_bytes, int64_t count) {
  return fits(item_bytes, count) ? setup().source.data() : nullptr;
}
// Without arguments this gives the start of the block, for queries that write a handful of values.
void* sink(uint64_t item_bytes = 0, int64_t count = 0) {
  return fits(item_bytes, count) ? setup().sink.data() : nullptr;
}

// For an image of these sizes: an offset when a buffer is bound to `binding`, else memory of the application's.
const void* pixels(Calls& calls, GLenum binding, GLint width, GLint height, GLint depth, bool written) {
  // With a buffer bound GL takes the pointer as an offset into it, so the application's memory is
  // not touched and its size does not matter.
  if (integer(binding)) return calls.offset();
  // Stays 0 when a dimension is negative, so the caller gets a valid pointer and GL has to refuse
  // the call on the dimension itself.
  uint64_t bytes = 0;
  if (width >= 0 && height >= 0 && depth >= 0)
    bytes = uint64_t{1} * height * depth * (width * kMaxPixelBytes + kMaxRowPadding);
  return written ? sink(1, bytes) : source(1, bytes);
}

// The GL entry is a template argument, so one function serves the four shared kinds. If the entry
// fails the name stays 0 and nothing is recorded.
template <auto Gen>
void generate(std::vector<GLuint>& made) {
  GLuint name = 0;
  Gen(1, &name);
  if (name) made.push_back(name);
}

using Entry = void (*)(Calls&);

// One row an entry. A row that must leave the call out returns before making it.
constexpr Entry kEntries[] = {
    // Buffers
    [](Calls& c) { generate<glGenBuffers>(c.buffers); },
    [](Calls& c) {
      // May delete a name that is also in c.buffers. Deleting it again at the end does nothing, as
      // GL skips names that are not in use.
      GLuint name = c.name();
      glDeleteBuffers(1, &name);
    },
    [](Calls& c) { glBindBuffer(c.gl_enum(), c.name()); },
    [](Calls& c) {
      // Reading into locals one statement at a time fixes which byte feeds which argument; C++
      // sets no order between the arguments of one call.
      GLenum target = c.gl_enum();
      GLint size = c.size();
      // Null data is legal here and leaves the contents undefined, so a size without room, such as
      // the largest GLint, is still tried.
      glBufferData(target, size, source(1, size), c.gl_enum());
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint offset = c.size(), size = c.size();
      // Here GL would read from the pointer, so a size without room leaves the call out.
      if (const void* data = source(1, size)) glBufferSubData(target, offset, size, data);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint offset = c.size(), length = c.size();
      void* mapped = glMapBufferRange(target, offset, length, c.bits());
      // GL has to refuse a negative length, so a mapping of one is a failure. The test also keeps
      // the negative value from reaching memset, where it would become a huge size_t.
      if (mapped && length < 0) fail("a mapping of negative length");
      if (mapped) std::memset(mapped, 0, length);
    },
    [](Calls& c) { glUnmapBuffer(c.gl_enum()); },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint offset = c.size(), length = c.size();
      glFlushMappedBufferRange(target, offset, length);
    },
    [](Calls& c) {
      GLenum read = c.gl_enum(), write = c.gl_enum();
      GLint read_offset = c.size(), write_offset = c.size(), size = c.size();
      glCopyBufferSubData(read, write, read_offset, write_offset, size);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLuint index = c.location(), name = c.name();
      GLint offset = c.size(), size = c.size();
      glBindBufferRange(target, index, name, offset, size);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLuint index = c.location();
      glBindBufferBase(target, index, c.name());
    },
    // Textures and samplers
    [](Calls& c) { generate<glGenTextures>(c.textures); },
    [](Calls& c) {
      GLuint name = c.name();
      glDeleteTextures(1, &name);
    },
    [](Calls& c) { glBindTexture(c.gl_enum(), c.name()); },
    [](Calls& c) { glActiveTexture(GL_TEXTURE0 + c.location()); },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint level = c.size(), format = c.gl_enum(), width = c.size(), height = c.size();
      GLenum external = c.gl_enum(), type = c.gl_enum();
      // Null pixels allocate the image without contents, so the call is made even when the scratch
      // room is short; the sub-image row below skips on null.
      glTexImage2D(target, level, format, width, height, 0, external, type,
                   pixels(c, GL_PIXEL_UNPACK_BUFFER_BINDING, width, height, 1, false));
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint level = c.size(), x = c.size(), y = c.size(), width = c.size(), height = c.size();
      GLenum format = c.gl_enum(), type = c.gl_enum();
      if (const void* data = pixels(c, GL_PIXEL_UNPACK_BUFFER_BINDING, width, height, 1, false))
        glTexSubImage2D(target, level, x, y, width, height, format, type, data);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint level = c.size(), format = c.gl_enum(), width = c.size(), height = c.size(), depth = c.size();
      GLenum external = c.gl_enum(), type = c.gl_enum();
      glTexImage3D(target, level, format, width, height, depth, 0, external, type,
                   pixels(c, GL_PIXEL_UNPACK_BUFFER_BINDING, width, height, depth, false));
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint levels = c.size();
      GLenum format = c.gl_enum();
      GLint width = c.size(), height = c.size();
      // Storage takes no pixels, so no room is checked. On success the format and sizes are fixed,
      // and later glTexImage2D calls on the texture must be refused.
      glTexStorage2D(target, levels, format, width, height);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint levels = c.size();
      GLenum format = c.gl_enum();
      GLint width = c.size(), height = c.size(), depth = c.size();
      glTexStorage3D(target, levels, format, width, height, depth);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint level = c.size();
      GLenum format = c.gl_enum();
      GLint width = c.size(), height = c.size(), size = c.size();
      // The byte count is an argument of its own here, so the room follows size and not the
      // dimensions, which may well disagree with it.
      const void* data = integer(GL_PIXEL_UNPACK_BUFFER_BINDING) ? c.offset() : source(1, size);
      if (data) glCompressedTexImage2D(target, level, format, width, height, 0, size, data);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint level = c.size(), x = c.size(), y = c.size(), width = c.size(), height = c.size();
      glCopyTexSubImage2D(target, level, x, y, 0, 0, width, height);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum(), name = c.gl_enum();
      // Some parameters take numbers, such as GL_TEXTURE_BASE_LEVEL, and others enums, so one byte
      // first picks the table.
      GLint value = c.byte() % 2 ? c.size() : c.gl_enum();
      glTexParameteri(target, name, value);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum(), name = c.gl_enum();
      glGetTexParameteriv(target, name, static_cast<GLint*>(sink()));
    },
    [](Calls& c) { glGenerateMipmap(c.gl_enum()); },
    [](Calls& c) {
      GLuint unit = c.location(), name = c.name();
      GLint level = c.size();
      GLboolean layered = c.boolean();
      GLint layer = c.size();
      glBindImageTexture(unit, name, level, layered, layer, GL_READ_WRITE, c.gl_enum());
    },
    [](Calls& c) { generate<glGenSamplers>(c.samplers); },
    [](Calls& c) { glBindSampler(c.location(), c.name()); },
    [](Calls& c) {
      GLuint name = c.name();
      GLenum parameter = c.gl_enum();
      glSamplerParameteri(name, parameter, c.gl_enum());
    },
    // Framebuffers
    [](Calls&) {
      // Framebuffers, vertex arrays and queries belong to one context and go with it, so their
      // names need no record.
      GLuint name = 0;
      glGenFramebuffers(1, &name);
    },
    [](Calls& c) {
      GLuint name = c.name();
      glDeleteFramebuffers(1, &name);
    },
    [](Calls& c) { glBindFramebuffer(c.gl_enum(), c.name()); },
    [](Calls& c) {
      GLenum target = c.gl_enum(), attachment = c.gl_enum(), texture_target = c.gl_enum();
      GLuint name = c.name();
      glFramebufferTexture2D(target, attachment, texture_target, name, c.size());
    },
    [](Calls& c) {
      GLenum target = c.gl_enum(), attachment = c.gl_enum();
      GLuint name = c.name();
      GLint level = c.size();
      glFramebufferTextureLayer(target, attachment, name, level, c.size());
    },
    [](Calls& c) { generate<glGenRenderbuffers>(c.renderbuffers); },
    [](Calls& c) { glBindRenderbuffer(c.gl_enum(), c.name()); },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLint samples = c.size();
      GLenum format = c.gl_enum();
      GLint width = c.size(), height = c.size();
      glRenderbufferStorageMultisample(target, samples, format, width, height);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum(), attachment = c.gl_enum(), renderbuffer_target = c.gl_enum();
      glFramebufferRenderbuffer(target, attachment, renderbuffer_target, c.name());
    },
    [](Calls& c) { glCheckFramebufferStatus(c.gl_enum()); },
    [](Calls& c) {
      GLenum target = c.gl_enum(), attachment = c.gl_enum(), name = c.gl_enum();
      glGetFramebufferAttachmentParameteriv(target, attachment, name, static_cast<GLint*>(sink()));
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      GLenum attachments[] = {c.gl_enum(), c.gl_enum()};
      glInvalidateFramebuffer(target, std::size(attachments), attachments);
    },
    [](Calls& c) {
      GLenum buffers[] = {c.gl_enum(), c.gl_enum()};
      glDrawBuffers(c.byte() % (std::size(buffers) + 1), buffers);
    },
    [](Calls& c) { glReadBuffer(c.gl_enum()); },
    [](Calls& c) {
      // A braced list is evaluated from left to right, so the first four bytes are the source
      // rectangle. Corners may come in either order, which mirrors the copy.
      GLint from[] = {c.size(), c.size(), c.size(), c.size()}, to[] = {c.size(), c.size(), c.size(), c.size()};
      GLbitfield mask = c.bits();
      glBlitFramebuffer(from[0], from[1], from[2], from[3], to[0], to[1], to[2], to[3], mask, c.gl_enum());
    },
    [](Calls& c) {
      GLint x = c.size(), y = c.size(), width = c.size(), height = c.size();
      GLenum format = c.gl_enum(), type = c.gl_enum();
      if (const void* data = pixels(c, GL_PIXEL_PACK_BUFFER_BINDING, width, height, 1, true))
        glReadPixels(x, y, width, height, format, type, const_cast<void*>(data));
    },
    [](Calls& c) { glClear(c.bits()); },
    [](Calls& c) {
      GLenum buffer = c.gl_enum();
      GLint index = c.location();
      // Asks for no room and gets the start of the zeros, ample for the four floats that GL reads
      // at most.
      glClearBufferfv(buffer, index, static_cast<const GLfloat*>(source(0, 0)));
    },
    [](Calls& c) {
      // Only the alignments, which the room for images allows for.
      GLenum names[] = {GL_UNPACK_ALIGNMENT, GL_PACK_ALIGNMENT, c.gl_enum()};
      GLenum name = c.pick(names);
      // An even byte leads to 1 << 0 to 1 << 3, that is 1, 2, 4 or 8, the alignments that GL
      // takes; an odd one to a value from kSizes. Alignment 8 pads a row by at most 7 bytes,
      // within kMaxRowPadding. GL_UNPACK_ROW_LENGTH must stay out of kEnums, as the room does not
      // count it.
      glPixelStorei(name, c.byte() % 2 ? c.size() : 1 << c.byte() % 4);
    },
    // State
    [](Calls& c) { glEnable(c.gl_enum()); },
    [](Calls& c) { glDisable(c.gl_enum()); },
    [](Calls& c) { glIsEnabled(c.gl_enum()); },
    [](Calls& c) {
      GLint x = c.size(), y = c.size(), width = c.size();
      glViewport(x, y, width, c.size());
    },
    [](Calls& c) {
      GLint x = c.size(), y = c.size(), width = c.size();
      glScissor(x, y, width, c.size());
    },
    [](Calls& c) {
      GLenum source = c.gl_enum();
      glBlendFunc(source, c.gl_enum());
    },
    [](Calls& c) { glDepthFunc(c.gl_enum()); },
    [](Calls& c) {
      GLenum function = c.gl_enum();
      GLint reference = c.size();
      // The name table supplies the mask, from no bits to all of them.
      glStencilFunc(function, reference, c.name());
    },
    [](Calls& c) { glLineWidth(c.real()); },
    [](Calls& c) {
      GLfloat factor = c.real();
      glPolygonOffset(factor, c.real());
    },
    [](Calls& c) { glPatchParameteri(c.gl_enum(), c.size()); },
    [](Calls& c) { glGetIntegerv(c.gl_enum(), static_cast<GLint*>(sink())); },
    [](Calls& c) { glGetFloatv(c.gl_enum(), static_cast<GLfloat*>(sink())); },
    [](Calls& c) {
      GLenum name = c.gl_enum();
      glGetIntegeri_v(name, c.location(), static_cast<GLint*>(sink()));
    },
    [](Calls& c) { glGetString(c.gl_enum()); },
    [](Calls& c) {
      GLenum name = c.gl_enum();
      glGetStringi(name, c.size());
    },
    [](Calls& c) {
      GLenum target = c.gl_enum(), name = c.gl_enum();
      glGetBufferParameteriv(target, name, static_cast<GLint*>(sink()));
    },
    // Vertex arrays
    [](Calls&) {
      GLuint name = 0;
      glGenVertexArrays(1, &name);
    },
    [](Calls& c) { glBindVertexArray(c.name()); },
    [](Calls& c) {
      GLuint name = c.name();
      // Deleting the bound vertex array puts binding 0 back, which is why the rows below query the
      // binding instead of counting on the one made at the start.
      glDeleteVertexArrays(1, &name);
    },
    [](Calls& c) {
      // The default vertex array reads the application's memory where an enabled array has no buffer.
      GLuint index = c.location();
      // The byte is consumed whether or not the call is made, so the calls that follow decode
      // alike.
      if (integer(GL_VERTEX_ARRAY_BINDING)) glEnableVertexAttribArray(index);
    },
    [](Calls& c) { glDisableVertexAttribArray(c.location()); },
    [](Calls& c) {
      GLuint index = c.location();
      // Gives 0 to 5: the legal 1 to 4 and a wrong value on each side.
      GLint components = c.byte() % 6;
      GLenum type = c.gl_enum();
      GLboolean normalized = c.boolean();
      GLint stride = c.size();
      const void* offset = c.offset();
      // With neither bound, the offset would be kept as an address in the application's memory and
      // read by a later draw.
      if (integer(GL_VERTEX_ARRAY_BINDING) || integer(GL_ARRAY_BUFFER_BINDING))
        glVertexAttribPointer(index, components, type, normalized, stride, offset);
    },
    [](Calls& c) {
      GLuint index = c.location();
      GLint components = c.byte() % 6;
      GLenum type = c.gl_enum();
      GLint stride = c.size();
      const void* offset = c.offset();
      if (integer(GL_VERTEX_ARRAY_BINDING) || integer(GL_ARRAY_BUFFER_BINDING))
        glVertexAttribIPointer(index, components, type, stride, offset);
    },
    [](Calls& c) {
      GLuint index = c.location();
      glVertexAttribDivisor(index, c.size());
    },
    [](Calls& c) {
      GLuint index = c.location();
      glVertexAttrib4f(index, c.real(), c.real(), c.real(), c.real());
    },
    // Programs and drawing
    [](Calls& c) { glUseProgram(c.program()); },
    [](Calls& c) {
      GLint location = c.location(), count = c.size();
      // A vec4 takes 16 bytes. A count of -1 passes with a pointer, for GL to refuse; the largest
      // GLint has no room and is left out.
      if (const void* values = source(4 * sizeof(GLfloat), count))
        glUniform4fv(location, count, static_cast<const GLfloat*>(values));
    },
    [](Calls& c) {
      GLint location = c.location();
      glUniform1i(location, c.size());
    },
    [](Calls& c) {
      GLuint program = c.program(), index = c.location();
      glUniformBlockBinding(program, index, c.location());
    },
    [](Calls& c) {
      GLuint program = c.program();
      glGetProgramiv(program, c.gl_enum(), static_cast<GLint*>(sink()));
    },
    [](Calls& c) {
      GLuint program = c.program(), index = c.location();
      GLint capacity = c.size();
      if (void* text = sink(1, capacity)) {
        // The numbers start in the middle of the sink, 8 MiB in. The largest capacity in kSizes
        // that has room is 65537 bytes, counted from the start, so the two do not overlap.
        GLint* numbers = static_cast<GLint*>(sink()) + kScratchBytes / sizeof(GLint) / 2;
        glGetActiveUniform(program, index, capacity, numbers, numbers + 1, reinterpret_cast<GLenum*>(numbers + 2),
                           static_cast<GLchar*>(text));
      }
    },
    [](Calls& c) {
      GLenum mode = c.gl_enum();
      GLint first = c.size();
      glDrawArrays(mode, first, c.count());
    },
    [](Calls& c) {
      GLenum mode = c.gl_enum();
      GLint first = c.size(), count = c.count();
      glDrawArraysInstanced(mode, first, count, c.count());
    },
    [](Calls& c) {
      // Without an element array buffer the indices are the application's memory.
      GLenum mode = c.gl_enum();
      GLint count = c.count();
      GLenum type = c.gl_enum();
      const void* offset = c.offset();
      if (integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)) glDrawElements(mode, count, type, offset);
    },
    [](Calls& c) {
      GLenum mode = c.gl_enum();
      GLuint start = c.size(), end = c.size();
      GLint count = c.count();
      GLenum type = c.gl_enum();
      const void* offset = c.offset();
      GLint base = c.size();
      if (integer(GL_ELEMENT_ARRAY_BUFFER_BINDING))
        glDrawRangeElementsBaseVertex(mode, start, end, count, type, offset, base);
    },
    [](Calls& c) {
      GLenum mode = c.gl_enum();
      GLint count = c.size();
      GLenum type = c.gl_enum();
      const void* offset = c.offset();
      GLint instances = c.count();
      if (integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)) glDrawElementsInstanced(mode, count, type, offset, instances);
    },
    // Indirect commands take only buffers, so their offsets need no check here.
    [](Calls& c) {
      GLenum mode = c.gl_enum();
      // Offsets such as 1, 2 and 3 are not multiples of four, which GL has to refuse for indirect
      // commands.
      glDrawArraysIndirect(mode, c.offset());
    },
    [](Calls& c) {
      GLenum mode = c.gl_enum(), type = c.gl_enum();
      glDrawElementsIndirect(mode, type, c.offset());
    },
    [](Calls& c) {
      GLuint x = c.groups(), y = c.groups();
      glDispatchCompute(x, y, c.groups());
    },
    [](Calls& c) { glDispatchComputeIndirect(reinterpret_cast<intptr_t>(c.offset())); },
    [](Calls& c) { glMemoryBarrier(c.bits()); },
    // Transform feedback, queries and synchronisation
    [](Calls& c) { glBeginTransformFeedback(c.gl_enum()); },
    [](Calls&) { glEndTransformFeedback(); },
    [](Calls&) { glPauseTransformFeedback(); },
    [](Calls&) {
      GLuint name = 0;
      glGenQueries(1, &name);
    },
    [](Calls& c) {
      GLenum target = c.gl_enum();
      glBeginQuery(target, c.name());
    },
    [](Calls& c) { glEndQuery(c.gl_enum()); },
    [](Calls& c) {
      GLuint name = c.name();
      glGetQueryObjectuiv(name, c.gl_enum(), static_cast<GLuint*>(sink()));
    },
    [](Calls& c) {
      GLenum condition = c.gl_enum();
      GLbitfield flags = c.bits();
      // The old fence is given up only once a new one exists, so c.fence never names a deleted
      // sync.
      if (GLsync sync = glFenceSync(condition, flags)) {
        glDeleteSync(c.fence);
        c.fence = sync;
      }
    },
    [](Calls& c) {
      // A null handle, the held fence, which is null until one is made, and a made-up address that
      // GL must reject without following it.
      GLsync syncs[] = {nullptr, c.fence, reinterpret_cast<GLsync>(uintptr_t{0x1234})};
      GLsync sync = c.pick(syncs);
      GLbitfield flags = c.bits();
      // GL_TIMEOUT_IGNORED is the largest 64-bit timeout, so this waits until the fence is
      // signalled; 0 merely asks for its state.
      glClientWaitSync(sync, flags, c.byte() % 2 ? 0 : GL_TIMEOUT_IGNORED);
    },
    [](Calls& c) {
      GLsync syncs[] = {nullptr, c.fence, reinterpret_cast<GLsync>(uintptr_t{0x1234})};
      glIsSync(c.pick(syncs));
    },
    [](Calls&) { glFlush(); },
    [](Calls&) { glFinish(); },
};

// Only the errors of GL, and at most one of each, since the first error is kept until it is read. Gives the first.
GLenum check_errors() {
  const GLenum first = glGetError();
  for (size_t drained = 0, error = first; error != GL_NO_ERROR; error = glGetError()) {
    if (std::find(std::begin(kGlErrors), std::end(kGlErrors), error) == std::end(kGlErrors))
      fail("glGetError gives what is not an error of GL");
    // Without a bound, a library that keeps raising an error would hang the loop. Six are let
    // through, the size of the table, and a seventh aborts.
    if (++drained > std::size(kGlErrors)) fail("glGetError does not run dry");
  }
  return first;
}

// Must run while the input's context is still current. Names that the calls have already deleted
// are skipped by GL, and empty lists pass a count of 0. The programs are not touched, as they
// belong to Setup.
void delete_made(const Calls& calls) {
  glDeleteBuffers(calls.buffers.size(), calls.buffers.data());
  glDeleteTextures(calls.textures.size(), calls.textures.data());
  glDeleteRenderbuffers(calls.renderbuffers.size(), calls.renderbuffers.data());
  glDeleteSamplers(calls.samplers.size(), calls.samplers.data());
  glDeleteSync(calls.fence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& setup = ::setup();
  // A fresh context for each input puts its state back to the defaults, while sharing with the
  // parent spares compiling the programs again.
  const EGLContext context = setup.create_context(setup.parent);
  const EGLSurface surface = setup.create_surface();
  if (!context || !surface || !eglMakeCurrent(setup.display, surface, surface, context)) fail("no context");
  GLuint vertex_array = 0;
  // A vertex array of its own is bound from the start, so the rows that leave their call out on
  // the default one can run at once.
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);

  Calls calls({data, size});
  // The starting value of previous is no entry's index, so the first call has a predecessor of its
  // own in the record. The loop ends when the bytes run out or after 64 calls.
  for (size_t count = 0, previous = std::size(kEntries); count < kMaxCalls && !calls.empty(); ++count) {
    const size_t entry = calls.byte() % std::size(kEntries);
    kEntries[entry](calls);
    // Errors are read after each call, so the one recorded belongs to this entry, including those
    // from its own glGetIntegerv queries.
    fuzz::Outcome().add(previous).add(entry).add(check_errors()).record();
    previous = entry;
  }
  // Waits for the queued work, so a fault in it falls within the input that caused it and not a
  // later one.
  glFinish();
  check_errors();
  delete_made(calls);
  // Lets go of the shared program before the context ends. With transform feedback active GL
  // refuses this, so the errors are read once more.
  glUseProgram(0);
  check_errors();

  // A context or surface that is current is not destroyed until it is released, so the parent
  // takes over first.
  eglMakeCurrent(setup.display, setup.parent_surface, setup.parent_surface, setup.parent);
  eglDestroyContext(setup.display, context);
  eglDestroySurface(setup.display, surface);
  return 0;
}
