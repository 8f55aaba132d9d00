// Runs the directives and expands the macros of a shader.
#pragma once

#include <array>
#include <vector>

#include "compiler/shader/essl/preprocessor/lexer.h"

namespace quor::essl {

class essl_preprocessor {
 public:
  explicit essl_preprocessor(Compilation& compilation);

  // Settles the version and the extensions, and gives the tokens for the parser, the last being the end of the file.
  // Most errors only end their line; those that leave no way on throw Rejected.
  std::vector<Token> _essl_preprocessor_run(std::string_view preamble, std::string_view source);

 private:
  // The macros that must not expand a token, because it comes from them. A set is shared by the tokens of many
  // expansions and never changes; adding a macro makes a new set that shares the rest. It is a trie over the macros'
  // numbers, lowest bit first, so that a question costs the bits of a number and not the length of a chain of macros
  // that expand one another. Null is the empty set.
  struct essl_macro;
  struct HideSet {
    std::array<const HideSet*, 2> below{};
    const essl_macro* macro = nullptr;  // The one whose number ends here.

    static bool contains(const HideSet* set, const essl_macro* macro);
  };
  struct essl_pp_token : Token {
    const HideSet* hidden = nullptr;
  };
  using Tokens = std::vector<essl_pp_token>;

  enum class MacroKind { Ordinary, Line, File, Predefined };
  struct essl_macro {
    uint32_t number = 0;  // Its own among the macros of the shader.
    MacroKind kind = MacroKind::Ordinary;
    bool is_function_like = false;
    std::span<const Token> parameters;
    std::span<const Token> body;
  };

  // In a directive an invocation must end on its line, and `defined` is an operator.
  enum class Mode { Text, Directive };

  struct Conditional {
    bool taken;  // One of its branches has been, or none may be.
    bool seen_else = false;
  };

  // preprocessor.cpp
  void read_all(std::vector<Token>& output);
  // The next token after directives and macro expansion.
  essl_pp_token _essl_preprocessor_next_token();
  void _essl_preprocessor_version_pass();
  essl_pp_token _essl_preprocessor_get_token();
  const essl_pp_token& peek();
  void skip_line();
  void expect_line_end(ErrorCode code, std::string_view directive);
  std::string rest_of_line();
  void _essl_preprocessor_directive();
  void version_directive(bool on_first_line);
  void extension_directive();
  void line_directive();

  template <typename... Args>
  void error(const char* format, const Args&... arguments) const {
    report_.error(ErrorCode::P0001, stream_->_essl_token_stream_offset(), format, arguments...);
  }
  template <typename... Args>
  [[noreturn]] void reject(const char* format, const Args&... arguments) const {
    report_.reject(ErrorCode::P0001, stream_->_essl_token_stream_offset(), format, arguments...);
  }

  // macros.cpp
  class PredefinedMacros;
  // Made at the first compile of the version on the GPU, and kept for the process. Thread-safe.
  static const PredefinedMacros& predefined_macros(Version version, uint32_t gpu_id);
  void define_number(std::string_view name, MacroKind kind, std::string_view digits);
  void define_predefined_macros();
  std::optional<std::string_view> read_macro_name();
  bool _essl_preprocessor_check_macro_name(std::string_view name);
  bool read_parameters(std::vector<Token>& parameters);
  void define_directive();
  void undef_directive();
  bool _essl_preprocessor_expand_macro(const essl_pp_token& name, Mode mode);
  std::vector<Tokens> read_arguments(const essl_macro& macro, std::string_view name, Mode mode);
  Tokens expand_argument(const Tokens& argument, Mode mode);
  // These append the replacement of one use to `pending_`, in reading order. `first` is where it starts there.
  void _essl_preprocessor_copy_macro_body(const essl_macro& macro, const HideSet* hidden, size_t first);
  void substitute_arguments(const essl_macro& macro, const std::vector<Tokens>& arguments, const HideSet* hidden,
                            size_t first);
  void push_replacement(const essl_pp_token& token, size_t first);
  // A body token, placed where the macro is used.
  essl_pp_token placed_at_use(const Token& token, const HideSet* hidden) const;
  const HideSet* unite(const HideSet* base, const HideSet* added);
  const HideSet* with(const HideSet* set, const essl_macro* macro, uint32_t rest_of_number);
  const essl_macro* new_macro(const essl_macro& macro);
  essl_pp_token number_token(int64_t value) const;

  // conditionals.cpp
  class Evaluator;
  essl_pp_token _essl_preprocessor_defined_operator();
  std::optional<std::vector<int32_t>> _essl_preprocessor_evaluate_expression(bool is_condition);
  bool evaluate_condition();
  bool evaluate_defined(std::string_view directive);
  bool conditional_directive(std::string_view name);
  bool starts_branch(std::string_view name);
  void _essl_preprocessor_skip_group();

  Compilation& compilation_;
  essl_language_context& language_;
  const Diagnostics& report_;
  std::optional<essl_token_stream> stream_;
  StringMap<const essl_macro> macros_;
  Tokens pending_;  // To be read before the stream, the last one first.
  std::vector<Conditional> conditionals_;
  bool at_line_start_ = true;
  bool seen_code_ = false;  // A token other than a word has been delivered.
  uint32_t depth_ = 0;
  size_t expanded_tokens_ = 0;
  uint32_t macro_count_ = 0;
};

}  // namespace quor::essl
