#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS1_TRIANGLE: the first pass over triangles.
#define TESS_DOMAIN DOMAIN_TRIANGLES
#include "tess_pass1.glsl"
