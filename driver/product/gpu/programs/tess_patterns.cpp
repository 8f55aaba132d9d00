/*
 * Computes the strip and count tables that the GPU reads. A Walker moves along an inner and an
 * outer row of vertices and emits one triangle for each step. The pattern functions choose the
 * order of the steps, the encoder joins the triangles into strips, and store() writes the result
 * in both windings. build() must clear the counts before all this, since store() skips empty
 * patterns.
 */
#include "gpu/programs/tess_patterns.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace quor::tess_patterns {
namespace {

using Strip = std::vector<uint8_t>;
using Triangles = std::vector<Triangle>;

// The order in which the segments of half an edge appear as its level rises, by their position from the corner.
constexpr uint8_t kSegmentOrder[] = {0, 32, 16, 8,  17, 4,  18, 9,  19, 2,  20, 10, 21, 5,  22, 11, 23,
                                     1, 24, 12, 25, 6,  26, 13, 27, 3,  28, 14, 29, 7,  30, 15, 31};

Triangle rotated(Triangle triangle, unsigned by) {
  std::ranges::rotate(triangle, triangle.begin() + by);
  return triangle;
}

// Appends the vertex that makes the triangle the strip's next, if there is one.
bool extend(Strip& strip, Triangle triangle) {
  // Neighbours in a strip run along their shared edge in opposite directions, so the edge to look
  // for depends on the parity of the length: after a, b, c the next triangle must contain c then
  // b, after a, b, c, d it must contain c then d.
  const size_t odd = strip.size() % 2;
  const uint8_t first = strip[strip.size() - 2 + odd], second = strip[strip.size() - 1 - odd];
  for (size_t i = 0; i < triangle.size(); ++i) {
    if (triangle[i] != first || triangle[(i + 1) % triangle.size()] != second) continue;
    strip.push_back(triangle[(i + 2) % triangle.size()]);
    return true;
  }
  return false;
}

// The longest strip of at most `limit` triangles that the list begins with.
Strip leading_strip(std::span<const Triangle> triangles, size_t limit = SIZE_MAX) {
  limit = std::min(limit, triangles.size());
  // The starting vertex of the first triangle decides which edge the second can join, so rotations
  // are tried until one joins. The list must not be empty. With a limit of 1 the triangle comes
  // back unrotated.
  for (unsigned rotation = 0; rotation < triangles[0].size(); ++rotation) {
    Triangle first = rotated(triangles[0], rotation);
    Strip strip(first.begin(), first.end());
    for (size_t next = 1; next < limit && extend(strip, triangles[next]);) ++next;
    if (strip.size() > first.size()) return strip;
  }
  return Strip(triangles[0].begin(), triangles[0].end());
}

size_t triangle_count(const Strip& strip) { return strip.size() - 2; }

// Walks along both rows.
struct Walker {
  // With levels up to 64, inner stays below kOuter and outer reaches at most 192, so no vertex can
  // be mistaken for kStripEnd.
  uint8_t inner = 0, outer = kOuter;
  Triangles triangles;

  void add(unsigned a, unsigned b, unsigned c) {
    triangles.push_back({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)});
  }
  void step_inner() { add(inner, outer, inner + 1), ++inner; }
  void step_outer() { add(outer, outer + 1, inner), ++outer; }
  void step_outer_from_inner() { add(inner, outer, outer + 1), ++outer; }
  void step_inner_from_outer() { add(outer, inner + 1, inner), ++inner; }
};

Triangles gles_tess_rows_pattern(unsigned vertices, bool with_ends, Diagonals diagonals) {
  Walker walker;
  if (with_ends) walker.step_outer();
  const bool flips_middle = diagonals == Diagonals::MiddleFlipped;
  // A single vertex gives no quad, except with MiddleFlipped, which still gives one.
  for (unsigned quad = 0; quad < std::max<unsigned>(vertices - 1, flips_middle); ++quad) {
    // For 4 vertices, MiddleFlipped turns the diagonal of quad 1 among quads 0 to 2, while
    // Mirrored turns those of quads 0 and 1.
    if (flips_middle ? quad + 1 == std::max(vertices / 2, 1u)
                     : diagonals == Diagonals::Mirrored && quad < vertices / 2) {
      walker.step_inner_from_outer();
      walker.step_outer();
    } else {
      flips_middle ? walker.step_outer() : walker.step_outer_from_inner();
      walker.step_inner();
    }
  }
  if (with_ends) walker.step_outer();
  return walker.triangles;
}

