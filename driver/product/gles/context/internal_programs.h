// The driver's own compute programs. Each is compiled once for a device, on first use.
#pragma once

#include <string_view>

#include "cpom/program_state.h"

namespace quor {

struct gles_context;

// The context's state of the program with this source, which must be a constant. Null after raising an error.
gles_program_state* gles_internal_program_get(gles_context& ctx, ProgramStage stage, std::string_view source);

}  // namespace quor
