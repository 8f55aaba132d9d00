// The primitives of a draw's vertex stream by its topology: how many a run of vertices between restarts makes, and
// where in the run each corner of each primitive lies. The includer declares `uint topology` and
// `bool isRestart(uint position)`, whether the stream's vertex at `position` is a restart index.

#include "topology_counts.glsl"

uint cornersOf() { return cornersOfClass(topology); }

// The primitives of a run of `count` vertices without restarts.
uint primitivesOf(uint count) { return primitivesOfClass(topology, count); }

// Where in its run of `primitives` corner `corner` of primitive `i` lies, in the order in which the stage reads a
// triangle with its neighbours: first corner, its neighbour towards the second, second, its neighbour, third, its
// neighbour.
uint stripAdjacencyPosition(uint i, uint corner, uint primitives) {
  bool odd = i % 2u == 1u, last = i + 1u == primitives;
  if (i == 0u) {
    uint[6] firstOne = uint[6](0u, 1u, 2u, last ? 5u : 6u, 4u, 3u);
    return firstOne[corner];
  }
  uint v1 = odd ? 2u * i + 2u : 2u * i, v2 = odd ? 2u * i : 2u * i + 2u;
  uint after1 = odd ? 2u * i + 3u : (last ? 2u * i + 5u : 2u * i + 6u);
  uint after2 = odd ? (last ? 2u * i + 5u : 2u * i + 6u) : 2u * i + 3u;
  uint[6] positions = uint[6](v1, 2u * i - 2u, v2, after1, 2u * i + 4u, after2);
  return positions[corner];
}

uint positionOf(uint i, uint corner, uint primitives) {
  switch (topology) {
    case TOPOLOGY_LINE_STRIP:
    case TOPOLOGY_LINE_STRIP_ADJACENCY: return i + corner;
    case TOPOLOGY_TRIANGLE_STRIP: {
      // Every other triangle swaps its last two corners, which keeps them all facing one way.
      uint turn = i % 2u;
      return corner == 0u ? i : corner == 1u ? i + 1u + turn : i + 2u - turn;
    }
    case TOPOLOGY_TRIANGLE_FAN: return corner == 2u ? 0u : i + 1u + corner;
    case TOPOLOGY_TRIANGLE_STRIP_ADJACENCY: return stripAdjacencyPosition(i, corner, primitives);
    default: return i * cornersOf() + corner;
  }
}

// Where the run that begins at `position` ends: at the next restart, else at `end`.
uint runEnd(uint position, uint end) {
  while (position < end && !isRestart(position)) ++position;
  return position;
}
