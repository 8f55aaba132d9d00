// The translation of a GLSL ES syntax tree into LIR.
#pragma once

namespace quor {

struct cmpbep_context;
struct essl_translation_unit;

// Fills the empty module of `context` with the symbols, functions and attributes of the unit. Nothing that it leaves
// refers to the unit. False when out of memory.
[[nodiscard]] bool _essl_translate_to_lir(cmpbep_context& context, essl_translation_unit& unit);

}  // namespace quor
