// Draws through geometry and tessellation stages, of topologies with adjacency and with captured outputs, through
// Vulkan from glslang's SPIR-V of GLSL sources, against the same sources drawn by GLES, whose emulation of those stages
// is the oracle, and the captured vertices against primitive assembly on the CPU, in each standard's own vertex orders.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "examples/headless.h"
#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

// Draws every scene of a table twice, through GLES and through Vulkan, from the same GLSL strings,
// and compares the images layer by layer with a tolerance of one step a channel. A scene is only
// data: helpers turn it into stages, into source text for one API or the other, and into vertex
// positions that both APIs share. Captured vertices are compared exactly, and not with each other
// but with a model on the CPU, since the two standards order the corners of some triangles
// differently. The same model gives the size of the capture buffers, so it has to know a topology
// before a scene may capture it.
constexpr uint32_t kSide = 32;
// GLES restarts at the largest value of the index type, here of 32 bits, so this has to be that
// value for both APIs to cut their strips at the same places.
constexpr uint32_t kRestart = VulkanRunner::kRestart;

// A topology as each API names it, and the primitives that a capture of it takes.
struct Topology {
  VkPrimitiveTopology vulkan;
  GLenum gles;
  // Handed to glBeginTransformFeedback, which takes only points, lines or triangles. It must match
  // what the last stage before the rasteriser puts out, so a strip of lines is captured as
  // GL_LINES. The values for topologies with adjacency never reach GLES, because gles_captures()
  // is false for them.
  GLenum captured;
};
constexpr Topology kPoints{VK_PRIMITIVE_TOPOLOGY_POINT_LIST, GL_POINTS, GL_POINTS};
constexpr Topology kLines{VK_PRIMITIVE_TOPOLOGY_LINE_LIST, GL_LINES, GL_LINES};
constexpr Topology kLineStrip{VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, GL_LINE_STRIP, GL_LINES};
constexpr Topology kTriangles{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, GL_TRIANGLES, GL_TRIANGLES};
constexpr Topology kTriangleStrip{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, GL_TRIANGLE_STRIP, GL_TRIANGLES};
constexpr Topology kTriangleFan{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, GL_TRIANGLE_FAN, GL_TRIANGLES};
constexpr Topology kLinesAdjacency{VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, GL_LINES_ADJACENCY, GL_LINES};
constexpr Topology kLineStripAdjacency{VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, GL_LINE_STRIP_ADJACENCY,
                                       GL_LINES};
constexpr Topology kTrianglesAdjacency{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, GL_TRIANGLES_ADJACENCY,
                                       GL_TRIANGLES};
constexpr Topology kTriangleStripAdjacency{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
                                           GL_TRIANGLE_STRIP_ADJACENCY, GL_TRIANGLES};
constexpr Topology kPatches{VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, GL_PATCHES, GL_TRIANGLES};

// The stages' sources after their version line. The vertex stage moves each instance right and passes a colour made
// of the vertex's position and number; `CAPTURED` declares the captured copy of its position.
constexpr char kVertex[] = R"(
layout(location = 0) in highp vec4 position;
out Vertex { highp vec4 colour; } v;
CAPTURED
void main() {
  gl_Position = position + vec4(0.125 * float(gl_InstanceID), 0.0, 0.0, 0.0);
  gl_PointSize = 1.0;
  v.colour = vec4(position.xy * 0.5 + 0.5, float(gl_VertexID % 4) * 0.25, 1.0);
  captured = gl_Position;
})";

constexpr char kFragment[] = R"(
precision highp float;
in Vertex { highp vec4 colour; } f;
layout(location = 0) out vec4 o;
void main() { o = f.colour; })";

// Geometry stages, which read the vertex stage's block as v[] and write theirs as g; those that pass their input on
// also pass its position to the capture.
constexpr char kGeometryHead[] = R"(
in Vertex { highp vec4 colour; } v[];
out Vertex { highp vec4 colour; } g;
CAPTURED
)";

// The factor runs 0.5, 0.75, 1.0 over the corners and scales alpha too, which therefore stays at
// 0.5 or more: painted_pixels tells painted from cleared by an alpha that is not zero.
constexpr char kTriangleAroundEachPoint[] = R"(
layout(points) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  const vec2 corners[3] = vec2[3](vec2(-0.15, -0.1), vec2(0.15, -0.1), vec2(0.0, 0.15));
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[0].gl_Position + vec4(corners[i], 0.0, 0.0);
    g.colour = v[0].colour * (0.5 + 0.25 * float(i));
    EmitVertex();
  }
})";

