// Tessellation, against the rules of OpenGL ES 3.2.

#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using Point = std::array<float, 2>;
using Levels = std::array<float, 6>;  // Four outer, two inner.

// Counted in captured vertices, not bytes. Of kLevelCases, the quad {100, 64, 64, 64, 64, 63}
// under fractional_even_spacing needs the most: 256 + 2 * 63 * 63 - 2 = 8192 triangles, or 24,576
// vertices, which still fits.
constexpr size_t kCapacity = 30000;

// The number tells vertices and instances apart as long as the vertex IDs of an instanced draw
// stay below 1000: vertex 7 of instance 1 gives 1007. Programs that don't read `number` use this
// as a plain vertex stage.
const Shader kNumbering = {GL_VERTEX_SHADER,
                           "flat out int number; void main() { number = gl_VertexID + 1000 * gl_InstanceID; }"};
// The six floats at location 0 have the order of Levels, so a single glUniform1fv of six values
// sets the whole patch.
const Shader kUniformLevels = {GL_TESS_CONTROL_SHADER, R"(
  layout(vertices = 1) out;
  layout(location = 0) uniform float levels[6];
  void main() {
    for (int i = 0; i < 4; ++i) gl_TessLevelOuter[i] = levels[i];
    for (int i = 0; i < 2; ++i) gl_TessLevelInner[i] = levels[4 + i];
  })"};

void use_domain(const std::string& layout) {
  use_program({kNumbering,
               kUniformLevels,
               kWhiteFragmentShader,
               {GL_TESS_EVALUATION_SHADER, "layout(" + layout +
                                               ") in; out vec2 point; void main() { point = gl_TessCoord.xy; "
                                               "gl_Position = vec4(point * 2.0 - 1.0, 0, 1); }"}},
              {"point"});
}

// Needs the program of use_domain, or another with kUniformLevels, to be current, because the
// levels go to its location 0.
void draw_patch(const Levels& levels) {
  glUniform1fv(0, levels.size(), levels.data());
  // Three vertices make one patch, as GL_PATCH_VERTICES is 3 unless a test changes it.
  glDrawArrays(GL_PATCHES, 0, 3);
}

// `mode` must match what the domain produces: GL_TRIANGLES for triangles and quads, GL_LINES for
// isolines, GL_POINTS with point_mode. Any current use_domain program will do.
std::vector<Point> tessellate(GLenum mode, const Levels& levels) {
  return capture<Point>(mode, kCapacity, [&] { draw_patch(levels); });
}

// The number of segments into which an edge of this level is cut. Level 2.5 gives 3 with equal
// spacing, 2 * ceil(1.25) = 4 with even and 2 * ceil(0.75) + 1 = 3 with odd. A spacing that is
// neither fractional name counts as equal.
int segments(std::string_view spacing, float level) {
  // Even spacing has no edge of one segment: a level of 0.5 or 1 is raised to 2.
  if (spacing == "fractional_even_spacing") return 2 * std::ceil(std::clamp(level, 2.0f, 64.0f) / 2);
  // The upper limit is 63, the largest odd count, so level 64 gives 2 * 31 + 1 = 63 segments.
  if (spacing == "fractional_odd_spacing") return 2 * std::ceil((std::clamp(level, 1.0f, 63.0f) - 1) / 2) + 1;
  return std::ceil(std::clamp(level, 1.0f, 64.0f));
}

// The boundary is a closed loop, so its number of vertices is also its number of segments.
struct Counts {
  int boundary = 0, interior = 0;  // Of vertices.
};

// Vertices of one patch of triangles or quads. The result also gives the number of triangles,
// boundary + 2 * interior - 2. Isolines are not covered; expected_primitives counts those itself.
Counts expected_counts(bool quads, std::string_view spacing, const Levels& levels) {
  const int sides = quads ? 4 : 3;
  Counts counts;
  for (int side = 0; side < sides; ++side) counts.boundary += segments(spacing, levels[side]);
  // With one segment on each side and inner levels of at most one, the patch is a single triangle
  // or a quad of two, without inner vertices. Even spacing doesn't get here, since its sides have
  // at least two segments.
  if (counts.boundary == sides && levels[4] <= 1 && (!quads || levels[5] <= 1)) return counts;
  // Past that case an inner level of one or less must still make an inner vertex, so it is lifted
  // just above one and rounds up: to 2 segments with equal or even spacing, to 3 with odd. For
  // triangles v is computed but not used.
  const int u = segments(spacing, std::max(levels[4], 1.01f)), v = segments(spacing, std::max(levels[5], 1.01f));
  // The inner lines cross in a grid: 7 by 2 segments leave 6 * 1 = 6 inner vertices.
  if (quads) counts.interior = (u - 1) * (v - 1);
  // Triangles nest in rings whose sides have two segments fewer at each step inwards. A ring of n
  // segments a side has 3 * n vertices, and a ring of 0 is the one centre point. Inner level 5
  // gives 9 + 3 = 12, inner level 4 gives 6 + 1 = 7.
  for (int ring = u - 2; !quads && ring >= 0; ring -= 2) counts.interior += std::max(3 * ring, 1);
  return counts;
}

// The triangles all wind one way and fill the domain, and only the edges of its boundary lack a twin.
void expect_tiling(const std::vector<Point>& points, double domain_area, Counts counts) {
  ASSERT_EQ(points.size(), 3u * (counts.boundary + 2 * counts.interior - 2));
  double total = 0;
  // Keyed by an edge without its direction. A triangle adds 1 if it runs the edge from the lesser
  // point to the greater and -1 if the other way, so two neighbours of the same winding cancel
  // out. Points are compared exactly: a vertex that differs in the last bit between two triangles
  // leaves both edges unbalanced.
  std::map<std::pair<Point, Point>, int> balance;
  for (size_t i = 0; i < points.size(); i += 3) {
    const Point &a = points[i], &b = points[i + 1], &c = points[i + 2];
    // Half the cross product of two sides: positive for counter-clockwise triangles, negative for
    // clockwise ones.
    const double area = (double{b[0] - a[0]} * (c[1] - a[1]) - double{c[0] - a[0]} * (b[1] - a[1])) / 2;
    // Dividing by the signed area of the domain makes the right winding positive in both cases.
    // The small tolerance admits slivers whose area rounds to about zero.
    ASSERT_GT(area / domain_area, -1e-6);
    total += area;
    for (auto [from, to] : {std::pair{a, b}, {b, c}, {c, a}}) balance[std::minmax(from, to)] += from < to ? 1 : -1;
  }
  EXPECT_NEAR(total, domain_area, 1e-5);
  // An edge inside the domain that is left without its twin, as at a crack or a T-junction, would
  // raise this number above that of the boundary segments.
  EXPECT_EQ(std::ranges::count_if(balance, [](const auto& edge) { return edge.second != 0; }), counts.boundary);
}

