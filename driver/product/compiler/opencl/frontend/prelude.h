// The text in front of every OpenCL C source: the runtime/compiler shared header, then the language prelude.
#pragma once

namespace quor {

extern const char kClccPreludeText[];

}  // namespace quor