// Two strips a point, of one and of two triangles, each a different colour.
constexpr char kTwoStripsPerPoint[] = R"(
layout(points) in;
layout(triangle_strip, max_vertices = 7) out;
void corner(vec2 at, float shade) {
  gl_Position = gl_in[0].gl_Position + vec4(at, 0.0, 0.0);
  g.colour = vec4(v[0].colour.xy, shade, 1.0);
  EmitVertex();
}
void main() {
  corner(vec2(-0.2, 0.0), 0.2); corner(vec2(0.0, 0.0), 0.2); corner(vec2(-0.1, 0.2), 0.2);
  EndPrimitive();
  corner(vec2(0.0, -0.2), 0.9); corner(vec2(0.2, -0.2), 0.9); corner(vec2(0.0, 0.0), 0.9); corner(vec2(0.2, 0.0), 0.9);
})";

// The blue channel steps through 0.0 to 0.8 with the number of the primitive, so a wrong count of
// primitives, for instance after a restart, shows as a wrong colour. All outputs are written again
// for each vertex because EmitVertex leaves them undefined.
constexpr char kPassLines[] = R"(
layout(lines) in;
layout(line_strip, max_vertices = 2) out;
void main() {
  for (int i = 0; i < 2; ++i) {
    gl_Position = gl_in[i].gl_Position;
    g.colour = vec4(v[i].colour.xy, float(gl_PrimitiveIDIn % 5) * 0.2, 1.0);
    captured = gl_Position;
    EmitVertex();
  }
})";

// Each triangle shaded by its number; the whole primitive's colours summed, so that the order in which a standard
// hands over the corners of a strip's triangle does not matter.
constexpr char kPassTriangles[] = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    g.colour = vec4(v[i].colour.xy, float(gl_PrimitiveIDIn % 7) / 7.0, 1.0);
    captured = gl_Position;
    EmitVertex();
  }
})";

// Each invocation draws the triangle at half size, moved by -0.5, 0.0 or 0.5. The copies can
// overlap, so the image also depends on the invocations' output being drawn in the order of their
// numbers.
constexpr char kThreeInvocations[] = R"(
layout(triangles, invocations = 3) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position * vec4(0.5, 0.5, 1.0, 1.0) + vec4(0.5 * float(gl_InvocationID) - 0.5, 0.0, 0.0, 0.0);
    g.colour = vec4(v[i].colour.xy, float(gl_InvocationID) * 0.4, 1.0);
    EmitVertex();
  }
})";

// Takes a target of at least three layers, which its scenes ask for. gl_Layer is set before each
// EmitVertex, to the same value for the whole triangle. Five triangles go to the layers 0, 1, 2, 0
// and 1.
constexpr char kTriangleToItsLayer[] = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    gl_Layer = gl_PrimitiveIDIn % 3;
    g.colour = v[i].colour;
    EmitVertex();
  }
})";

// The corners 0, 2 and 4, shaded by the sum of their neighbours 1, 3 and 5.
constexpr char kTriangleOfNeighbours[] = R"(
layout(triangles_adjacency) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  vec4 neighbours = v[1].colour + v[3].colour + v[5].colour;
  for (int i = 0; i < 6; i += 2) {
    gl_Position = gl_in[i].gl_Position;
    g.colour = vec4(v[i].colour.xy, fract(neighbours.x + neighbours.y), 1.0);
    EmitVertex();
  }
})";

// The line from corner 1 to corner 2, shaded by its neighbours 0 and 3.
constexpr char kLineOfNeighbours[] = R"(
layout(lines_adjacency) in;
layout(line_strip, max_vertices = 2) out;
void main() {
  vec4 neighbours = v[0].colour + v[3].colour;
  for (int i = 1; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    g.colour = vec4(v[i].colour.xy, fract(neighbours.x + neighbours.y), 1.0);
    EmitVertex();
  }
})";

// Tessellation stages: the control stage passes the patch of three on with its levels, the evaluation stage places
// and shades each vertex by its coordinates in the patch.
constexpr char kControlHead[] = R"(
layout(vertices = 3) out;
in Vertex { highp vec4 colour; } v[];
out Vertex { highp vec4 colour; } c[];
)";

constexpr char kEvaluationHead[] = R"(
in Vertex { highp vec4 colour; } c[];
out Vertex { highp vec4 colour; } e;
CAPTURED
)";