// Levels at and around the limits, with and without fractions, and inner levels of one or less beside greater outer
// ones.
constexpr Levels kLevelCases[] = {{1, 1, 1, 1, 1, 1},
                                  {1, 1, 2, 1, 1, 1},
                                  {1, 1, 1, 1, 2, 5},
                                  {1, 1, 1, 1, 0.5, 1},
                                  {3, 4, 5, 6, 7, 2},
                                  {2.5, 7.25, 1, 9.9, 4.5, 3.1},
                                  {1.5, 2.5, 3.5, 4.5, 5.5, 6.5},
                                  {7.2, 1.1, 2.9, 13.7, 3.01, 8.99},
                                  {64, 1, 33, 17, 3, 64},
                                  {64, 63.5, 62.1, 1.9, 17.3, 2.2},
                                  {100, 64, 64, 64, 64, 63},
                                  {3, 3, 3, 3, 1, 4.75},
                                  {2, 9, 5, 7, 1.2, 1}};

// The parameter is the spacing, spelled as in GLSL, so the same string goes into the layout
// qualifier and into segments().
class SpacingTest : public GlTest, public testing::WithParamInterface<const char*> {};

TEST_P(SpacingTest, TrianglesAndQuadsAreTiledWithoutCracks) {
  // Only the captured vertices are looked at, so nothing needs to be rasterised.
  glEnable(GL_RASTERIZER_DISCARD);
  for (bool quads : {false, true}) {
    for (bool clockwise : {false, true}) {
      use_domain(std::string(quads ? "quads, " : "triangles, ") + (clockwise ? "cw, " : "ccw, ") + GetParam());
      for (const Levels& levels : kLevelCases) {
        SCOPED_TRACE(testing::PrintToString(levels) + (quads ? " quads" : " triangles") + (clockwise ? " cw" : " ccw"));
        // The unit square has area 1 and the triangle domain, u + v <= 1, half of that. Clockwise
        // triangles have negative areas, so the expected sum is negative too.
        const double area = (quads ? 1 : 0.5) * (clockwise ? -1 : 1);
        expect_tiling(tessellate(GL_TRIANGLES, levels), area, expected_counts(quads, GetParam(), levels));
      }
    }
    // An outer level of zero or less discards the whole patch. The zero is at index 1, which is a
    // side of both triangles and quads.
    EXPECT_THAT(tessellate(GL_TRIANGLES, {4, 0, 4, 4, 4, 4}), testing::IsEmpty());
  }
}

// An edge of `level`, clamped and rounded by the spacing, ends in segments of which all but two are 1 / level long;
// the other two are of equal length, and the points lie symmetrically about the middle. Equal spacing makes all of them
// one long.
void expect_division(std::vector<float> points, std::string_view spacing, float level) {
  // The tessellator may give the points in any order, so they are sorted here, in a copy that the
  // function owns.
  std::ranges::sort(points);
  const int n = segments(spacing, level);
  ASSERT_EQ(points.size(), n + 1u);
  const bool equal = spacing == "equal_spacing";
  // The same limits as in segments(), but without rounding, because the length of a full segment
  // follows from the fractional level itself.
  const float clamped = std::clamp(level, spacing == "fractional_even_spacing" ? 2.0f : 1.0f,
                                   spacing == "fractional_odd_spacing" ? 63.0f : 64.0f);
  // Even spacing at level 2.5 makes n = 4 segments: two of 1 / 2.5 = 0.4, and two that share what
  // is left, (1 - 0.8) / 2 = 0.1 long. Odd spacing makes n = 3: one of 0.4 and two of 0.3.
  const double full = equal ? 1.0 / n : 1.0 / clamped, rest = equal ? full : (1.0 - (n - 2) * full) / 2;
  std::vector<double> lengths, expected(std::max(n - 2, 0), full);
  for (int i = 0; i < n; ++i) lengths.push_back(points[i + 1] - points[i]);
  if (n >= 2) expected.insert(expected.end(), 2, rest);
  // The one segment is the whole edge. The formula for the rest needs two segments to share it, so
  // it doesn't apply here.
  if (n == 1) expected = {1.0};
  // The place of the two shorter segments along the edge isn't checked, so lengths are compared in
  // order of size. Index i of `lengths` is therefore a rank, while index i of `points` below is a
  // position.
  std::ranges::sort(lengths);
  std::ranges::sort(expected);
  // The ends are compared exactly: neighbouring sides meet in the corners, and a corner that is a
  // little off would open a gap.
  EXPECT_EQ(points.front(), 0.0f);
  EXPECT_EQ(points.back(), 1.0f);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(lengths[i], expected[i], 1e-3) << "segment " << i << " of " << n << " at level " << level;
    // Symmetry is what lets two patches run a shared edge in opposite directions and still meet in
    // the same points.
    EXPECT_NEAR(points[i] + points[n - i], 1.0, 1e-6) << "point " << i << " of " << n << " at level " << level;
  }
}

// Inside the outer edges of a quad lies the grid of the inner levels, whose lines divide the domain as an edge of that
// level would be divided; an inner level of one or less counts as a little more than one once an outer level is above
// one.
TEST_P(SpacingTest, EachVertexLiesWhereItsLevelAndSpacingPutIt) {
  const std::string_view spacing = GetParam();
  glEnable(GL_RASTERIZER_DISCARD);
  for (bool quads : {false, true}) {
    // With point_mode a vertex comes out once instead of once for each triangle around it, so the
    // number of points is the number of vertices.
    use_domain(std::string(quads ? "quads, point_mode, " : "triangles, point_mode, ") + std::string(spacing));
    for (const Levels& levels : kLevelCases) {
      SCOPED_TRACE(testing::PrintToString(levels) + (quads ? " quads" : " triangles"));
      const std::vector<Point> points = tessellate(GL_POINTS, levels);
      const Counts counts = expected_counts(quads, spacing, levels);
      ASSERT_EQ(points.size(), size_t(counts.boundary + counts.interior));
      // The sides in the order of the outer levels, and where a point lies along each.
      std::array<std::vector<float>, 4> sides;
      // Sets, so that the many points on one grid line leave a single value. This works only if
      // the points of a line have exactly the same coordinate.
      std::set<float> inner_u, inner_v;
      size_t interior = 0;
      for (const auto& [u, v] : points) {
        // The third barycentric coordinate, which use_domain doesn't capture. For quads it has no
        // meaning and isn't used.
        const float w = 1.0f - u - v;
        if (quads) {
          // The tests are separate ifs because a corner belongs to two sides. Each side thus gets
          // both of its ends, as expect_division requires.
          if (u == 0) sides[0].push_back(v);
          if (v == 0) sides[1].push_back(u);
          if (u == 1) sides[2].push_back(v);
          if (v == 1) sides[3].push_back(u);
        } else {
          if (u == 0) sides[0].push_back(v);
          if (v == 0) sides[1].push_back(u);
          if (w == 0) sides[2].push_back(u);
        }
        // For quads u and v decide alone; in a triangle a point must also lie off the third side.
        if (u > 0 && u < 1 && v > 0 && v < 1 && (quads || w > 0)) {
          ++interior;
          inner_u.insert(u);
          inner_v.insert(v);
        }
      }
      for (int side = 0; side < (quads ? 4 : 3); ++side) {
        SCOPED_TRACE("outer level " + std::to_string(side));
        expect_division(sides[side], spacing, levels[side]);
      }
      EXPECT_EQ(interior, size_t(counts.interior));
      // Only quads have a grid. The rings of a triangle don't give a fixed set of lines in u and
      // v, and a patch without inner vertices has no lines to check.
      if (!quads || counts.interior == 0) continue;
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("inner level " + std::to_string(i));
        std::vector<float> lines(i == 0 ? inner_u.begin() : inner_v.begin(), i == 0 ? inner_u.end() : inner_v.end());
        // The sets hold inner points alone, so the two borders are added to make a complete edge
        // for expect_division.
        lines.insert(lines.begin(), 0.0f);
        lines.push_back(1.0f);
        // Much closer to one than the 1.01 of expected_counts, because here lengths are compared
        // and not only counts. With odd spacing 1.0001 puts the long middle segment at 0.9999,
        // while 1.01 would put it at 0.990, outside the tolerance of 1e-3.
        expect_division(lines, spacing, std::max(levels[4 + i], 1.0001f));
      }
      // Together with the count of inner points above, this means that the points fill every
      // crossing of the u lines and v lines.
      EXPECT_EQ(inner_u.size() * inner_v.size(), size_t(counts.interior));
    }
  }
}