// Both halves of the edge mirror each other, around the middle segments of the rows that have one.
Triangles gles_tess_stitch_pattern(unsigned inner, unsigned outer) {
  Walker walker;
  // The first entry is the corner segment, which only the outer row has, so it is stepped outside
  // the loops.
  const std::span later_segments = std::span(kSegmentOrder).subspan(1);
  if (outer > 1) walker.step_outer();
  // A segment exists when its rank is below half the level. For an inner level of 8 the ranks 2, 1
  // and 3 pass in walking order: three steps here and three on the way back, which are the 8 - 2
  // segments of the inner row.
  for (uint8_t order : later_segments) {
    if (order < inner / 2) walker.step_inner();
    if (order < outer / 2) walker.step_outer();
  }
  if (inner % 2) walker.step_inner();
  if (outer % 2) walker.step_outer_from_inner();
  for (auto order = later_segments.rbegin(); order != later_segments.rend(); ++order) {
    if (*order < outer / 2) walker.step_outer();
    if (*order < inner / 2) walker.step_inner();
  }
  if (outer > 1) walker.step_outer();
  return walker.triangles;
}

// The strips must not be empty, or the length would wrap, and must fit the 252 bytes of a slot,
// because the copy has no bound of its own.
void store_strips(const Tables& tables, unsigned index, const Strip& strips, size_t triangles) {
  std::ranges::copy(strips, tables.strips.slots[index].strips.begin());
  tables.strips.slots[index].length_minus_1 = tables.counts.lengths_minus_1[index] = strips.size() - 1;
  tables.counts.triangle_counts[index] = triangles;
}

// The second variant takes the triangles as built. Swapping two vertices of each in the local copy
// then reverses the winding for the first variant.
void store(const Tables& tables, unsigned index, Triangles triangles) {
  if (triangles.empty()) return;
  store_strips(tables, kVariantSize + index, gles_tess_strip_encode(triangles), triangles.size());
  for (Triangle& triangle : triangles) std::swap(triangle[1], triangle[2]);
  store_strips(tables, index, gles_tess_strip_encode(triangles), triangles.size());
}

// Inner vertex 0 becomes 127 and 1 becomes 126, while outer vertices keep their numbers.
Triangles with_inner_reversed(Triangles triangles) {
  for (Triangle& triangle : triangles) {
    for (uint8_t& vertex : triangle) vertex = vertex < kOuter ? kOuter - 1 - vertex : vertex;
  }
  return triangles;
}

void store_rows(const Tables& tables, Diagonals diagonals) {
  for (unsigned vertices = 1; vertices < kMaxLevel; ++vertices) {
    const Triangles plain = gles_tess_rows_pattern(vertices, false, diagonals);
    store(tables, rows_index(kRows, diagonals, vertices), plain);
    store(tables, rows_index(kReversedRows, diagonals, vertices), with_inner_reversed(plain));
    store(tables, rows_index(kRowsWithEnds, diagonals, vertices), gles_tess_rows_pattern(vertices, true, diagonals));
  }
}

void store_fixed_patterns(const Tables& tables) {
  store_strips(tables, kQuad, {0, 3, 1, 2, kStripEnd}, 2);
  store_strips(tables, kVariantSize + kQuad, {0, 1, 3, 2, kStripEnd}, 2);
  store(tables, kTriangle, {{0, 1, 2}});
  for (unsigned vertices = 0; kRuns + vertices < kQuad; ++vertices) {
    Strip run(vertices + 1, kStripEnd);
    std::iota(run.begin(), run.end() - 1, 0);
    // A run has no triangles and so no winding, which is why both variants hold the same bytes: 0,
    // 1, 2, 255 for three vertices.
    for (unsigned variant : {0u, kVariantSize}) store_strips(tables, variant + kRuns + vertices, run, 0);
  }
}

}  // namespace

std::vector<uint8_t> gles_tess_strip_encode(std::span<const Triangle> triangles) {
  // A triangle stays alone when that lets a strip of this many begin behind it.
  constexpr size_t kWorthWaitingFor = 3;
  std::vector<uint8_t> strips;
  while (!triangles.empty()) {
    // In the stitch of levels 4 and 4 the first two triangles could join, but three triangles join
    // behind each of them, so each becomes a strip of its own and the last four form one.
    bool waits = triangles.size() > kWorthWaitingFor &&
                 triangle_count(leading_strip(triangles.subspan(1), kWorthWaitingFor)) == kWorthWaitingFor;
    Strip strip = leading_strip(triangles, waits ? 1 : SIZE_MAX);
    strips.insert(strips.end(), strip.begin(), strip.end());
    strips.push_back(kStripEnd);
    triangles = triangles.subspan(triangle_count(strip));
  }
  return strips;
}

void build(const Tables& tables) {
  // Only the counts are cleared. A slot of the strip table that gets no pattern keeps what it
  // held.
  tables.counts.lengths_minus_1.fill(0);
  tables.counts.triangle_counts.fill(0);
  for (Diagonals diagonals : {Diagonals::Parallel, Diagonals::MiddleFlipped, Diagonals::Mirrored})
    store_rows(tables, diagonals);
  for (unsigned inner = 1; inner <= kMaxLevel; ++inner) {
    for (unsigned outer = 1; outer <= kMaxLevel; ++outer)
      store(tables, stitch_index(inner, outer), gles_tess_stitch_pattern(inner, outer));
  }
  store_fixed_patterns(tables);
}

}  // namespace quor::tess_patterns