// Every invocation writes the same levels, as they belong to the patch and not to a vertex.
// Triangles read the first three outer levels and the first inner one, isolines the first two
// outer ones, quads all six. The spacing then rounds: the outer levels 2, 3, 4 and 2.5 become 3,
// 3, 5 and 3 segments with odd fractions.
constexpr char kUnevenLevels[] = R"(
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  c[gl_InvocationID].colour = v[gl_InvocationID].colour;
  gl_TessLevelOuter[0] = 2.0;
  gl_TessLevelOuter[1] = 3.0;
  gl_TessLevelOuter[2] = 4.0;
  gl_TessLevelOuter[3] = 2.5;
  gl_TessLevelInner[0] = 3.0;
  gl_TessLevelInner[1] = 1.5;
})";

// The three coordinates are weights that sum to 1, so w stays 1. Colour takes in c[0] as well, so
// that a block lost between the control and the evaluation stage changes the image.
constexpr char kTriangleDomain[] = R"(
layout(triangles, equal_spacing, ccw) in;
void main() {
  vec3 u = gl_TessCoord;
  gl_Position = u.x * gl_in[0].gl_Position + u.y * gl_in[1].gl_Position + u.z * gl_in[2].gl_Position;
  e.colour = vec4(u.xy, 0.5 * c[0].colour.x + 0.5 * u.z, 1.0);
})";

// The patch has only three corners; the fourth of the quad follows as p1 + p2 - p0 at u = (1, 1).
// It may lie outside the target, where clipping cuts it off.
constexpr char kQuadDomain[] = R"(
layout(quads, fractional_odd_spacing, cw) in;
void main() {
  vec2 u = gl_TessCoord.xy;
  vec4 across = gl_in[1].gl_Position - gl_in[0].gl_Position, up = gl_in[2].gl_Position - gl_in[0].gl_Position;
  gl_Position = gl_in[0].gl_Position + u.x * across + u.y * up;
  e.colour = vec4(u, c[1].colour.y, 1.0);
})";

// The first outer level gives the number of lines, 2, and the second their segments, 3, rounded up
// to 4 by the even spacing. The lines lie at u.y = 0 and 0.5, never at 1, so the first runs from
// corner 0 to corner 1 and the second is moved 0.4 of the way to corner 2.
constexpr char kIsolineDomain[] = R"(
layout(isolines, fractional_even_spacing) in;
void main() {
  vec2 u = gl_TessCoord.xy;
  gl_Position = mix(mix(gl_in[0].gl_Position, gl_in[1].gl_Position, u.x), gl_in[2].gl_Position, u.y * 0.8);
  e.colour = vec4(u, c[2].colour.x, 1.0);
})";

constexpr char kPointDomain[] = R"(
layout(triangles, fractional_even_spacing, point_mode) in;
void main() {
  vec3 u = gl_TessCoord;
  gl_Position = u.x * gl_in[0].gl_Position + u.y * gl_in[1].gl_Position + u.z * gl_in[2].gl_Position;
  e.colour = vec4(u, 1.0);
})";

// One triangle or two for each, by the number of the primitive: a stage whose output only its run counts.
constexpr char kOneOrTwoPerTriangle[] = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
void main() {
  for (int copy = 0; copy <= gl_PrimitiveIDIn % 2; ++copy) {
    for (int i = 0; i < 3; ++i) {
      gl_Position = gl_in[i].gl_Position * vec4(0.6, 0.6, 1.0, 1.0) + vec4(0.3 * float(copy), 0.0, 0.0, 0.0);
      g.colour = vec4(v[i].colour.xy, 0.3 + 0.4 * float(copy), 1.0);
      EmitVertex();
    }
    EndPrimitive();
  }
})";

bool has_adjacency(const Topology& topology) {
  return topology.gles == GL_LINES_ADJACENCY || topology.gles == GL_LINE_STRIP_ADJACENCY ||
         topology.gles == GL_TRIANGLES_ADJACENCY || topology.gles == GL_TRIANGLE_STRIP_ADJACENCY;
}

// The rows of the table fill this by position, so a field added anywhere but at the end shifts the
// values of the rows after it. A scene that captures may have a geometry stage only if that stage
// passes its primitives on unchanged, as the model on the CPU knows of no other output.
struct Scene {
  const char* name;
  Topology topology;
  const char* geometry;  // Null for none.
  uint32_t vertices;     // Drawn in their order when `indices` is empty.
  std::vector<uint32_t> indices;
  uint32_t instances = 1;
  // Layers of the target in both APIs. The test expects paint on each of them, so a scene with
  // more than one needs a geometry stage that reaches them all.
  uint32_t layers = 1;
  bool captures = false;          // The position that the last stage before the rasteriser gives.
  const char* control = nullptr;  // With tessellation, both stages.
  const char* evaluation = nullptr;