TEST_P(SpacingTest, IsolinesAndPointsHaveTheirCounts) {
  const Levels levels = {2.5, 6.5, 3, 2, 5, 4};
  use_domain(std::string("isolines, ") + GetParam());
  // Outer level 0 is the number of lines and is rounded as with equal spacing whatever the layout
  // says: 2.5 gives 3. Outer level 1 cuts each line by the chosen spacing: 6.5 gives 7 segments,
  // or 8 with even spacing, so 42 or 48 points.
  EXPECT_EQ(tessellate(GL_LINES, levels).size(), 2u * 3 * segments(GetParam(), levels[1]));
  use_domain(std::string("triangles, point_mode, ") + GetParam());
  const Counts counts = expected_counts(false, GetParam(), levels);
  // The query counts here without a capture running. With equal spacing the patch has 3 + 7 + 3 =
  // 13 boundary and 9 + 3 = 12 inner vertices, so 25 points.
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, [&] { draw_patch(levels); }), GLuint(counts.boundary + counts.interior));
}

INSTANTIATE_TEST_SUITE_P(Spacings, SpacingTest,
                         testing::Values("equal_spacing", "fractional_even_spacing", "fractional_odd_spacing"));

// 65 patches that reach every level from 1 to 64. Patches 2k and 2k + 1 share the edge u = 0 at x = k, which the second
// runs in the other direction. A case is one draw of them all.
struct PatchesCase {
  const char* domain;
  const char* spacing;
  // At 0.5 the top level becomes 64.5, which also reaches the clamping.
  float fraction;  // Added to every level.
  bool point_mode;
  // The draw takes its counts from a buffer instead of from the arguments of the call.
  bool indirect;
};

// An odd number, so the last patch has no partner and the comparison of pairs leaves it out.
constexpr int kPatches = 65;
using Point3 = std::array<float, 3>;  // x, y and the patch.

// Outer level 0 is that of the shared edge, so both patches of a pair have it. Outer level 1 runs through 1 to 64.
Levels levels_of_patch(int patch, float fraction) {
  // Counts from 1, so no patch is discarded for a level of zero. Patch 64 wraps round to level 1
  // again.
  auto level = [&](int value, int period = 64) { return float(1 + value % period) + fraction; };
  // The odd factors have no divisor in common with 64, so those levels also run through all 64
  // values, each in another order. patch / 2 gives both patches of a pair the same level: patches
  // 2 and 3 get 38. The last inner level stays within 1 to 7, plus the fraction.
  return {level(37 * (patch / 2)), level(patch),     level(11 * patch),
          level(23 * patch),       level(5 * patch), level(patch, 7)};
}

bool is_quads(const PatchesCase& c) { return std::string_view(c.domain) == "quads"; }
bool is_isolines(const PatchesCase& c) { return std::string_view(c.domain) == "isolines"; }

// Of one patch, by the formulas of the standard.
size_t expected_primitives(const PatchesCase& c, const Levels& levels) {
  if (is_isolines(c)) {
    // The number of lines ignores the spacing of the layout. A line cut into n segments has n + 1
    // points, so levels 3.5 and 5 with equal spacing make 4 * 5 = 20 lines or 4 * 6 = 24 points.
    const size_t lines = segments("equal_spacing", levels[0]), along = segments(c.spacing, levels[1]);
    return lines * (c.point_mode ? along + 1 : along);
  }
  const Counts counts = expected_counts(is_quads(c), c.spacing, levels);
  return c.point_mode ? counts.boundary + counts.interior : counts.boundary + 2 * counts.interior - 2;
}

// Where the points of a patch that lie on its shared edge are.
std::set<float> shared_edge(const std::vector<Point3>& points, int patch) {
  std::set<float> heights;
  for (const Point3& point : points) {
    // Patches 2k and 2k + 1 both have patch / 2 == k, the x of their common edge. The exact
    // comparison works because the evaluation shader adds or subtracts a coordinate of 0 there.
    // The set drops the repeats from triangles that share a vertex.
    if (point[2] == patch && point[0] == patch / 2) heights.insert(point[1]);
  }
  return heights;
}

void PrintTo(const PatchesCase& c, std::ostream* out) {
  *out << c.domain << ", " << c.spacing << ", +" << c.fraction << (c.point_mode ? ", point_mode" : "")
       << (c.indirect ? ", indirect" : "");
}

class PatchesTest : public GlTest, public testing::WithParamInterface<PatchesCase> {};

