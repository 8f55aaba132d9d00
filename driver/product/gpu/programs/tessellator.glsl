// The tessellator that both APIs run: subdivides one patch of the domain from its levels. The outer edges form ring
// 0, counter-clockwise from (0, 0). Inside it a triangle has further rings and a quad has a grid. The strips between
// two rows of vertices come from the tables of tess_patterns.h.
//
// The includer declares, before this file: `domain` (one of DOMAIN_*), `partitioning` (PARTITIONING_*) and
// `outputPrimitive` (OUTPUT_*), `bool pointMode()`, and `uint nextVertex, nextIndex` with `bool writes`: the next
// vertex and the next index, which are only counted while `writes` is false. It defines these, before or after:

// The triangles of a pattern, and the byte at `position` of the strip memory.
uint patternTriangles(uint pattern);
uint patternCode(uint position);
// Adds the next index, and places a vertex at its coordinates in the domain; both only count while !writes.
void addIndex(uint vertex);
void writeVertex(uint vertex, vec2 coordinates);

// ---- Edges

// The evaluation shader gets its coordinates as multiples of 1 / GRID.
const float GRID = 32768.0;
// Levels are raised to this much above the last one with fewer segments, so that no two points coincide.
const float JUST_ABOVE = 1.0 + 8.0 / GRID;

// All segments are 1 / level long, but for the two next to the middle, which share the rest.
struct Edge {
  float level;
  int segments;
};

Edge divideEdge(float level, uint rule) {
  float least = rule == PARTITIONING_EVEN ? 2.0 : 1.0;
  float most = float(MAX_LEVEL) - (rule == PARTITIONING_ODD ? 1.0 : 0.0);
  level = level > least ? min(level, most) : least;
  int segments = int(ceil(level));
  if (rule == PARTITIONING_EQUAL) return Edge(float(segments), segments);
  segments = rule == PARTITIONING_ODD ? segments | 1 : segments + segments % 2;
  return Edge(max(level, float(segments - 2) * JUST_ABOVE), segments);
}

// An inner level of 1 counts as a little more.
Edge divideInnerEdge(float level) { return divideEdge(level > JUST_ABOVE ? level : JUST_ABOVE, partitioning); }

// A point and its mirror image add up to exactly 1, so that neighbouring patches agree on them.
float pointOn(Edge edge, int point) {
  int fromEnd = min(point, edge.segments - point);
  float x = fromEnd < edge.segments / 2 ? float(fromEnd) / edge.level : 0.5 - 0.5 * float(edge.segments % 2) / edge.level;
  x = fromEnd == 0 ? 0.0 : round(x * GRID) / GRID;
  return fromEnd == point ? x : 1.0 - x;
}

// Vertex i is first + i * step, but for the last, which may be where a ring began.
struct Row {
  int first, step, segments, last;
};

Row straightRow(int first, int step, int segments) { return Row(first, step, segments, first + step * segments); }

uint vertexOf(Row row, int i) { return uint(i == row.segments ? row.last : row.first + i * row.step); }

void addPattern(uint pattern, Row inner, Row outer) {
  if (pointMode()) return;
  // The first half of the patterns winds clockwise.
  pattern += outputPrimitive == OUTPUT_CLOCKWISE ? 0u : PATTERN_VARIANT_SIZE;
  uint end = nextIndex + 3u * patternTriangles(pattern);
  uint position = pattern * PATTERN_SLOT_SIZE + WORD_SIZE, inStrip = 0u;
  uvec2 previous = uvec2(0u);
  for (; writes && nextIndex < end; ++position) {
    uint code = patternCode(position);
    inStrip = code == PATTERN_END ? 0u : inStrip + 1u;
    uint vertex = code < PATTERN_OUTER ? vertexOf(inner, int(code)) : vertexOf(outer, int(code - PATTERN_OUTER));
    if (inStrip >= 3u) {
      uvec2 edge = inStrip % 2u == 1u ? previous : previous.yx;
      addIndex(edge.x);
      addIndex(edge.y);
      addIndex(vertex);
    }
    previous = uvec2(previous.y, vertex);
  }
  nextIndex = end;
}

// The inner row runs along a ring whose edge would have two segments more.
uint stitchPattern(Row inner, Row outer) {
  uint n = uint(inner.segments + 2), m = uint(outer.segments);
  return PATTERN_STITCH + ((m - 1u) / 2u * uint(MAX_LEVEL) / 2u + (n - 1u) / 2u) * 4u + m % 2u * 2u + n % 2u;
}

// ---- Domains

vec2 onTriangleSide(int side, float along, float inset) {
  float rest = 1.0 - along - inset;
  return side == 0 ? vec2(along, inset) : side == 1 ? vec2(rest, along) : vec2(inset, rest);
}

vec2 onQuadSide(int side, float along) {
  vec2 point = side % 2 == 0 ? vec2(along, 0.0) : vec2(1.0, along);
  return side < 2 ? point : 1.0 - point;
}

int sideCount() { return domain == DOMAIN_QUADS ? 4 : 3; }

Edge outerEdge(vec4 outer, int side) { return divideEdge(outer[side + 1 == sideCount() ? 0 : side + 1], partitioning); }

// Gives the segments of each side.
ivec4 addOuterRing(vec4 outer) {
  ivec4 segments = ivec4(0);
  for (int side = 0; side < sideCount(); ++side) {
    Edge edge = outerEdge(outer, side);
    for (int i = 0; writes && i < edge.segments; ++i) {
      float along = pointOn(edge, i);
      writeVertex(nextVertex + uint(i), domain == DOMAIN_QUADS ? onQuadSide(side, along) : onTriangleSide(side, along, 0.0));
    }
    nextVertex += uint(edge.segments);
    segments[side] = edge.segments;
  }
  return segments;
}

