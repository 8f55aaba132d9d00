// The corners and the primitives of a stream of vertices by the draw's primitive class (TOPOLOGY_*), for the programs
// that read a draw's stream or a geometry stage's input. It needs the definitions alone.
#ifndef TOPOLOGY_COUNTS_GLSL
#define TOPOLOGY_COUNTS_GLSL

// The vertices of each primitive of the class.
uint cornersOfClass(uint topology) {
  switch (topology) {
    case TOPOLOGY_POINTS: return 1u;
    case TOPOLOGY_LINES:
    case TOPOLOGY_LINE_STRIP: return 2u;
    case TOPOLOGY_LINES_ADJACENCY:
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return 4u;
    case TOPOLOGY_TRIANGLES_ADJACENCY:
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return 6u;
    default: return 3u;
  }
}

// The primitives of a run of `count` vertices of the class without restarts.
uint primitivesOfClass(uint topology, uint count) {
  switch (topology) {
    case TOPOLOGY_LINE_STRIP: return count >= 2u ? count - 1u : 0u;
    case TOPOLOGY_TRIANGLE_STRIP:
    case TOPOLOGY_TRIANGLE_FAN: return count >= 3u ? count - 2u : 0u;
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return count >= 4u ? count - 3u : 0u;
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return count >= 6u ? (count - 4u) / 2u : 0u;
    default: return count / cornersOfClass(topology);
  }
}

#endif
