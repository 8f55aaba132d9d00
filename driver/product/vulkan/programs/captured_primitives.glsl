// The primitives of a draw that its capture takes, in the order in which it writes them: those of each instance in
// turn, each as its topology makes it of the draw's vertex stream (its indices, or its vertices when it has none),
// runs of it ending at restart indices, each corner of a primitive with adjacency its own vertex and not a neighbour.
// The includer declares the draw's record as `draws` (the record at word 0), capture_prepare_arguments as `arguments`,
// the `Words` reference, NONE, addresses.glsl, uniform_words.glsl and draw_records.glsl.

uint fieldAt(Words words, ivec2 field) { return bitfieldExtract(words.w[field.x / 32], field.x % 32, field.y); }

// Whether the group's program drew the draw: it makes the vertex job of a draw that it does not draw empty.
bool isDrawn() {
  uvec2 vertexJob = recordAddress(0u, RECORD_VERTEX_JOB);
  return !isNull(vertexJob) && fieldAt(Words(vertexJob), JOB_TYPE) != JOB_TYPE_EMPTY;
}

Draw draw;
uint topology, restart, indexSize;

// Reads what the functions below take of the draw. Of a draw through a geometry stage, the stream is the list of the
// stage's emitted vertices that its tiler job draws: 32-bit indices of the last link's elements, restarts between
// the strips of the topology's primitive, of one instance.
void readStream() {
  draw = readDraw(0u);
  topology = argument(PREPARE_TOPOLOGY);
  restart = draws[RECORD_RESTART_INDEX];
  indexSize = draws[RECORD_INDEX_SIZE];
  if (argument(PREPARE_GEOMETRY_STREAM) == 0u) return;
  Words tiler = Words(recordAddress(0u, RECORD_TILER_JOB));
  Words primitive = Words(advance(recordAddress(0u, RECORD_TILER_JOB), TILER_PRIMITIVE * 4u));
  uint listed = uint(PRIMITIVE_INDICES.x / 32);
  draw.indexed = draw.inBuffer = true;
  draw.instances = 1u;
  draw.count = fieldAt(tiler, JOB_TYPE) == JOB_TYPE_EMPTY ? 0u : fieldAt(primitive, PRIMITIVE_COUNT_MINUS_1) + 1u;
  draw.indices = uvec2(primitive.w[listed], primitive.w[listed + 1u]);
  restart = NONE;
  indexSize = 4u;
}

// The vertex at `position` of the stream, as an index, or as the number of a vertex from the draw's first.
uint streamIndex(uint position) {
  if (!draw.indexed) return position;
  return indexAt(draw.indices, position, indexSize);
}

bool isRestart(uint position) {
  if (!draw.indexed || restart == 0u) return false;
  return streamIndex(position) == restart;
}

#include "primitive_order.glsl"

// Of a draw read by readStream, the primitives of one instance.
uint streamPrimitives() {
  readStream();
  if (!draw.inBuffer) return 0u;
  uint total = 0u;
  for (uint start = 0u; start < draw.count;) {
    uint stop = runEnd(start, draw.count);
    total += primitivesOf(stop - start);
    start = stop + 1u;
  }
  return total;
}

// The corner of the topology's primitive that is captured corner `corner`: a primitive with adjacency has its
// neighbours between its own vertices.
uint capturedCorner(uint corner) {
  switch (topology) {
    case TOPOLOGY_LINES_ADJACENCY:
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return corner + 1u;
    case TOPOLOGY_TRIANGLES_ADJACENCY:
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return 2u * corner;
    default: return corner;
  }
}
