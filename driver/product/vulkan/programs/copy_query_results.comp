#version 450
#extension GL_GOOGLE_include_directive : require
// The query copy of every pool but those of transform-feedback streams.
#define VALUES 1
#include "definitions.glsl"
#include "query_copy.glsl"