TEST_P(PatchesTest, EveryLevelGivesItsCountsAndNeighboursShareTheirEdges) {
  const PatchesCase& c = GetParam();
  // One uniform array holds the levels of all patches, six floats each, picked by gl_PrimitiveID.
  // The evaluation shader sets patch 2k at (k, 2k) and turns patch 2k + 1 by half a turn about the
  // same edge: where the first has height 2k + v, the second has 2k + 1 - v. Both cover 2k to 2k +
  // 1, and the next pair starts clear of them.
  use_program({{GL_VERTEX_SHADER, "void main() {}"},
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 1) out;
                 layout(location = 0) uniform float levels[6 * )" +
                                            std::to_string(kPatches) + R"(];
                 void main() {
                   for (int i = 0; i < 4; ++i) gl_TessLevelOuter[i] = levels[6 * gl_PrimitiveID + i];
                   for (int i = 0; i < 2; ++i) gl_TessLevelInner[i] = levels[6 * gl_PrimitiveID + 4 + i];
                 })"},
               {GL_TESS_EVALUATION_SHADER,
                std::string("layout(") + c.domain + ", " + c.spacing + (c.point_mode ? ", point_mode" : "") + R"() in;
                 out vec3 point;
                 void main() {
                   int pair = gl_PrimitiveID / 2;
                   vec2 along = gl_TessCoord.xy;
                   point = vec3(gl_PrimitiveID % 2 == 0 ? vec2(pair, 2 * pair) + along
                                                          : vec2(pair, 2 * pair + 1) - along,
                                float(gl_PrimitiveID));
                   gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
                 })"},
               kWhiteFragmentShader},
              {"point"});
  std::vector<float> levels;
  size_t primitives = 0;
  for (int patch = 0; patch < kPatches; ++patch) {
    const Levels patch_levels = levels_of_patch(patch, c.fraction);
    levels.insert(levels.end(), patch_levels.begin(), patch_levels.end());
    primitives += expected_primitives(c, patch_levels);
  }
  glUniform1fv(0, levels.size(), levels.data());
  // One vertex per patch, so the vertex count of either draw is the number of patches.
  glPatchParameteri(GL_PATCH_VERTICES, 1);
  // An indirect draw in OpenGL ES is an error while the default vertex array is bound.
  bind_new_vertex_array();
  // The words are the vertex count, the instance count, the first vertex and a reserved zero.
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{kPatches, 1, 0, 0});
  glEnable(GL_RASTERIZER_DISCARD);

  const GLenum mode = c.point_mode ? GL_POINTS : is_isolines(c) ? GL_LINES : GL_TRIANGLES;
  std::vector<Point3> points;
  const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] {
    // The 64 extra vertices give room for primitives beyond the expected ones. Without them a
    // surplus would be cut off at the end of the buffer and the size check below would not see it.
    points = capture<Point3>(mode, primitives * vertices_per_primitive(mode) + 64, [&] {
      // The null pointer is an offset of zero into the bound indirect buffer.
      c.indirect ? glDrawArraysIndirect(GL_PATCHES, nullptr) : glDrawArrays(GL_PATCHES, 0, kPatches);
    });
  });
  EXPECT_EQ(generated, primitives);
  ASSERT_EQ(points.size(), primitives * vertices_per_primitive(mode));
  for (int patch = 0; !is_isolines(c) && patch + 1 < kPatches; patch += 2) {
    SCOPED_TRACE("patches " + std::to_string(patch) + " and " + std::to_string(patch + 1));
    const std::set<float> first = shared_edge(points, patch);
    // Index 6 * patch is outer level 0 of this patch. Without this count two empty edges would
    // pass as equal.
    EXPECT_EQ(first.size(), segments(c.spacing, levels[6 * patch]) + 1u);
    // The heights must agree to the last bit, as the smallest difference between neighbours can
    // leave pixels uncovered.
    EXPECT_EQ(first, shared_edge(points, patch + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(DomainsAndSpacings, PatchesTest,
                         testing::Values(PatchesCase{"triangles", "equal_spacing", 0, false, false},
                                         PatchesCase{"triangles", "fractional_even_spacing", 0.5, false, true},
                                         PatchesCase{"triangles", "fractional_odd_spacing", 0.25, false, false},
                                         PatchesCase{"triangles", "fractional_odd_spacing", 0, true, true},
                                         PatchesCase{"quads", "equal_spacing", 0.5, false, true},
                                         PatchesCase{"quads", "fractional_even_spacing", 0, false, false},
                                         PatchesCase{"quads", "fractional_odd_spacing", 0.75, false, true},
                                         PatchesCase{"quads", "fractional_even_spacing", 0.5, true, false},
                                         PatchesCase{"isolines", "equal_spacing", 0.5, false, false},
                                         PatchesCase{"isolines", "fractional_even_spacing", 0, false, true},
                                         PatchesCase{"isolines", "fractional_odd_spacing", 0.5, true, false}));

// A geometry shader after tessellation gets what the tessellator made, as primitives of its own input type. It numbers
// them as the primitives that it processes, from 0 in each instance, and not by their patch.
struct FedCase {
  const char* domain;
  const char* spacing;
  bool point_mode;
  // The input layout of the geometry shader. It must name what the tessellator emits: points with
  // point_mode, lines for isolines, triangles otherwise.
  const char* input;
};

void PrintTo(const FedCase& c, std::ostream* out) {
  *out << c.domain << ", " << c.spacing << (c.point_mode ? ", point_mode" : "") << " into " << c.input;
}

class FedGeometryTest : public GlTest, public testing::WithParamInterface<FedCase> {};

TEST_P(FedGeometryTest, SeesEachTessellatedPrimitiveOnce) {
  const FedCase& c = GetParam();
  const Levels levels = {3.5, 5, 2, 4, 6.5, 3};
  // The geometry shader emits one point for each primitive it gets, holding that primitive's
  // number and its count of vertices. The capture is therefore a direct list of its inputs.
  use_program({kNumbering,
               kUniformLevels,
               {GL_TESS_EVALUATION_SHADER, std::string("layout(") + c.domain + ", " + c.spacing +
                                               (c.point_mode ? ", point_mode" : "") +
                                               ") in; void main() { gl_Position = vec4(gl_TessCoord, 1.0); }"},
               {GL_GEOMETRY_SHADER, std::string("layout(") + c.input + R"() in;
                 layout(points, max_vertices = 1) out;
                 flat out ivec2 value;
                 void main() {
                   value = ivec2(gl_PrimitiveIDIn, gl_in.length());
                   EmitVertex();
                 })"},
               kWhiteFragmentShader},
              {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  // Wrapped so that expected_primitives and is_isolines can be used; they read neither the
  // fraction nor the indirect flag.
  const PatchesCase as_patches = {c.domain, c.spacing, 0, c.point_mode, false};
  // These are local and hide the kPatches of 65 above.
  constexpr GLint kPatches = 2, kInstances = 2;
  // Triangles with odd spacing have 5 + 5 + 3 = 13 boundary and 15 + 9 + 3 = 27 inner vertices, so
  // 13 + 54 - 2 = 65 triangles a patch, 130 an instance and 260 in the whole draw.
  const GLint primitives = kPatches * static_cast<GLint>(expected_primitives(as_patches, levels));
  const GLint vertices = c.point_mode ? 1 : is_isolines(as_patches) ? 2 : 3;
  std::vector<std::array<GLint, 2>> expected;
  // The number runs on from the first patch to the second and starts again at 0 with the next
  // instance.
  for (GLint instance = 0; instance < kInstances; ++instance)
    for (GLint primitive = 0; primitive < primitives; ++primitive) expected.push_back({primitive, vertices});
  std::vector<std::array<GLint, 2>> captured;
  const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] {
    // The mode is GL_POINTS for all domains, since a capture after a geometry shader takes that
    // shader's output type.
    captured = capture<std::array<GLint, 2>>(GL_POINTS, kCapacity, [&] {
      glUniform1fv(0, levels.size(), levels.data());
      glDrawArraysInstanced(GL_PATCHES, 0, 3 * kPatches, kInstances);
    });
  });
  EXPECT_EQ(captured, expected);
  EXPECT_EQ(generated, GLuint(primitives * kInstances));
}

INSTANTIATE_TEST_SUITE_P(Domains, FedGeometryTest,
                         testing::Values(FedCase{"triangles", "fractional_odd_spacing", false, "triangles"},
                                         FedCase{"quads", "equal_spacing", false, "triangles"},
                                         FedCase{"isolines", "fractional_even_spacing", false, "lines"},
                                         FedCase{"triangles", "equal_spacing", true, "points"},
                                         FedCase{"quads", "fractional_even_spacing", true, "points"},
                                         FedCase{"isolines", "equal_spacing", true, "points"}));

using TessellationTest = GlTest;

TEST_F(TessellationTest, AQuadCoversEveryPixel) {
  use_domain("quads");
  // Unequal levels make the triangles between the border and the inner grid irregular, so a gap in
  // them would show as a pixel that isn't white.
  EXPECT_THAT(render([] { draw_patch({3, 8, 1, 5, 6, 4}); }), testing::Each(kWhite));
}

// A separable program may hold one tessellation stage without the other, but nothing is drawn with it, whether it is
// the current program or a pipeline's. Without an evaluation stage nothing is tessellated, so patches are no mode to
// draw.
TEST_F(TessellationTest, ADrawWithOneTessellationStageOfTheTwoIsRefused) {
  const Shader evaluation = {GL_TESS_EVALUATION_SHADER,
                             "layout(triangles) in; void main() { gl_Position = vec4(gl_TessCoord, 1); }"};
  // Each row has one tessellation stage, a draw mode and the text that the driver's debug message
  // must contain. The control stage alone is drawn as triangles and the evaluation stage alone as
  // patches.
  const struct {
    Shader stage;
    GLenum mode;
    const char* message;
  } rows[] = {
      {kUniformLevels, GL_TRIANGLES, "missing active program for the tessellation evaluation stage"},
      {evaluation, GL_PATCHES, "missing active program for the tessellation control stage"},
  };
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output puts the message in the log before the draw returns, so it can be read
  // straight after the call.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  for (const bool through_pipeline : {false, true}) {
    for (const auto& [stage, mode, message] : rows) {
      SCOPED_TRACE(through_pipeline ? "bound pipeline" : "current program");
      const GLuint program = compile_program({kNumbering, stage, kWhiteFragmentShader});
      // The parameter takes effect at the next link, so it has to be set between compiling and
      // linking.
      glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
      glLinkProgram(program);
      ASSERT_TRUE(is_linked(program)) << info_log(program, glGetProgramInfoLog);
      GLuint pipeline = 0;
      // glBindProgramPipeline counts only while no program is current, which the glUseProgram(0)
      // at the end of each round ensures.
      if (through_pipeline) {
        glGenProgramPipelines(1, &pipeline);
        glUseProgramStages(pipeline, GL_ALL_SHADER_BITS, program);
        glBindProgramPipeline(pipeline);
      } else {
        glUseProgram(program);
      }
      glDrawArrays(mode, 0, 3);
      EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << message;
      char text[1024] = {};
      // Reading a message removes it from the log, so the next row finds its own and not this one.
      EXPECT_EQ(glGetDebugMessageLog(1, sizeof text, nullptr, nullptr, nullptr, nullptr, nullptr, text), 1u);
      EXPECT_THAT(text, testing::HasSubstr(message));
      glUseProgram(0);
      glBindProgramPipeline(0);
      // In the rounds without a pipeline the name is 0, which the call ignores.
      glDeleteProgramPipelines(1, &pipeline);
      glDeleteProgram(program);
    }
  }
}

// A box in clip coordinates, as gl_BoundingBox or glPrimitiveBoundingBox take it: the lowest corner, then the highest.
using Box = std::array<float, 8>;

// Each patch is the whole viewport, and its control shader gives it the box of a uniform.
void use_boxed_quads() {
  // The box is independent of the geometry: the patch covers the viewport whatever the uniform
  // says. Pixels that stay clear therefore show that the box alone caused the drop.
  use_program({kNumbering,
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 1) out;
                 layout(location = 0) uniform vec4 box[2];
                 void main() {
                   gl_TessLevelOuter = float[4](4.0, 4.0, 4.0, 4.0);
                   gl_TessLevelInner = float[2](4.0, 4.0);
                   gl_BoundingBox[0] = box[0];
                   gl_BoundingBox[1] = box[1];
                 })"},
               {GL_TESS_EVALUATION_SHADER,
                "layout(quads) in; void main() { gl_Position = vec4(gl_TessCoord.xy * 2.0 - 1.0, 0, 1); }"},
               kWhiteFragmentShader});
}

