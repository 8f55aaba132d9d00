// Reads `#pragma` directives: optimize, debug and the driver's own switches.
#include "compiler/shader/essl/preprocessor/dialect.h"

namespace quor::essl {
namespace {

constexpr int32_t kOptimized = 2;
constexpr int32_t kUnoptimized = 0;

struct Switch {
  std::string_view text;
  bool Pragmas::*flag;
  bool needs_structured_buffers;
};

constexpr Switch kSwitches[] = {
    {"disable_vertex_shader_output_rewrites", &Pragmas::disable_vertex_shader_output_rewrites, false},
    {"disable_alpha_to_coverage", &Pragmas::disable_alpha_to_coverage, false},
    {"atest_wait_on_6_7", &Pragmas::atest_wait_on_6_7, false},
    {"use_input_structured_buffer", &Pragmas::use_input_structured_buffer, true},
    {"use_output_structured_buffer", &Pragmas::use_output_structured_buffer, true},
};

// Whether the text is these words and nothing else, with or without spaces between them.
bool consists_of(std::string_view text, std::initializer_list<std::string_view> words) {
  // At most one space is dropped before each word, which is enough because rest_of_line reduces
  // any gap to one space. `optimize(on)` and `optimize ( on )` both match.
  for (std::string_view word : words) {
    if (text.starts_with(' ')) text.remove_prefix(1);
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
  }
  return text.empty();
}

std::optional<bool> _essl_pragma_parse_on_off(const Diagnostics& report, std::string_view text, std::string_view name,
                                              int32_t position) {
  if (!text.starts_with(name)) return std::nullopt;
  if (consists_of(text, {name, "(", "on", ")"})) return true;
  if (consists_of(text, {name, "(", "off", ")"})) return false;
  report.warning(ErrorCode::P0001, position, "'#pragma %s (on/off)' is specified incorrectly", name);
  return std::nullopt;
}

}  // namespace

void _essl_pragma(essl_language_context& language, const Diagnostics& report, std::string_view text, int32_t position) {
  cmpbe_options& options = *language.options;
  bool has_structured_buffers = options.essl_on_spirv && cmpbep_target_has_structured_buffers(language.target());
  for (const Switch& row : kSwitches) {
    // A switch that needs structured buffers is ignored without a message where the target lacks
    // them. Switches are only ever turned on here.
    if (text == row.text && (has_structured_buffers || !row.needs_structured_buffers))
      language.pragmas.*row.flag = true;
  }
  if (consists_of(text, {"STDGL", "invariant", "(", "all", ")"})) {
    // From 3.00 on this is an error in a fragment shader, yet the flag is still set and reading
    // continues.
    if (language.version >= Version::Es300 && language.stage == ShaderKind::Fragment) {
      report.error(ErrorCode::P0001, position,
                   "'#pragma STDGL invariant (all)' declaration can't be used in fragment shaders");
    }
    language.pragmas.invariant_all = true;
  }
  _essl_pragma_parse_on_off(report, text, "debug", position);
  if (std::optional<bool> optimize = _essl_pragma_parse_on_off(report, text, "optimize", position)) {
    options.optimization_level = *optimize ? kOptimized : kUnoptimized;
  }
}

}  // namespace quor::essl
