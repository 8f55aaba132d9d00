#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS2_ALLOCATOR_JOB_GEOMETRY: the evaluation stage in a compute job of its own, feeding a geometry stage.
#define FEEDS_GEOMETRY
#include "tess_allocate.glsl"
