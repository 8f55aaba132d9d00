#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS2_ALLOCATOR_JOB_IDVS: the evaluation stage shaded with tiling.
#define SHADES_WITH_TILING
#include "tess_allocate.glsl"
