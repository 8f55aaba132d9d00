#version 450
// Writes far beyond its buffer, where nothing is mapped.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
layout(push_constant) uniform Push { uint distance; };

void main() { values[distance] = 1u; }
