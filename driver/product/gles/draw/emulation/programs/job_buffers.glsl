// The job that a program rewrites, and the draw's built-in uniform block. The functions that read and write the job's
// fields are the driver's shared job_words.glsl, which follows.

layout(std430, binding = BINDING_JOB) buffer Job { uint job[]; };
layout(std430, binding = BINDING_BLOCK) buffer DrawBlock { uint drawBlock[]; };
