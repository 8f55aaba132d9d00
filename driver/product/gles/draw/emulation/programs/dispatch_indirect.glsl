// Gives a compute job, and its draw block, the workgroup counts of an indirect command.

layout(local_size_x = 1) in;
layout(std430, binding = BINDING_COMMAND) readonly buffer Command { uint command[]; };

void main() {
  uvec3 groups = uvec3(command[0], command[1], command[2]);
  if (any(greaterThan(groups, uvec3(MAX_WORKGROUPS)))) groups = uvec3(0u);
  setGrid(0u, groups);
  for (uint axis = 0u; axis < 3u; ++axis) drawBlock[BLOCK_WORKGROUP_COUNT + axis] = groups[axis];
}
