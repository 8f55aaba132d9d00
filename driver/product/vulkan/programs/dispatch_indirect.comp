#version 450
#extension GL_GOOGLE_include_directive : require
// Completes an indirect dispatch from its command: vkCmdDispatchIndirect.
//
// Reads: the three counts of the VkDispatchIndirectCommand, and the dispatch job's invocation section, which holds
// the workgroup size with counts of 1. Writes: the counts into the invocation section and into the dispatch-parameters
// record, through which the shader reads them. Counts of which one is 0, or which do not fit the 32 bits of the
// invocation beside the workgroup size, make the dispatch job empty and leave the record's counts at 0, so that no
// count less one reaches the GPU. Each run of the chain starts again from the job as the command wrote it: a compute
// job whose counts are 1, whatever an earlier run left in it. The scratch word is left as it is. One invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = DISPATCH_COMMAND, std430) readonly buffer Command { uint command[]; };
layout(set = 0, binding = DISPATCH_JOB, std430) buffer Job { uint job[]; };
layout(set = 0, binding = DISPATCH_PARAMETERS, std430) writeonly buffer Parameters { uint parameters[]; };

#include "job_words.glsl"

void main() {
  setField(0u, JOB_TYPE, JOB_TYPE_COMPUTE);
  clearGrid(0u);
  uvec3 groups = uvec3(command[0], command[1], command[2]);
  if (!setGrid(0u, groups)) groups = uvec3(0u);
  for (uint axis = 0u; axis < 3u; ++axis) parameters[DISPATCH_PARAMETERS_GROUPS + axis] = groups[axis];
}