Row ringSide(int ring, ivec4 segments, int side) {
  int first = ring + (side > 0 ? segments.x : 0) + (side > 1 ? segments.y : 0) + (side > 2 ? segments.z : 0);
  return Row(first, 1, segments[side], side + 1 == sideCount() ? ring : first + segments[side]);
}

void addInnerRing(Edge edge, int depth) {
  int segments = edge.segments - 2 * depth;
  float inset = pointOn(edge, depth) * (2.0 / 3.0);
  if (writes && segments == 0) writeVertex(nextVertex, vec2(1.0 / 3.0));
  for (int i = 0; writes && i < 3 * segments; ++i)
    writeVertex(nextVertex + uint(i), onTriangleSide(i / segments, pointOn(edge, depth + i % segments) - 0.5 * inset, inset));
  nextVertex += uint(max(3 * segments, 1));
}

// Both fill the outer ring that begins at vertex `ring`.

void fillTriangle(int ring, ivec4 segments, Edge edge) {
  for (int depth = 1; 2 * depth <= edge.segments; ++depth) {
    int innerRing = int(nextVertex);
    ivec4 innerSegments = ivec4(edge.segments - 2 * depth);
    addInnerRing(edge, depth);
    for (int side = 0; side < 3; ++side) {
      Row inner = ringSide(innerRing, innerSegments, side), outer = ringSide(ring, segments, side);
      addPattern(depth == 1 ? stitchPattern(inner, outer) : PATTERN_RING + uint(inner.segments + 1), inner, outer);
    }
    ring = innerRing;
    segments = innerSegments;
  }
  Row corners = straightRow(ring, 1, 2);
  if (edge.segments % 2 == 1) addPattern(PATTERN_TRIANGLE, corners, corners);
}

void fillQuad(int ring, ivec4 segments, Edge alongU, Edge alongV) {
  int grid = int(nextVertex), columns = alongU.segments - 1, rows = alongV.segments - 1;
  for (int i = 0; writes && i < columns * rows; ++i)
    writeVertex(nextVertex + uint(i), vec2(pointOn(alongU, i % columns + 1), pointOn(alongV, i / columns + 1)));
  nextVertex += uint(columns * rows);

  int corner = grid;
  for (int strip = 0; strip < 4 + rows - 1; ++strip) {
    Row inner, outer;
    if (strip < 4) {
      int step = (strip % 2 == 0 ? 1 : columns) * (strip < 2 ? 1 : -1);
      inner = straightRow(corner, step, (strip % 2 == 0 ? columns : rows) - 1);
      outer = ringSide(ring, segments, strip);
      corner = inner.last;
    } else {
      outer = straightRow(grid + (strip - 4) * columns, 1, columns - 1);
      inner = straightRow(outer.first + columns, 1, columns - 1);
    }
    addPattern(strip < 4 ? stitchPattern(inner, outer) : PATTERN_ROWS + uint(columns), inner, outer);
  }
}

void addIsolines(vec4 outer) {
  Edge across = divideEdge(outer.x, PARTITIONING_EQUAL), along = divideEdge(outer.y, partitioning);
  int points = along.segments + 1;
  uint end = nextIndex + uint(2 * across.segments * along.segments);
  for (int i = 0; writes && i < across.segments * points; ++i) {
    uint vertex = nextVertex + uint(i);
    writeVertex(vertex, vec2(pointOn(along, i % points), pointOn(across, i / points)));
    if (pointMode() || i % points == 0) continue;
    addIndex(vertex - 1u);
    addIndex(vertex);
  }
  nextVertex += uint(across.segments * points);
  nextIndex = end;
}

// ---- The primitive bounding box

// What lies outside its box may or may not be drawn, so a patch whose box misses the view volume is dropped. A box
// that reaches behind the eye, is empty or holds a NaN keeps its patch. Lines reach `lineReach` further, in the
// units of the view volume, which is 2 across.
bool boxMissesView(vec4 low, vec4 high, vec2 lineReach) {
  if (!(low.w > 0.0 && high.w > 0.0)) return false;
  vec2 lowest = low.xy / low.w, highest = high.xy / high.w;
  if (!all(lessThanEqual(lowest, highest))) return false;
  vec2 reach = vec2(1.0) + (domain == DOMAIN_ISOLINES ? lineReach : vec2(0.0));
  return any(greaterThan(lowest, reach)) || any(lessThan(highest, -reach));
}

// ---- Patches

// Subdivides a patch of these levels: outer in the order of the sides, inner for triangles in x. A patch with an outer
// level that is not above 0 (NaN included) is dropped. The indices of points are not counted: they are the vertices.
void tessellateLevels(vec4 outer, vec2 inner) {
  if (domain != DOMAIN_QUADS) outer.w = inner.y = 1.0;
  if (domain == DOMAIN_ISOLINES) outer.z = 1.0;
  if (!all(greaterThan(outer, vec4(0.0)))) return;
  if (domain == DOMAIN_ISOLINES) {
    addIsolines(outer);
    return;
  }

  int ring = int(nextVertex);
  ivec4 segments = addOuterRing(outer);
  Row corners = straightRow(ring, 1, sideCount() - 1);
  if (int(nextVertex) - ring == sideCount() && !any(greaterThan(inner, vec2(1.0)))) {
    addPattern(domain == DOMAIN_QUADS ? PATTERN_QUAD : PATTERN_TRIANGLE, corners, corners);
  } else if (domain == DOMAIN_QUADS) {
    fillQuad(ring, segments, divideInnerEdge(inner.x), divideInnerEdge(inner.y));
  } else {
    fillTriangle(ring, segments, divideInnerEdge(inner.x));
  }
}
