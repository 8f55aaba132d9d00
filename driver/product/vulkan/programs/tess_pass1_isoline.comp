#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS1_ISOLINE: the first pass over isolines.
#define TESS_DOMAIN DOMAIN_ISOLINES
#include "tess_pass1.glsl"
