// The directives' effects on the dialect of a shader.
#pragma once

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// `text` is the rest of the line, with single spaces between its tokens. Unknown pragmas are ignored.
void _essl_pragma(essl_language_context& language, const Diagnostics& report, std::string_view text, int32_t position);

// Settles the extensions that imply or exclude one another, once all directives have run.
void _essl_preprocessor_finish_extensions(essl_language_context& language, const Diagnostics& report);

}  // namespace quor::essl