  // GLES captures no topology with adjacency: those draws are captured through Vulkan alone.
  bool gles_captures() const { return captures && !has_adjacency(topology); }
};

// The indices 0 to n - 1 with restarts at the positions given.
std::vector<uint32_t> cut(uint32_t n, std::initializer_list<uint32_t> restarts) {
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < n; ++i) indices.push_back(i);
  // Positions count in the list as it has grown so far, so they are given in ascending order.
  // cut(10, {3, 7}) gives 0 1 2 R 3 4 5 R 6 7 8 9, and cut(11, {5, 6}) puts two restarts side by
  // side, with an empty strip between them.
  for (uint32_t at : restarts) indices.insert(indices.begin() + at, kRestart);
  return indices;
}

// Counts are chosen to reach the edges of assembly. A strip of n vertices with adjacency makes (n
// - 4) / 2 triangles, so cut(17, {10}) makes three from its first ten vertices and one from the
// last seven, whose odd vertex is left over. Indexed rows give 0 for their vertices, which is then
// not read.
const Scene kScenes[] = {
    {"points, a triangle around each", kPoints, kTriangleAroundEachPoint, 9, {}, 2},
    {"points, two strips each", kPoints, kTwoStripsPerPoint, 6},
    {"lines through a stage", kLines, kPassLines, 10},
    {"a line strip cut by restarts through a stage", kLineStrip, kPassLines, 0, cut(10, {3, 7})},
    {"triangles through a stage", kTriangles, kPassTriangles, 9},
    {"a triangle strip cut by restarts through a stage", kTriangleStrip, kPassTriangles, 0, cut(11, {5, 6})},
    {"a triangle fan through a stage", kTriangleFan, kPassTriangles, 7},
    {"instanced indexed triangles through a stage", kTriangles, kPassTriangles, 0, {2, 0, 1, 5, 3, 4}, 3},
    {"three invocations", kTriangles, kThreeInvocations, 6},
    {"triangles to their layers", kTriangles, kTriangleToItsLayer, 15, {}, 1, 3},
    {"triangles with adjacency through a stage", kTrianglesAdjacency, kTriangleOfNeighbours, 12},
    {"a triangle strip with adjacency through a stage", kTriangleStripAdjacency, kTriangleOfNeighbours, 12},
    {"a cut triangle strip with adjacency through a stage", kTriangleStripAdjacency, kTriangleOfNeighbours, 0,
     cut(16, {8})},
    {"lines with adjacency through a stage", kLinesAdjacency, kLineOfNeighbours, 12},
    {"a line strip with adjacency through a stage", kLineStripAdjacency, kLineOfNeighbours, 7},
    {"lines with adjacency", kLinesAdjacency, nullptr, 12},
    {"a line strip with adjacency", kLineStripAdjacency, nullptr, 0, cut(11, {6})},
    {"triangles with adjacency", kTrianglesAdjacency, nullptr, 12},
    {"a triangle strip with adjacency", kTriangleStripAdjacency, nullptr, 14},
    {"a cut triangle strip with adjacency", kTriangleStripAdjacency, nullptr, 0, cut(17, {10})},
    {"captured points", kPoints, nullptr, 5, {}, 1, 1, true},
    {"a captured line strip", kLineStrip, nullptr, 0, cut(9, {4}), 1, 1, true},
    {"a captured triangle strip cut by a restart", kTriangleStrip, nullptr, 0, cut(11, {5}), 1, 1, true},
    {"a captured triangle fan", kTriangleFan, nullptr, 6, {}, 1, 1, true},
    {"captured instanced triangles", kTriangles, nullptr, 6, {}, 2, 1, true},
    {"captured triangles with adjacency", kTrianglesAdjacency, nullptr, 12, {}, 1, 1, true},
    {"a captured line strip with adjacency", kLineStripAdjacency, nullptr, 6, {}, 1, 1, true},
    {"captured lines through a stage", kLines, kPassLines, 6, {}, 1, 1, true},
    {"a captured triangle strip cut by a restart through a stage", kTriangleStrip, kPassTriangles, 0, cut(9, {4}), 1, 1,
     true},
    {"captured instanced triangles through a stage", kTriangles, kPassTriangles, 6, {}, 2, 1, true},
    {"patches into triangles", kPatches, nullptr, 6, {}, 1, 1, false, kUnevenLevels, kTriangleDomain},
    {"patches into quads of odd fractions", kPatches, nullptr, 6, {}, 1, 1, false, kUnevenLevels, kQuadDomain},
    {"patches into isolines of even fractions", kPatches, nullptr, 3, {}, 1, 1, false, kUnevenLevels, kIsolineDomain},
    {"instanced patches into points", kPatches, nullptr, 3, {}, 2, 1, false, kUnevenLevels, kPointDomain},
    {"indexed patches into triangles",
     kPatches,
     nullptr,
     0,
     {2, 0, 1, 4, 3, 5, 1, 2, 3},
     1,
     1,
     false,
     kUnevenLevels,
     kTriangleDomain},
    {"patches into triangles through a stage",
     kPatches,
     kPassTriangles,
     6,
     {},
     1,
     1,
     false,
     kUnevenLevels,
     kTriangleDomain},
    {"patches into isolines through a stage", kPatches, kPassLines, 3, {}, 1, 1, false, kUnevenLevels, kIsolineDomain},
    {"instanced patches into points, a triangle around each",
     kPatches,
     kTriangleAroundEachPoint,
     3,
     {},
     2,
     1,
     false,
     kUnevenLevels,
     kPointDomain},
    {"indexed patches into quads, each triangle to its layer",
     kPatches,
     kTriangleToItsLayer,
     0,
     {2, 0, 1, 4, 3, 5},
     1,
     3,
     false,
     kUnevenLevels,
     kQuadDomain},
    {"instanced patches into triangles, one or two each",
     kPatches,
     kOneOrTwoPerTriangle,
     6,
     {},
     2,
     1,
     false,
     kUnevenLevels,
     kTriangleDomain},
};