struct BoxCase {
  const char* name;
  Box box;
  bool drawn;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class BoundingBoxTest : public GlTest, public testing::WithParamInterface<BoxCase> {};

// What lies outside the box may be left out, so a patch whose box misses the view is; no other is.
TEST_P(BoundingBoxTest, APatchIsDroppedOnlyWhenItsBoxMissesTheView) {
  const BoxCase& c = GetParam();
  // Either every pixel is white or every pixel is clear; a patch is not expected to be drawn in
  // part.
  const auto expected = c.drawn ? kWhite : kClear;
  use_boxed_quads();
  glUniform4fv(0, 2, c.box.data());
  EXPECT_THAT(render([] { glDrawArrays(GL_PATCHES, 0, 3); }), testing::Each(expected)) << "from the control shader";

  // The control shader of use_domain doesn't write gl_BoundingBox, so the box of the context
  // applies to this program.
  use_domain("quads");
  glPrimitiveBoundingBox(c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5], c.box[6], c.box[7]);
  EXPECT_THAT(render([] { draw_patch({3, 8, 1, 5, 6, 4}); }), testing::Each(expected)) << "from the context";
  // Back to the default box, from -1 to 1 with w = 1, so that later draws in this context aren't
  // dropped.
  glPrimitiveBoundingBox(-1, -1, -1, 1, 1, 1, 1, 1);
}

