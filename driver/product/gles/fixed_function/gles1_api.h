// The types and constants of OpenGL ES 1.1 and its extensions, on top of the later versions'.
#pragma once

#include "gles/context/gl_api.h"

#include <GLES/gl.h>
// The extensions need the core types.
#include <GLES/glext.h>
