// Finds memory for what geometry_sum has added up: the indices end with the last layer's, and the vertices follow it.

layout(local_size_x = 1) in;

void main() { allocateEmitted(layerEnds[numLayers - 1u], layerEnds[numLayers]); }