// A box counts as outside only when that is certain. Dividing by w = 2 puts 1.5..1.9 at
// 0.75..0.95, which is in view. A box whose w runs from -1 to 1 can't be divided like that, and
// one whose lowest corner lies above its highest, or that holds NaN, says nothing usable; in these
// cases the patch is drawn.
INSTANTIATE_TEST_SUITE_P(Boxes, BoundingBoxTest,
                         testing::Values(BoxCase{"the view", {-1, -1, -1, 1, 1, 1, 1, 1}, true},
                                         BoxCase{"a corner of the view", {0.9, 0.9, 0, 1, 3, 3, 0, 1}, true},
                                         BoxCase{"right of the view", {1.5, -1, -1, 1, 3, 1, 1, 1}, false},
                                         BoxCase{"below the view", {-1, -3, -1, 1, 1, -1.5, 1, 1}, false},
                                         BoxCase{"inside once divided by w", {1.5, -1, -1, 2, 1.9, 1, 1, 2}, true},
                                         BoxCase{"reaching behind the eye", {1.5, -1, -1, -1, 3, 1, 1, 1}, true},
                                         BoxCase{"empty", {3, 3, 0, 1, 2, 2, 0, 1}, true},
                                         BoxCase{"not a number", {NAN, -1, -1, 1, NAN, 1, 1, 1}, true}));

// Primitives that are counted or captured are all there, whatever their box says.
TEST_F(TessellationTest, ADroppedPatchIsStillCountedAndCaptured) {
  use_domain("quads");
  const Levels levels = {3, 8, 1, 5, 6, 4};
  // Measured before the box is changed, as the reference for the second round. The quad has 17
  // boundary and 15 inner vertices, so 45 triangles.
  const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] { draw_patch(levels); });
  const size_t captured = tessellate(GL_TRIANGLES, levels).size();
  // The same box as "right of the view" above, with which a plain draw leaves the picture clear.
  glPrimitiveBoundingBox(1.5, -1, -1, 1, 3, 1, 1, 1);
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, [&] { draw_patch(levels); }), generated);
  EXPECT_EQ(tessellate(GL_TRIANGLES, levels).size(), captured);
  glPrimitiveBoundingBox(-1, -1, -1, 1, 1, 1, 1, 1);
  // Guards the comparisons above, which would also hold if nothing were generated in either round.
  EXPECT_GT(generated, 0u);
}

// A wide line reaches half its width beyond its box.
TEST_F(TessellationTest, TheBoxOfIsolinesIsWidenedByHalfTheLineWidth) {
  use_domain("isolines");
  glLineWidth(8);  // 4 pixels of the 32 on each side: 0.25 in normalised coordinates.
  // The box starts at 1.2 or 1.3, to the right of the view. Less 0.25 for the line width that is
  // 0.95, still inside the edge at 1, or 1.05, which is outside.
  for (auto [left, drawn] : {std::pair{1.2f, true}, std::pair{1.3f, false}}) {
    glPrimitiveBoundingBox(left, -1, -1, 1, 3, 1, 1, 1);
    const std::vector<uint32_t> drawing = render([] { draw_patch({4, 4, 1, 1, 1, 1}); });
    // Lines leave gaps between them, so a single white pixel is enough to show that they were
    // drawn.
    EXPECT_EQ(std::ranges::count(drawing, kWhite) > 0, drawn) << left;
  }
  glPrimitiveBoundingBox(-1, -1, -1, 1, 1, 1, 1, 1);
  glLineWidth(1);
}

TEST_F(TessellationTest, TheSecondDrawOfACaptureIsWrittenBehindTheFirst) {
  use_domain("isolines");
  glEnable(GL_RASTERIZER_DISCARD);
  // One line of two segments: four points, which serve as the reference for a single draw.
  const std::vector<Point> lines = tessellate(GL_LINES, {1, 2, 1, 1, 1, 1});
  ASSERT_EQ(lines.size(), 4u);
  std::vector<Point> twice = lines;
  twice.insert(twice.end(), lines.begin(), lines.end());
  // Both draws are within one capture, so the second must go on at the position where the first
  // stopped and not start at the beginning of the buffer again.
  EXPECT_EQ(capture<Point>(GL_LINES, kCapacity,
                           [] {
                             draw_patch({1, 2, 1, 1, 1, 1});
                             draw_patch({1, 2, 1, 1, 1, 1});
                           }),
            twice);
}

TEST_F(TessellationTest, AFullCaptureBufferStopsWritingButGenerationIsStillCounted) {
  use_domain("isolines");
  glEnable(GL_RASTERIZER_DISCARD);
  const Levels levels = {1, 4, 1, 1, 1, 1};
  const std::vector<Point> lines = tessellate(GL_LINES, levels);
  ASSERT_EQ(lines.size(), 2u * 4);
  std::vector<Point> captured;
  // Seven points have room for three lines and half of a fourth. Transform feedback writes a
  // primitive whole or not at all, so six points arrive, while the query still counts all four
  // lines.
  const GLuint generated = query(GL_PRIMITIVES_GENERATED,
                                 [&] { captured = capture<Point>(GL_LINES, 2 * 3 + 1, [&] { draw_patch(levels); }); });
  EXPECT_EQ(captured, std::vector<Point>(lines.begin(), lines.begin() + 2 * 3));
  EXPECT_EQ(generated, 4u);
}

// The command is written by a compute job that runs just before, so only the GPU can know how many patches there are.
TEST_F(TessellationTest, AnIndirectDrawReadsTheCountThatTheGpuWroteBeforeIt) {
  // The initial command would draw one patch. That is neither of the counts tested, so a draw that
  // read the buffer before the compute job wrote it would show.
  const GLuint commands = make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{3, 1, 0, 0});
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, commands);
  const Levels levels = {1, 2, 1, 1, 1, 1};
  for (GLuint patches : {0u, 5u}) {
    SCOPED_TRACE(patches);
    // The shader writes the vertex count, three for each patch, and the instance count. The other
    // two words keep their zeros.
    use_program({{GL_COMPUTE_SHADER,
                  "layout(local_size_x = 1) in; layout(std430, binding = 0) buffer Command { uint words[4]; };"
                  "void main() { words[0] = " +
                      std::to_string(3 * patches) + "u; words[1] = 1u; }"}});
    glDispatchCompute(1, 1, 1);
    // Makes the shader's writes visible to the reading of indirect commands. Without it the draw
    // could see the old count.
    glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
    use_domain("isolines");
    glUniform1fv(0, levels.size(), levels.data());
    bind_new_vertex_array();
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands);
    glEnable(GL_RASTERIZER_DISCARD);
    std::vector<Point> captured;
    const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] {
      captured = capture<Point>(GL_LINES, kCapacity, [] { glDrawArraysIndirect(GL_PATCHES, nullptr); });
    });
    // Each patch makes two line segments of two points: nothing for 0 patches, 20 points for 5.
    EXPECT_EQ(captured.size(), 2u * 2 * patches);
    EXPECT_EQ(generated, 2 * patches);
  }
}

