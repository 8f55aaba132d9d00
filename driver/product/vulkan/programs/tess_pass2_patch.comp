#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS2_PATCH_DEFAULT: the sums of the patches of each block.
#define TESS_SUM_LEVEL 0
#include "tess_pass2.glsl"
