// Any bytes given to glProgramBinary or glShaderBinary are refused with a GL error or a failed link, or give a program
// that draws and dispatches. Random bytes would stop at the build's digest and at the chunk sizes, so the input edits
// binaries that this build wrote:
//
//   mode (1 byte), then edits of 3 bytes each: the offset (16 bits, little-endian) and the new byte
//
// An offset past the end appends the byte. In the raw modes the rest of the input is the whole body, after the header
// that the build would write.

#include <cstring>
#include <optional>

#include "examples/headless.h"
#include "fuzz/outcomes.h"

namespace {

using namespace headless;

constexpr size_t kTagSize = 4;
// The magic and the build's digest; the size of the rest follows.
constexpr size_t kPrefixSize = kTagSize + 20;
constexpr size_t kHeaderSize = kPrefixSize + sizeof(uint32_t);
constexpr size_t kEditSize = 3;
constexpr std::string_view kContainerMagic = "QBS2";
constexpr GLenum GL_QUOR_SHADER_BINARY_OXU = 0x8F60;
constexpr GLsizei kSurfaceSize = 8;

enum class Mode : uint8_t { EditGraphics, EditCompute, EditVertexShader, RawProgram, RawVertexShader, Count };

const Shader kVertexShader = {GL_VERTEX_SHADER, R"(
  layout(location = 1) in vec4 position;
  uniform mat4 transform;
  out vec4 tint;
  void main() { tint = position.zyxw; gl_Position = transform * position; })"};
const Shader kFragmentShader = {GL_FRAGMENT_SHADER, R"(
  in vec4 tint;
  uniform sampler2D picture;
  out vec4 color;
  void main() { color = tint * texture(picture, tint.xy); })"};
const Shader kComputeShader = {GL_COMPUTE_SHADER, R"(
  layout(local_size_x = 4) in;
  layout(std430, binding = 0) buffer Values { uint values[]; };
  void main() { values[gl_GlobalInvocationID.x] += gl_GlobalInvocationID.x; })"};

struct Binary {
  GLenum format = GL_NONE;
  std::vector<uint8_t> bytes;
};

Binary binary_of(const std::vector<Shader>& shaders, bool capture) {
  const GLuint program = compile_program(shaders);
  const char* captured[] = {"tint"};
  if (capture) glTransformFeedbackVaryings(program, std::size(captured), captured, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  if (!is_linked(program)) throw std::runtime_error(info_log(program, glGetProgramInfoLog));
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  Binary binary;
  binary.bytes.resize(length);
  glGetProgramBinary(program, length, nullptr, &binary.format, binary.bytes.data());
  glDeleteProgram(program);
  return binary;
}

uint32_t read_word(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The stage's container, cut out of a program binary: after the header, the version and the separable flag, chunks.
std::vector<uint8_t> container_of(const Binary& binary, std::string_view tag) {
  const std::vector<uint8_t>& bytes = binary.bytes;
  for (size_t at = kHeaderSize + 2 * sizeof(uint32_t); at + kTagSize + sizeof(uint32_t) <= bytes.size();) {
    const uint32_t size = read_word(&bytes[at + kTagSize]);
    const auto* data = &bytes[at + kTagSize + sizeof(uint32_t)];
    if (std::string_view(reinterpret_cast<const char*>(&bytes[at]), kTagSize) == tag) return {data, data + size};
    at += kTagSize + sizeof(uint32_t) + size;
  }
  throw std::runtime_error("a program binary without its vertex shader");
}

struct Fixture {
  Context context{kSurfaceSize, kSurfaceSize};
  Binary graphics = binary_of({kVertexShader, kFragmentShader}, true);
  Binary compute = binary_of({kComputeShader}, false);
  std::vector<uint8_t> vertex_container = container_of(graphics, "VERT");
  GLuint fragment_shader = compile_shader(kFragmentShader);
  GLuint buffer = 0;

  Fixture() {
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
  }

  static GLuint compile_shader(const Shader& shader) {
    const std::string source = "#version 320 es\nprecision highp float;\n" + shader.source;
    const char* text = source.c_str();
    const GLuint name = glCreateShader(shader.type);
    glShaderSource(name, 1, &text, nullptr);
    glCompileShader(name);
    return name;
  }
};

Fixture& fixture() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

std::vector<uint8_t> edited(std::vector<uint8_t> bytes, size_t kept, std::span<const uint8_t> edits) {
  for (; edits.size() >= kEditSize; edits = edits.subspan(kEditSize)) {
    const size_t offset = kept + (edits[0] | edits[1] << 8) % (bytes.size() - kept + 1);
    if (offset == bytes.size()) {
      bytes.push_back(edits[2]);
    } else {
      bytes[offset] = edits[2];
    }
  }
  return bytes;
}

// The header the build writes, so that the edits reach the chunks.
void seal(std::vector<uint8_t>& bytes) {
  const uint32_t size = bytes.size() - kHeaderSize;
  std::memcpy(&bytes[kPrefixSize], &size, sizeof size);
}

std::vector<uint8_t> with_header(std::span<const uint8_t> header, std::span<const uint8_t> body) {
  std::vector<uint8_t> bytes(header.begin(), header.begin() + kPrefixSize);
  const uint32_t size = body.size();
  bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size + 1));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

std::vector<uint8_t> container(std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(kContainerMagic.begin(), kContainerMagic.end());
  const uint32_t size = payload.size();
  bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size + 1));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

void clear_errors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Draws or dispatches with whatever linked, then leaves the context as it found it. The first error, the link status
// and the log tell one outcome from another.
void exercise(Mode mode, GLuint program) {
  const GLenum error = glGetError();
  clear_errors();
  const bool linked = is_linked(program);
  fuzz::Outcome()
      .add(static_cast<uint64_t>(mode))
      .add(error)
      .add(linked)
      .add(info_log(program, glGetProgramInfoLog))
      .record();
  if (linked) {
    glUseProgram(program);
    constexpr GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "transform"), 1, GL_FALSE, kIdentity);
    GLint local_size[3] = {};
    glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, local_size);
    // Only a compute program has a work group size.
    if (glGetError() == GL_NO_ERROR) {
      glDispatchCompute(1, 1, 1);
    } else {
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glFinish();
    glUseProgram(0);
  }
  glDeleteProgram(program);
  clear_errors();
}

