#version 450
// Reads push constants, a uniform buffer from a second set, the grid and its base.
layout(local_size_x = 8, local_size_y = 2) in;
layout(set = 0, binding = 0) writeonly buffer Out { uint values[]; };
layout(set = 1, binding = 0) uniform Factors { uint scale; uint bias; };
layout(push_constant) uniform Push { uint add; uint mul; };

void main() {
  uvec3 id = gl_GlobalInvocationID;
  uint width = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
  uint i = id.y * 64u + id.x;
  values[i] = (id.x * scale + bias) * mul + add + gl_WorkGroupID.x * 1000u + gl_NumWorkGroups.y * 100000u + width;
}