// Vertex i of every scene, four floats, scattered over the target.
std::vector<float> positions(uint32_t count) {
  // The seed is fixed and the count only decides where to stop, so vertex i has the same position
  // in both draws and in the model, however many vertices a scene has.
  std::vector<float> values;
  uint32_t state = 12345;
  const auto next = [&] {
    constexpr uint32_t kMultiplier = 1103515245, kIncrement = 12345, kSteps = 29;
    state = state * kMultiplier + kIncrement;
    // The upper 16 bits are used, as the low bits of such a generator repeat after short periods.
    // The result lies between -0.9 and about 0.84, that is 28 / 29 * 1.8 - 0.9, so vertices that
    // are not moved fall inside the target.
    return float(state >> 16 & 0xFFFF) / 0xFFFF * (kSteps - 1) / kSteps * 1.8f - 0.9f;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // The declarators are evaluated from left to right, so x takes the first number and y the
    // second; as arguments of a call their order would be open.
    const float x = next(), y = next();
    values.insert(values.end(), {x, y, 0.0f, 1.0f});
  }
  return values;
}

// For an indexed scene this is the highest index plus one and not the number of indices: {2, 0, 1,
// 4, 3, 5, 1, 2, 3} needs six vertices. Restarts are skipped, as they name no vertex.
uint32_t vertex_count(const Scene& scene) {
  if (scene.indices.empty()) return scene.vertices;
  uint32_t highest = 0;
  for (uint32_t index : scene.indices) highest = index == kRestart ? highest : std::max(highest, index + 1);
  return highest;
}

