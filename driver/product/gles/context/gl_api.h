// The types and constants of OpenGL ES, with those of our own extensions.
#pragma once

#include <GLES3/gl32.h>
// The extensions need the core types.
#include <GLES2/gl2ext.h>

inline constexpr GLenum GL_QUOR_SHADER_BINARY_OXU = 0x8F60;
inline constexpr GLenum GL_QUOR_PROGRAM_BINARY_OXU = 0x8F61;
inline constexpr GLenum GL_FETCH_PER_SAMPLE_OXU = 0x8F65;
inline constexpr GLenum GL_FRAGMENT_SHADER_FRAMEBUFFER_FETCH_MRT_OXU = 0x8F66;
inline constexpr GLenum GL_TEXTURE_UNNORMALIZED_COORDINATES_OXU = 0x8F6A;
