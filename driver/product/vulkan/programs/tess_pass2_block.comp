#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS2_BLOCK_DEFAULT: the sums of the blocks of each group.
#define TESS_SUM_LEVEL 1
#include "tess_pass2.glsl"