// The vertex numbers of the primitives that a capture takes, in the order in which the standard writes them: GLES
// hands the odd triangles of a strip over as (i + 1, i, i + 2), Vulkan as (i, i + 2, i + 1), and the triangles of a
// fan as (0, i, i + 1) and (i, i + 1, 0). Adjacent vertices are not captured.
enum class Standard { Gles, Vulkan };
// Splits the indices into runs at the restarts, then assembles each run by itself. No primitive
// therefore crosses a restart, and the alternation of a strip begins again with every run: cut(11,
// {5}) leaves runs of 5 and 6 vertices, which make 3 + 4 triangles and 21 captured vertices.
std::vector<uint32_t> captured_vertices(const Scene& scene, Standard standard) {
  // Starts with one run, so that runs.back() is there for the first index. Restarts at the front
  // or side by side leave empty runs, which add nothing.
  std::vector<std::vector<uint32_t>> runs(1);
  if (scene.indices.empty()) {
    for (uint32_t i = 0; i < scene.vertices; ++i) runs[0].push_back(i);
  } else {
    for (uint32_t index : scene.indices) {
      if (index == kRestart)
        runs.emplace_back();
      else
        runs.back().push_back(index);
    }
  }
  std::vector<uint32_t> out;
  const auto add = [&](std::initializer_list<uint32_t> corners) { out.insert(out.end(), corners); };
  for (const std::vector<uint32_t>& run : runs) {
    // Unsigned, and hence the bounds below have the form i + 2 < n: n - 2 would wrap round to a
    // huge number for an empty run. They also drop an incomplete primitive at the end.
    const auto n = uint32_t(run.size());
    const auto at = [&](uint32_t i) { return run[i]; };
    switch (scene.topology.vulkan) {
      case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
        for (uint32_t i = 0; i < n; ++i) add({at(i)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
        for (uint32_t i = 0; i + 1 < n; i += 2) add({at(i), at(i + 1)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
        for (uint32_t i = 0; i + 1 < n; ++i) add({at(i), at(i + 1)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
        // The first and last vertex of the run are only neighbours: six vertices give the lines
        // (1, 2), (2, 3) and (3, 4).
        for (uint32_t i = 0; i + 3 < n; ++i) add({at(i + 1), at(i + 2)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST:
        for (uint32_t i = 0; i + 2 < n; i += 3) add({at(i), at(i + 1), at(i + 2)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY:
        // Corners are the even places of each six: twelve vertices give (0, 2, 4) and (6, 8, 10).
        for (uint32_t i = 0; i + 5 < n; i += 6) add({at(i), at(i + 2), at(i + 4)});
        break;
      case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP:
        // For triangle 1 GLES gives (2, 1, 3) and Vulkan (1, 3, 2). Both are the same cycle and so
        // the same winding, begun at another corner.
        for (uint32_t i = 0; i + 2 < n; ++i) {
          if (i % 2 == 0)
            add({at(i), at(i + 1), at(i + 2)});
          else if (standard == Standard::Gles)
            add({at(i + 1), at(i), at(i + 2)});
          else
            add({at(i), at(i + 2), at(i + 1)});
        }
        break;
      case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN:
        for (uint32_t i = 1; i + 1 < n; ++i)
          standard == Standard::Gles ? add({at(0), at(i), at(i + 1)}) : add({at(i), at(i + 1), at(0)});
        break;
      // Reached by strips of triangles with adjacency and by patches, so a scene that captures
      // those first needs a case here. The failure does not stop the function, which returns a
      // value and so could not use an ASSERT.
      default: ADD_FAILURE() << "no capture model of topology " << scene.topology.vulkan;
    }
  }
  return out;
}

// The captured positions: the vertices' positions, of each instance in turn moved right as the vertex stage does.
std::vector<float> modelled_capture(const Scene& scene, Standard standard) {
  // Holds also with a geometry stage in between, as long as that stage emits the vertices of each
  // primitive in the order it got them.
  const std::vector<float> given = positions(vertex_count(scene));
  std::vector<float> out;
  for (uint32_t instance = 0; instance < scene.instances; ++instance) {
    for (uint32_t vertex : captured_vertices(scene, standard)) {
      const float* p = &given[vertex * 4];
      // The test compares these floats exactly. A multiple of 0.125 is exact for such small
      // instance numbers, so only the addition rounds, here as in the vertex stage.
      out.insert(out.end(), {p[0] + 0.125f * float(instance), p[1], p[2], p[3]});
    }
  }
  return out;
}

enum class Stage { Vertex, Control, Evaluation, Geometry, Fragment };

// The stage whose outputs a capture takes.
Stage last_vertex_stage(const Scene& scene) {
  return scene.geometry ? Stage::Geometry : scene.evaluation ? Stage::Evaluation : Stage::Vertex;
}

std::string source(const Scene& scene, Stage stage, bool for_vulkan) {
  // A stage that is not the last still assigns to `captured`. There the placeholder becomes a
  // plain global variable, which lets the same source compile without adding to the interface
  // between stages.
  const bool captures = scene.captures && stage == last_vertex_stage(scene);
  // Only Vulkan's language of the desktop places captured outputs in the shader.
  std::string text = for_vulkan && captures ? "#version 450\n" : "#version 320 es\n";
  switch (stage) {
    case Stage::Vertex: text += kVertex; break;
    case Stage::Control: text = text + kControlHead + scene.control; break;
    case Stage::Evaluation: text = text + kEvaluationHead + scene.evaluation; break;
    case Stage::Geometry: text = text + kGeometryHead + scene.geometry; break;
    case Stage::Fragment: text += kFragment; break;
  }
  const std::string captured = !captures ? "highp vec4 captured;"
                               : for_vulkan
                                   ? "layout(xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out highp vec4 captured;"
                                   : "out highp vec4 captured;";
  // The 8 is the length of the placeholder. The control and fragment stages do not contain it and
  // stay as they are.
  if (const size_t at = text.find("CAPTURED"); at != std::string::npos) text.replace(at, 8, captured);
  return text;
}

// The stages of the scene, each with its GLES shader type, its Vulkan stage and glslang's name of it.
struct StageKind {
  Stage stage;
  GLenum gles;
  VkShaderStageFlagBits vulkan;
  const char* glslang;
};
std::vector<StageKind> stages_of(const Scene& scene) {
  std::vector<StageKind> stages = {{Stage::Vertex, GL_VERTEX_SHADER, VK_SHADER_STAGE_VERTEX_BIT, "vert"}};
  // Only `control` is tested, so a scene must set both tessellation sources or neither: source()
  // would otherwise append a null string.
  if (scene.control) {
    stages.push_back({Stage::Control, GL_TESS_CONTROL_SHADER, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, "tesc"});
    stages.push_back(
        {Stage::Evaluation, GL_TESS_EVALUATION_SHADER, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, "tese"});
  }
  if (scene.geometry) stages.push_back({Stage::Geometry, GL_GEOMETRY_SHADER, VK_SHADER_STAGE_GEOMETRY_BIT, "geom"});
  stages.push_back({Stage::Fragment, GL_FRAGMENT_SHADER, VK_SHADER_STAGE_FRAGMENT_BIT, "frag"});
  return stages;
}

// One vector of bytes for each layer, four bytes a pixel with alpha last, so 32 * 32 * 4 = 4096
// bytes; `captured` stays empty for a draw that captures nothing.
struct Drawn {
  std::vector<std::vector<uint8_t>> layers;
  std::vector<float> captured;
};

// Either standard would do, as they differ in the order of corners and not in their number. A fan
// of six vertices makes 4 triangles, so 4 * 3 * 4 = 48 floats.
size_t captured_floats(const Scene& scene) {
  return scene.captures ? modelled_capture(scene, Standard::Vulkan).size() : 0;
}

Drawn draw_through_gles(const Scene& scene) {
  // Has to come before the first GL call and live until the last one, the deletions at the end
  // included.
  const headless::Context egl(kSide, kSide);
  std::vector<headless::Shader> shaders;
  for (const StageKind& kind : stages_of(scene)) shaders.push_back({kind.gles, source(scene, kind.stage, false)});
  // The names of captured outputs take effect when a program is linked, so they are passed along
  // with the shaders and not set afterwards.
  const GLuint program = headless::use_program(
      shaders, scene.gles_captures() ? std::vector<const char*>{"captured"} : std::vector<const char*>{});
  GLuint texture, framebuffers[2];
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, kSide, kSide, GLsizei(scene.layers));
  glGenFramebuffers(2, framebuffers);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
  // Attaches the whole array and not one layer of it. That makes the framebuffer layered, so that
  // gl_Layer selects a layer and the one glClear below clears them all; primitives that set no
  // layer go to layer 0.
  glFramebufferTexture(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  glViewport(0, 0, kSide, kSide);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);

  const std::vector<float> given = positions(vertex_count(scene));
  // Reads from the memory of `given` at the time of the draw, so the vector must outlive it, and
  // no buffer may be bound to GL_ARRAY_BUFFER, or the pointer would count as an offset into it.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, given.data());
  glEnableVertexAttribArray(0);
  Drawn drawn;
  GLuint capture = 0;
  const size_t capture_bytes = captured_floats(scene) * sizeof(float);
  if (scene.gles_captures()) {
    capture = headless::make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<uint8_t>(capture_bytes));
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, capture);
    // Comes after the program is in use and the buffer is bound, and lasts for exactly one draw.
    glBeginTransformFeedback(scene.topology.captured);
  }
  if (scene.control) glPatchParameteri(GL_PATCH_VERTICES, VulkanRunner::kPatchVertices);
  if (scene.indices.empty()) {
    glDrawArraysInstanced(scene.topology.gles, 0, GLsizei(scene.vertices), GLsizei(scene.instances));
  } else {
    glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    glDrawElementsInstanced(scene.topology.gles, GLsizei(scene.indices.size()), GL_UNSIGNED_INT, scene.indices.data(),
                            GLsizei(scene.instances));
  }
  if (scene.gles_captures()) {
    glEndTransformFeedback();
    drawn.captured.resize(captured_floats(scene));
    const void* mapped = glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(capture_bytes), GL_MAP_READ_BIT);
    // If mapping fails, the zeros from resize remain. They cannot pass for a capture, since each
    // captured position has a w of 1.
    if (mapped) std::memcpy(drawn.captured.data(), mapped, capture_bytes);
    glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
  for (uint32_t layer = 0; layer < scene.layers; ++layer) {
    // A read from a layered framebuffer returns only its first layer, so each layer is attached by
    // itself to the second framebuffer.
    glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, GLint(layer));
    const std::vector<uint32_t> pixels = headless::read_pixels(kSide, kSide);
    std::vector<uint8_t>& bytes = drawn.layers.emplace_back(pixels.size() * sizeof(uint32_t));
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
  }
  // One check covers the whole draw, as GL keeps an error until it is asked for. It does not end
  // the function, so the deletions below still run; deleting the capture name 0 has no effect.
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDeleteFramebuffers(2, framebuffers);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &capture);
  glDeleteProgram(program);
  return drawn;
}

// Takes its stages, positions and sizes from the same helpers as the GLES draw, so a difference in
// the result comes from the drawing and not from the input. Unlike that draw it captures
// topologies with adjacency too.
Drawn draw_through_vulkan(VulkanRunner& runner, const Tools& tools, const Scene& scene) {
  VulkanRunner::PrimitiveDraw draw;
  for (const StageKind& kind : stages_of(scene))
    draw.stages.emplace_back(kind.vulkan, tools.relaxed_stage(source(scene, kind.stage, true), kind.glslang).words);
  draw.topology = scene.topology.vulkan;
  draw.positions = positions(vertex_count(scene));
  draw.indices = scene.indices;
  // Counts indices, restarts included, for an indexed scene, and vertices otherwise.
  draw.count = scene.indices.empty() ? scene.vertices : uint32_t(scene.indices.size());
  draw.instances = scene.instances;
  draw.layers = scene.layers;
  draw.side = kSide;
  draw.captured_bytes = scene.captures ? uint32_t(captured_floats(scene) * sizeof(float)) : 0;
  VulkanRunner::PrimitivesDrawn made = runner.draw_primitives(draw);
  // Sized by what the runner returned and not by the model, so a capture of another length fails
  // the comparison.
  Drawn drawn{std::move(made.layers), std::vector<float>(made.captured.size() / sizeof(float))};
  std::memcpy(drawn.captured.data(), made.captured.data(), drawn.captured.size() * sizeof(float));
  return drawn;
}

// The pixels whose channels differ by more than one: interpolation and the conversion to 8 bits may each round the
// other way.
size_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t differing = 0;
  for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    bool differs = false;
    // Channels of 128 and 129 count as equal, 128 and 130 do not; one such channel is enough for
    // the pixel to count.
    for (size_t c = 0; c < 4; ++c) differs = differs || std::abs(int(a[i + c]) - int(b[i + c])) > 1;
    differing += differs;
  }
  // Pixels that only one image has count as differing, so an empty image against one of 32 by 32
  // gives 1024 and not 0.
  return differing + (std::max(a.size(), b.size()) - std::min(a.size(), b.size())) / 4;
}

size_t painted_pixels(const std::vector<uint8_t>& pixels) {
  size_t painted = 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) painted += pixels[i + 3] != 0;
  return painted;
}

TEST(PrimitiveTwinsTest, VulkanDrawsAndCapturesWhatGlesAndTheCpuDo) {
  const Tools tools;
  const char* const extensions[] = {VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME};
  for (const Scene& scene : kScenes) {
    // A device of its own, so that a scene that loses it loses no other.
    VulkanRunner runner(false, extensions);
    SCOPED_TRACE(scene.name);
    Drawn gles, vulkan;
    // An exception from either API, such as a shader that does not compile, becomes a failure of
    // this scene, and the loop goes on with the next.
    try {
      gles = draw_through_gles(scene);
      vulkan = draw_through_vulkan(runner, tools, scene);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    // Ends the whole test and not just the scene, because the loop below indexes both lists with
    // the layers of GLES.
    ASSERT_EQ(vulkan.layers.size(), gles.layers.size());
    for (size_t layer = 0; layer < gles.layers.size(); ++layer) {
      // A scene that paints nothing shows nothing.
      EXPECT_GT(painted_pixels(gles.layers[layer]), 0u) << "layer " << layer;
      EXPECT_EQ(differing_pixels(vulkan.layers[layer], gles.layers[layer]), 0u)
          << "layer " << layer << ": GLES painted " << painted_pixels(gles.layers[layer]) << ", Vulkan "
          << painted_pixels(vulkan.layers[layer]);
    }
    // Each API is held to the model in its own order. Comparing the captures directly would fail
    // for every strip with an odd triangle and for every fan.
    if (scene.gles_captures()) {
      EXPECT_EQ(gles.captured, modelled_capture(scene, Standard::Gles)) << "GLES";
    }
    if (scene.captures) {
      EXPECT_EQ(vulkan.captured, modelled_capture(scene, Standard::Vulkan)) << "Vulkan";
    }
  }
}

}  // namespace
}  // namespace quor::test
