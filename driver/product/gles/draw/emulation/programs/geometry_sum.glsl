// Turns the sums of the groups into their starts, and gives the ends of the layers' indices and the count of all
// vertices. The indices of a layer follow those of the layer before.

layout(local_size_x = 1) in;

void main() {
  CounterLayout levels = counterLayout();
  uint groups = levels.groupsPerArray;
  layerEnds[numLayers] = accumulate(levels.groups, groups, 0u);
  uint count = 0u;
  for (uint layer = 0u; layer < numLayers; ++layer) {
    count = accumulate(levels.groups + (layer + 1u) * groups, groups, count);
    layerEnds[layer] = count;
  }
}
