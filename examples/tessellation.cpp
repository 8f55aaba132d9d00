// Tessellates an octahedron into spheres of rising detail, outlines their triangles with a geometry shader, and writes
// the picture to a PNG file.
//
//   tessellation [OUTPUT.png]

#include "examples/picture.h"

namespace {

using namespace headless;

constexpr GLsizei kSpheres = 4, kCellSize = 200, kSamples = 4;
// The vertex shader takes no attributes and makes each corner from gl_VertexID, face f using 3f to
// 3f + 2.
constexpr GLsizei kOctahedronVertices = 8 * 3;

// Face f lies in the octant that its three bits name.
constexpr char kVertexShader[] = R"(
  out vec3 corner;
  void main() {
    ivec3 signs = ((ivec3(gl_VertexID / 3) >> ivec3(0, 1, 2)) & 1) * 2 - 1;
    corner = mat3(1.0)[gl_VertexID % 3] * vec3(signs);
  })";

// Invocation i writes outer level i; the one inner level is written by all three with the same
// value, so their order does not matter.
constexpr char kControlShader[] = R"(
  layout(vertices = 3) out;
  layout(location = 0) uniform float level;
  in vec3 corner[];
  out vec3 controlPoint[];
  void main() {
    controlPoint[gl_InvocationID] = corner[gl_InvocationID];
    gl_TessLevelOuter[gl_InvocationID] = gl_TessLevelInner[0] = level;
  })";

// Normalising the blend of the corners moves each point from the flat face onto the unit sphere;
// 0.9 keeps it inside clip space.
constexpr char kEvaluationShader[] = R"(
  layout(triangles, fractional_odd_spacing) in;
  in vec3 controlPoint[];
  const mat3 TILT = mat3(0.8, 0.36, -0.48, 0.0, 0.8, 0.6, 0.6, -0.48, 0.64);
  void main() {
    gl_Position = vec4(0.9 * TILT * normalize(mat3(controlPoint[0], controlPoint[1], controlPoint[2]) * gl_TessCoord), 1.0);
  })";

// Mirrored octants wind their triangles the other way, so abs makes the brightness independent of
// the normal's sign.
constexpr char kGeometryShader[] = R"(
  layout(triangles) in;
  layout(triangle_strip, max_vertices = 3) out;
  flat out float brightness;
  out vec3 weights;
  void main() {
    vec3 normal = normalize(cross((gl_in[1].gl_Position - gl_in[0].gl_Position).xyz, (gl_in[2].gl_Position - gl_in[0].gl_Position).xyz));
    for (int i = 0; i < 3; ++i) {
      brightness = 0.3 + 0.7 * abs(dot(normal, normalize(vec3(1.0, -1.0, 2.0))));
      weights = mat3(1.0)[i];
      gl_Position = gl_in[i].gl_Position;
      EmitVertex();
    }
  })";

// A weight falls to 0 on the edge opposite its corner, and fwidth scales the dark line to about a
// pixel whatever the triangle's size.
constexpr char kFragmentShader[] = R"(
  flat in float brightness;
  in vec3 weights;
  out vec4 color;
  void main() {
    vec3 inside = smoothstep(vec3(0.0), fwidth(weights), weights);
    color = vec4(vec3(0.3, 0.7, 1.0) * brightness * min(inside.x, min(inside.y, inside.z)), 1.0);
  })";

}  // namespace

int main(int argc, char** argv) {
  const Context context(kSpheres * kCellSize, kCellSize, kSamples);
  use_program({{GL_VERTEX_SHADER, kVertexShader},
               {GL_TESS_CONTROL_SHADER, kControlShader},
               {GL_TESS_EVALUATION_SHADER, kEvaluationShader},
               {GL_GEOMETRY_SHADER, kGeometryShader},
               {GL_FRAGMENT_SHADER, kFragmentShader}});
  glEnable(GL_DEPTH_TEST);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (GLint sphere = 0; sphere < kSpheres; ++sphere) {
    glViewport(sphere * kCellSize, 0, kCellSize, kCellSize);
    // Levels are 1, 3, 7 and 13: odd whole numbers, at which fractional_odd_spacing divides an
    // edge evenly.
    glUniform1f(0, 1.0f + sphere * (sphere + 1));
    // A patch has 3 vertices by default, so 24 make the 8 faces.
    glDrawArrays(GL_PATCHES, 0, kOctahedronVertices);
  }
  return save_picture(argc > 1 ? argv[1] : "tessellation.png", kSpheres * kCellSize, kCellSize);
}