TEST_F(TessellationTest, TheLargestPatchesOfAnIndexedDrawKeepEveryControlPoint) {
  constexpr GLint kPatchSize = 32, kPatches = 2, kBase = 100;
  // The control shader reverses the 32 control points and asks for a line of 31 segments, so one
  // of 32 points. Multiplied by 31 and rounded, gl_TessCoord.x gives the number of the point,
  // which picks its control point. Each captured value thus shows which vertex arrived in which
  // place.
  use_program({kNumbering,
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 32) out;
                 flat in int number[];
                 flat out int reversed[];
                 void main() {
                   reversed[gl_InvocationID] = number[gl_PatchVerticesIn - 1 - gl_InvocationID];
                   gl_TessLevelOuter[0] = 1.0;
                   gl_TessLevelOuter[1] = float(gl_PatchVerticesIn - 1);
                 })"},
               {GL_TESS_EVALUATION_SHADER, R"(
                 layout(isolines, point_mode) in;
                 flat in int reversed[];
                 flat out ivec2 value;
                 void main() {
                   int point = int(round(gl_TessCoord.x * float(gl_PatchVerticesIn - 1)));
                   value = ivec2(reversed[point], point);
                 })"},
               kWhiteFragmentShader},
              {"value"});
  std::vector<GLushort> indices(kPatchSize * kPatches);
  std::iota(indices.begin(), indices.end(), 0);
  // The indices run from 63 down to 0, so they differ from the order of the vertices, and a draw
  // that ignored the index buffer would give other numbers.
  std::ranges::reverse(indices);
  // The element buffer binding belongs to the vertex array, so the array must be bound first.
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  glPatchParameteri(GL_PATCH_VERTICES, kPatchSize);
  glEnable(GL_RASTERIZER_DISCARD);
  std::vector<std::array<GLint, 2>> values = capture<std::array<GLint, 2>>(GL_POINTS, kCapacity, [&] {
    glDrawElementsBaseVertex(GL_PATCHES, indices.size(), GL_UNSIGNED_SHORT, nullptr, kBase);
  });
  ASSERT_EQ(values.size(), indices.size());
  for (GLint patch = 0; patch < kPatches; ++patch) {
    const auto first = values.begin() + patch * kPatchSize;
    // Points within a patch may come in any order, so they are sorted by their number. The patches
    // themselves are not reordered.
    std::sort(first, first + kPatchSize, [](const auto& a, const auto& b) { return a[1] < b[1]; });
    for (GLint point = 0; point < kPatchSize; ++point) {
      // gl_VertexID includes the base vertex. Point 0 of patch 0 is control point 31 before the
      // reversal, with index 63 - 31 = 32, so 132 is expected.
      EXPECT_EQ(first[point][0], kBase + indices[patch * kPatchSize + kPatchSize - 1 - point]) << patch << " " << point;
    }
  }
}

// Patches do not restart (GL_PRIMITIVE_RESTART_FOR_PATCHES_SUPPORTED is false): with the fixed restart index enabled,
// the largest index of the type is still a control point.
TEST_F(TessellationTest, APatchListTakesTheRestartIndexAsAControlPoint) {
  // The control points pass through unchanged, and a line of two segments has three points, at x =
  // 0, 0.5 and 1. Doubled and rounded, these pick control points 0, 1 and 2, so each index shows
  // up once in the capture.
  use_program({kNumbering,
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 3) out;
                 flat in int number[];
                 flat out int kept[];
                 void main() {
                   kept[gl_InvocationID] = number[gl_InvocationID];
                   gl_TessLevelOuter[0] = 1.0;
                   gl_TessLevelOuter[1] = 2.0;
                 })"},
               {GL_TESS_EVALUATION_SHADER, R"(
                 layout(isolines, point_mode) in;
                 flat in int kept[];
                 flat out int number;
                 void main() { number = kept[int(round(gl_TessCoord.x * 2.0))]; })"},
               kWhiteFragmentShader},
              {"number"});
  bind_new_vertex_array();
  glPatchParameteri(GL_PATCH_VERTICES, 3);
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  glEnable(GL_RASTERIZER_DISCARD);
  EXPECT_FALSE(limit(GL_PRIMITIVE_RESTART_FOR_PATCHES_SUPPORTED));
  for (GLint largest : {UINT8_MAX, UINT16_MAX}) {
    // If the third index restarted the list, 1 and 2 would be left as an incomplete patch and only
    // 3, 4 and 5 would be captured.
    const std::vector<GLint> points = {1, 2, largest, 3, 4, 5};
    if (largest == UINT8_MAX)
      make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLubyte>(points.begin(), points.end()));
    else
      make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLushort>(points.begin(), points.end()));
    // The type must match the buffer above, because the fixed restart index is the largest value
    // of that type: 255 or 65535.
    const GLenum type = largest == UINT8_MAX ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
    std::vector<GLint> captured =
        capture<GLint>(GL_POINTS, kCapacity, [&] { glDrawElements(GL_PATCHES, points.size(), type, nullptr); });
    // The order within a patch is open. After sorting, the large index comes last.
    std::ranges::sort(captured);
    EXPECT_THAT(captured, testing::ElementsAre(1, 2, 3, 4, 5, largest)) << largest;
  }
}

// Patch p makes 2 + p % 3 points, and the points of all patches follow each other in patch order: past the blocks of 64
// patches and the groups of 4,096 in which their counts are added up.
class PatchOrderTest : public GlTest, public testing::WithParamInterface<std::tuple<GLuint, bool>> {};

TEST_P(PatchOrderTest, ThePointsOfEachPatchFollowThoseOfThePatchBefore) {
  const auto [patches, indirect] = GetParam();
  // The number of points changes from patch to patch, so the place of a patch in the output
  // depends on the sum of the counts before it. An error in that sum would shift or overwrite
  // points.
  use_program({kNumbering,
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 1) out;
                 void main() {
                   gl_TessLevelOuter[0] = 1.0;
                   gl_TessLevelOuter[1] = float(1 + gl_PrimitiveID % 3);
                 })"},
               {GL_TESS_EVALUATION_SHADER, R"(
                 layout(isolines, point_mode) in;
                 flat out ivec2 value;
                 void main() { value = ivec2(gl_PrimitiveID, round(gl_TessCoord.x * float(1 + gl_PrimitiveID % 3))); })"},
               kWhiteFragmentShader},
              {"value"});
  std::vector<std::array<GLint, 2>> expected;
  for (GLint patch = 0; patch < GLint(patches); ++patch) {
    for (GLint point = 0; point < 2 + patch % 3; ++point) expected.push_back({patch, point});
  }
  glPatchParameteri(GL_PATCH_VERTICES, 1);
  bind_new_vertex_array();
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{patches, 1, 0, 0});
  glEnable(GL_RASTERIZER_DISCARD);
  // The 16 spare elements let a few surplus points be captured, so that the size check below can
  // find them.
  std::vector<std::array<GLint, 2>> values = capture<std::array<GLint, 2>>(GL_POINTS, expected.size() + 16, [&] {
    indirect ? glDrawArraysIndirect(GL_PATCHES, nullptr) : glDrawArrays(GL_PATCHES, 0, patches);
  });
  glDisable(GL_RASTERIZER_DISCARD);
  ASSERT_EQ(values.size(), expected.size());
  // Sorts each run of points with the same patch number and leaves the runs where they are.
  // Patches in the wrong order, or one split in two, therefore still differ from the expected
  // list.
  for (auto first = values.begin(); first != values.end();) {
    auto last = std::find_if(first, values.end(), [&](const auto& v) { return v[0] != (*first)[0]; });
    std::sort(first, last);
    first = last;
  }
  EXPECT_EQ(values, expected);
}

