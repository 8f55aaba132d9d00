// Reads the settings at the head of a serialised module.
#pragma once

#include "compiler/shader/lir/serial/token_stream.h"

namespace quor::lir::serial {

// Reads the sections at the head of a stream into a context that has the default options.
void read_settings(TokenReader& reader, Context& context);

}  // namespace quor::lir::serial