void load_program(Mode mode, const Binary& binary, const std::vector<uint8_t>& bytes) {
  const GLuint program = glCreateProgram();
  glProgramBinary(program, binary.format, bytes.data(), bytes.size());
  exercise(mode, program);
}

void load_vertex_shader(Mode mode, const Fixture& fixture, const std::vector<uint8_t>& bytes) {
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  glShaderBinary(1, &shader, GL_QUOR_SHADER_BINARY_OXU, bytes.data(), bytes.size());
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glAttachShader(program, fixture.fragment_shader);
  glDeleteShader(shader);
  glLinkProgram(program);
  exercise(mode, program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fixture = ::fixture();
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count))) {
    case Mode::EditGraphics:
    case Mode::EditCompute: {
      const Binary& binary = mode == Mode::EditGraphics ? fixture.graphics : fixture.compute;
      std::vector<uint8_t> bytes = edited(binary.bytes, kHeaderSize, rest);
      seal(bytes);
      load_program(mode, binary, bytes);
      break;
    }
    case Mode::EditVertexShader: load_vertex_shader(mode, fixture, edited(fixture.vertex_container, 0, rest)); break;
    case Mode::RawProgram: load_program(mode, fixture.graphics, with_header(fixture.graphics.bytes, rest)); break;
    case Mode::RawVertexShader: load_vertex_shader(mode, fixture, container(rest)); break;
    case Mode::Count: break;
  }
  return 0;
}
