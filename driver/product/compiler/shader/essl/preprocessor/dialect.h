// The directives' effects on the dialect of a shader.
#pragma once

#include "compiler/shader/essl/preprocessor/token.h"
#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// `text` is the rest of the line, with single spaces between its tokens. Unknown pragmas are ignored.
void _essl_pragma(essl_language_context& language, const Diagnostics& report, std::string_view text, int32_t position);

// Applies "#extension name : behavior", and switches the words of the extensions it names. False when the version
// has no such extension.
bool _essl_preprocessor_extension_directive(essl_language_context& language, essl_keyword_table& keywords,
                                            std::string_view name, essl_extension_behavior behavior);

// Settles the extensions that imply or exclude one another, once all directives have run.
void _essl_preprocessor_finish_extensions(essl_language_context& language, essl_keyword_table& keywords,
                                          const Diagnostics& report);

}  // namespace quor::essl
