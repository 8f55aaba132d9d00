#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS1_GEOMETRY_QUAD: the first pass over quads that keeps every patch.
#define TESS_DOMAIN DOMAIN_QUADS
#define KEEPS_EVERY_PATCH
#include "tess_pass1.glsl"