// The counts lie at the ends of a block and of a group and one past them; 8300 goes beyond two
// groups of 4,096 into a third.
INSTANTIATE_TEST_SUITE_P(Counts, PatchOrderTest,
                         testing::Combine(testing::Values(64u, 65u, 4096u, 4097u, 8300u), testing::Bool()));

TEST_F(TessellationTest, ManyPatchesOfAnIndirectDrawReachAGeometryShaderInOrder) {
  constexpr GLuint kPatches = 65, kInstances = 2;
  // The control shader swaps the two numbers of a patch. Its barrier() makes both outputs ready
  // before either invocation reads them for the sum. The evaluation shader takes the swapped
  // number away from the sum and so gets the original one back, which exercises per-vertex and
  // per-patch outputs together. Levels of 0 and 1 discard the even patches and make one line of
  // each odd one.
  use_program({kNumbering,
               kWhiteFragmentShader,
               {GL_TESS_CONTROL_SHADER, R"(
                 layout(vertices = 2) out;
                 flat in int number[];
                 flat out int swapped[];
                 patch out int sum;
                 void main() {
                   swapped[gl_InvocationID] = number[1 - gl_InvocationID];
                   barrier();
                   sum = swapped[0] + swapped[1];
                   gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = float(gl_PrimitiveID % 2);
                 })"},
               {GL_TESS_EVALUATION_SHADER, R"(
                 layout(isolines) in;
                 flat in int swapped[];
                 patch in int sum;
                 flat out ivec2 value;
                 void main() { value = ivec2(sum - swapped[int(gl_TessCoord.x)], gl_PrimitiveID); })"},
               {GL_GEOMETRY_SHADER, R"(
                 layout(lines) in;
                 layout(points, max_vertices = 1) out;
                 flat in ivec2 value[];
                 flat out ivec4 line;
                 void main() { line = ivec4(value[0].x, value[1], gl_PrimitiveIDIn); EmitVertex(); })"}},
              {"line"});
  // The even patches make nothing, and the geometry shader numbers only the lines that it gets.
  std::vector<std::array<GLuint, 4>> expected;
  // A row holds the two vertex numbers, the patch and the running number of the line. Patch 3 of
  // instance 1 gives {1006, 1007, 3, 1}: patch numbers and line numbers both start again with the
  // instance.
  for (GLuint instance = 0; instance < kInstances; ++instance) {
    for (GLuint patch = 1; patch < kPatches; patch += 2)
      expected.push_back({1000 * instance + 2 * patch, 1000 * instance + 2 * patch + 1, patch, patch / 2});
  }
  bind_new_vertex_array();
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{2 * kPatches, kInstances, 0, 0});
  glPatchParameteri(GL_PATCH_VERTICES, 2);
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((capture<std::array<GLuint, 4>>(GL_POINTS, kCapacity, [] { glDrawArraysIndirect(GL_PATCHES, nullptr); })),
            expected);
}

// 4,000 patches at the highest levels, captured into `buffer`, make more than the geometry heap holds.
void capture_beyond_the_heap(GLuint buffer) {
  // A quad at these levels has 8192 triangles, so the draw asks for 32,768,000.
  const Levels highest = {64, 64, 64, 64, 64, 64};
  glEnable(GL_RASTERIZER_DISCARD);
  use_domain("quads");
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_TRIANGLES);
  glUniform1fv(0, highest.size(), highest.data());
  // Three vertices are one patch, so it is the instances that make 4000 of them. Rasterizer
  // discard stays enabled after the function returns.
  glDrawArraysInstanced(GL_PATCHES, 0, 3, 4000);
  glEndTransformFeedback();
}

// The draw fails as a whole, the error reaches the application, and what was uploaded before it stays, as does the next
// draw's work.
TEST_F(TessellationTest, ADrawThatOutgrowsTheGeometryHeapFailsAloneWithOutOfMemory) {
  const Levels small = {1, 2, 1, 1, 1, 1};
  std::vector<Point> contents(kCapacity);
  // Every element is different, and nearly all lie outside the domain's 0 to 1, so captured points
  // written over them would be noticed.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = {float(i), -float(i)};
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes ? "with glFinish" : "without glFinish");
    const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, contents);
    capture_beyond_the_heap(buffer);
    if (finishes) glFinish();
    // Without glFinish this read is what waits for the draw. The buffer must hold the uploaded
    // values in both rounds, not a part of the capture.
    EXPECT_EQ(read_buffer<Point>(GL_TRANSFORM_FEEDBACK_BUFFER, kCapacity), contents);
    EXPECT_EQ(glGetError(), GLenum{GL_OUT_OF_MEMORY});
    // glGetError clears the error it returns, so a second one here would mean that the draw was
    // reported twice.
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    glDeleteBuffers(1, &buffer);
    use_domain("isolines");
    // One line of two segments, as usual, shows that later draws can tessellate again.
    EXPECT_EQ(tessellate(GL_LINES, small).size(), 4u);
  }
}

// Once the application has read the error of the overflowing draw, the rest of the pass, which did not need the heap,
// ends without another; and flushes that find nothing new, which give the last pass's completion again, report it once.
TEST_F(TessellationTest, TheErrorOfADrawThatOutgrewTheGeometryHeapComesOnce) {
  for (bool pass_ends : {false, true}) {
    SCOPED_TRACE(pass_ends ? "after glFinish" : "in the open pass");
    const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<Point>(kCapacity));
    capture_beyond_the_heap(buffer);
    if (pass_ends) glFinish();
    // Mapping the capture waits for the draw's jobs, and leaves an open pass open.
    read_buffer<Point>(GL_TRANSFORM_FEEDBACK_BUFFER, 1);
    EXPECT_EQ(glGetError(), GLenum{GL_OUT_OF_MEMORY});
    glDeleteBuffers(1, &buffer);
    // capture_beyond_the_heap left discard on, and the draw below must reach the pixels.
    glDisable(GL_RASTERIZER_DISCARD);
    if (!pass_ends) {
      // Adds work without tessellation to the pass that holds the failed draw. The pixel checked
      // at the end shows that this work was still done.
      use_program({kCoveringVertexShader, kWhiteFragmentShader});
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // The first glFinish may have the rest of the pass to complete; the second has nothing new to
    // submit. Neither may raise the error again.
    for (int again = 0; again < 2; ++again) {
      glFinish();
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << again;
    }
    if (!pass_ends) {
      EXPECT_EQ(pixel(1, 1), kWhite);
    }
  }
}

}  // namespace
}  // namespace quor::test
