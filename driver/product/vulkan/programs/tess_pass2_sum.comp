#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS2_SUM_DEFAULT: the sums of the groups, and the draw's totals.
#define TESS_SUM_LEVEL 2
#include "tess_pass2.glsl"
