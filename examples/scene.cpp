// Renders a lit, textured and multisampled torus over a chequered floor, and writes it to a PNG file.
//
//   scene [OUTPUT.png]

#include <array>

#include "examples/picture.h"

namespace {

using namespace headless;

constexpr GLsizei kWidth = 640, kHeight = 400, kSamples = 4;

// Both shapes are a grid over the unit square, which the shader bends.
constexpr char kVertexShader[] = R"(#version 300 es
  layout(location = 0) in vec2 grid;
  uniform bool isTorus;
  uniform float aspect;
  out vec3 position, normal;
  out vec2 coordinates;

  mat3 aboutX(float angle) { return mat3(1, 0, 0, 0, cos(angle), sin(angle), 0, -sin(angle), cos(angle)); }
  mat3 aboutY(float angle) { return mat3(cos(angle), 0, -sin(angle), 0, 1, 0, sin(angle), 0, cos(angle)); }

  void main() {
    if (isTorus) {
      vec2 angles = grid * radians(360.0);
      vec3 outward = vec3(cos(angles.x), sin(angles.x), 0.0);
      mat3 pose = aboutY(0.6) * aboutX(-0.5);
      normal = pose * (outward * cos(angles.y) + vec3(0.0, 0.0, sin(angles.y)));
      position = pose * outward + 0.4 * normal;
      coordinates = grid * vec2(8.0, 3.0);
    } else {
      normal = vec3(0.0, 1.0, 0.0);
      position = vec3(grid.x * 80.0 - 40.0, -1.1, 4.0 - grid.y * 60.0);
      coordinates = (aboutY(0.4) * position).xz * 0.5;
    }
    mat3 camera = aboutX(0.25);
    position = camera * position - vec3(0.0, 0.0, 4.5);
    normal = camera * normal;
    const float NEAR = 0.5, FAR = 100.0, ZOOM = 2.4;
    gl_Position = vec4(ZOOM * position.x / aspect, ZOOM * position.y, ((NEAR + FAR) * position.z + 2.0 * NEAR * FAR) / (NEAR - FAR), -position.z);
  })";

// Positions are in camera space with the eye at the origin, so -normalize(position) points at the
// viewer and its sum with toLight is the half vector of the highlight. One channel is sampled,
// because the chequers are stored as GL_R8.
constexpr char kFragmentShader[] = R"(#version 300 es
  precision highp float;
  uniform sampler2D chequers;
  uniform vec3 tint;
  in vec3 position, normal;
  in vec2 coordinates;
  out vec4 color;

  void main() {
    vec3 facing = normalize(normal), toLight = normalize(vec3(-3.0, 4.0, 0.0) - position);
    float diffuse = max(dot(facing, toLight), 0.0);
    float highlight = pow(max(dot(facing, normalize(toLight - normalize(position))), 0.0), 60.0);
    color = vec4(texture(chequers, coordinates).r * tint * (0.25 + 0.75 * diffuse) + 0.6 * highlight, 1.0);
  })";

// Leaves the texture bound to unit 0, which is also the value of a sampler uniform that was not
// set, so main need not set chequers.
void bind_chequers() {
  constexpr GLsizei kSize = 64;
  constexpr uint8_t kLight = 255, kDark = 110;
  std::vector<uint8_t> texels;
  for (int y = 0; y < kSize; ++y) {
    // Equal halves give light, unequal ones dark: (0, 0) is true == true and light, (40, 0) is
    // false == true and dark. The default GL_REPEAT wrapping carries the four squares on over the
    // floor.
    for (int x = 0; x < kSize; ++x) texels.push_back((x < kSize / 2) == (y < kSize / 2) ? kLight : kDark);
  }
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kSize, kSize, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
  // Level 0 must be filled first, since the smaller levels are made from it; without them the
  // mipmap filter below would find the texture incomplete.
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

// One strip for each row. Gives the number of indices.
GLsizei bind_grid() {
  // 49 by 49 points make 2401 vertices, so GLushort suffices and no vertex index reaches kRestart.
  constexpr GLushort kCells = 48, kRestart = UINT16_MAX;
  std::vector<std::array<float, 2>> vertices;
  std::vector<GLushort> indices;
  for (GLushort row = 0; row <= kCells; ++row) {
    for (GLushort column = 0; column <= kCells; ++column) {
      const GLushort vertex = vertices.size();
      vertices.push_back({1.0f * column / kCells, 1.0f * row / kCells});
      // Row 0 has no row before it and adds vertices alone. From row 1 on, each point pairs with
      // the one 49 places earlier: 49, 0, 50, 1 and so on, a zigzag of triangles.
      if (row) indices.insert(indices.end(), {vertex, static_cast<GLushort>(vertex - kCells - 1)});
    }
    indices.push_back(kRestart);
  }
  make_buffer(GL_ARRAY_BUFFER, vertices);
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  // For GL_UNSIGNED_SHORT indices the fixed index is 65535, the value of kRestart. Without this
  // the strips would not be cut between rows.
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  return indices.size();
}

}  // namespace

int main(int argc, char** argv) {
  const Context context(kWidth, kHeight, kSamples);
  const GLuint program = use_program({{GL_VERTEX_SHADER, kVertexShader}, {GL_FRAGMENT_SHADER, kFragmentShader}});
  bind_chequers();
  const GLsizei index_count = bind_grid();
  // The factor 1.0f makes this a float division: 1.6, where 640 / 400 in integers is 1.
  glUniform1f(glGetUniformLocation(program, "aspect"), 1.0f * kWidth / kHeight);

  glEnable(GL_DEPTH_TEST);
  glClearColor(0.10f, 0.13f, 0.20f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Both shapes share one program and one index list, so the uniforms must be set before each
  // draw.
  auto draw = [&](bool is_torus, std::array<float, 3> tint) {
    glUniform1i(glGetUniformLocation(program, "isTorus"), is_torus);
    glUniform3fv(glGetUniformLocation(program, "tint"), 1, tint.data());
    glDrawElements(GL_TRIANGLE_STRIP, index_count, GL_UNSIGNED_SHORT, nullptr);
  };
  draw(true, {1.0f, 0.55f, 0.2f});
  draw(false, {0.7f, 0.8f, 0.9f});
  return save_picture(argc > 1 ? argv[1] : "scene.png", kWidth, kHeight);
}
