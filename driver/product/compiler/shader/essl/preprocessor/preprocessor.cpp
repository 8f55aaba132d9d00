// Runs the directives and expands the macros of a shader.
#include "compiler/shader/essl/preprocessor/preprocessor.h"

#include <algorithm>

#include "compiler/shader/essl/preprocessor/dialect.h"

namespace quor::essl {
namespace {

// Used only to tell the user, in the message about an unknown version, how far support goes.
constexpr Version kNewestVersion = Version::Es320;

// The tokens that a shader may have once its macros are expanded. Its syntax tree takes some 150 bytes a token; a
// statement is some eight tokens, so this is far more than the translation's bound on nodes lets through.
constexpr size_t kMaxTokens = size_t{1} << 21;

// `require` and `enable` map to the same behavior, so extension_directive must also remember which
// word was written.
struct BehaviorWord {
  std::string_view word;
  essl_extension_behavior behavior;
};
constexpr BehaviorWord kBehaviorWords[] = {{"require", essl_extension_behavior::Enable},
                                           {"enable", essl_extension_behavior::Enable},
                                           {"warn", essl_extension_behavior::Warn},
                                           {"disable", essl_extension_behavior::Disable}};

}  // namespace

essl_preprocessor::essl_preprocessor(Compilation& compilation)
    : compilation_(compilation),
      language_(compilation.language),
      report_(compilation.report),
      macros_(compilation.scratch) {}

// Reads the preamble first and keeps only its effects, such as the macros it defines, then reads
// the shader itself. The result ends with the end-of-file token.
std::vector<Token> essl_preprocessor::_essl_preprocessor_run(std::string_view preamble, std::string_view source) {
  std::vector<Token> output;
  stream_.emplace(compilation_, preamble);
  read_all(output);
  output.clear();
  // With the version unknown again, the shader's own #version counts as the first one. seen_code_
  // must be cleared as well: the end of the preamble has set it, and every #extension in the
  // shader would be refused.
  language_.version = Version::Unknown;
  seen_code_ = false;

  stream_.emplace(compilation_, source);
  // The version must be settled before anything below, since the predefined macros, the keywords
  // and the stream's rules all depend on it.
  _essl_preprocessor_version_pass();
  define_predefined_macros();
  if (language_.version > Version::Es100)
    _essl_token_stream_add_300es_keywords(compilation_.keywords, language_.version);
  _essl_preprocessor_register_version_keywords(compilation_.keywords, language_);
  stream_->_essl_token_stream_prepare_for_version(language_.version);
  // Outside macros a token takes at least one byte, so the list never moves while it grows; the pages that it
  // does not reach are never touched.
  output.reserve(std::min(source.size(), kMaxTokens) + 1);
  read_all(output);

  _essl_preprocessor_finish_extensions(language_, compilation_.keywords, report_);
  // Left until the end, when every #extension has been run and the keyword table no longer
  // changes.
  for (Token& token : output) classify_token(token, compilation_.keywords, language_);
  return output;
}

essl_preprocessor::essl_pp_token essl_preprocessor::_essl_preprocessor_next_token() {
  for (;;) {
    essl_pp_token token = _essl_preprocessor_get_token();
    // True when this token is the first on its line. A `#` that comes out of a macro is never
    // taken for a directive, because the macro's name has already cleared the flag.
    bool starts_line = std::exchange(at_line_start_, token.is(TokenKind::Newline));
    if (token.is(TokenKind::Newline)) continue;
    if (token.is(TokenKind::Hash) && starts_line) {
      _essl_preprocessor_directive();
      // The directive leaves its line end in pending_, so the next round reads that and sets
      // at_line_start_ again.
      continue;
    }
    if (!_essl_preprocessor_expand_macro(token, Mode::Text)) return token;
  }
}

void essl_preprocessor::read_all(std::vector<Token>& output) {
  for (at_line_start_ = true;;) {
    essl_pp_token token = _essl_preprocessor_next_token();
    seen_code_ |= !token.is(TokenKind::Identifier);
    if (output.size() == kMaxTokens) {
      report_.reject(ErrorCode::InternalError, token.position,
                     "Internal compiler error: the shader has more than %zu tokens", kMaxTokens);
    }
    output.push_back(token);
    if (token.is(TokenKind::EndOfFile)) break;
  }
  // Conditionals left open are reported and then dropped, so an #if that the preamble does not
  // close cannot affect the shader.
  if (!conditionals_.empty()) error("Unterminated #if/#ifdef/#ifndef");
  conditionals_.clear();
}

// Looks for #version before the normal reading starts. Blank lines and lines holding only `#` are
// passed over; anything else rewinds the stream so that read_all sees the source from its start.
// After a #version the stream is not rewound, so the directive is not run twice.
void essl_preprocessor::_essl_preprocessor_version_pass() {
  bool on_first_line = true;
  for (Token token = stream_->read_leniently();; token = stream_->read_leniently()) {
    // A comment before the directive counts like an earlier line: version_directive then reports
    // an error for versions from 3.00 on.
    on_first_line &= !token.after_comment;
    if (token.is(TokenKind::Hash)) {
      token = stream_->read_leniently();
      if (token.text == "version") {
        version_directive(on_first_line);
        skip_line();
        break;
      }
    }
    if (!token.is(TokenKind::Newline)) {
      stream_->rewind();
      break;
    }
    on_first_line = false;
  }
  // Reached with no #version, or with one that named no known version.
  if (language_.version == Version::Unknown) language_.version = Version::Es100;
}

// Tokens put back or produced by a macro come first, last in first out; only when there are none
// is the stream read. A token fresh from the stream is hidden from no macro.
essl_preprocessor::essl_pp_token essl_preprocessor::_essl_preprocessor_get_token() {
  if (pending_.empty()) return {stream_->_essl_token_stream_read()};
  essl_pp_token token = pending_.back();
  pending_.pop_back();
  return token;
}

// The reference points into pending_, so it must not be used after the next token is taken or put
// back.
const essl_preprocessor::essl_pp_token& essl_preprocessor::peek() {
  if (pending_.empty()) pending_.push_back({stream_->_essl_token_stream_read()});
  return pending_.back();
}

// Directives only peek at the end of their line, so this never takes anything of the next one.
void essl_preprocessor::skip_line() {
  while (!pending_.empty() && !pending_.back().ends_line()) pending_.pop_back();
  // The line end itself stays in pending_, where _essl_preprocessor_next_token needs it to see
  // that a new line begins.
  while (pending_.empty()) {
    if (Token token = stream_->read_leniently(); token.ends_line()) pending_.push_back({token});
  }
}

void essl_preprocessor::expect_line_end(ErrorCode code, std::string_view directive) {
  if (peek().ends_line()) return;
  report_.error(code, stream_->_essl_token_stream_offset(), "Unexpected text found after #%s directive", directive);
  skip_line();
}

// Reads from the stream directly, so pending_ must be empty: a token already peeked at would be
// left out of the text. Macros are not expanded, and each gap becomes one space.
std::string essl_preprocessor::rest_of_line() {
  std::string text;
  for (;;) {
    Token token = stream_->read_leniently();
    if (token.after_space) text += ' ';
    text += token.text;
    if (!token.ends_line()) continue;
    pending_.push_back({token});
    return text;
  }
}

void essl_preprocessor::_essl_preprocessor_directive() {
  // A `#` alone on its line is a valid directive that does nothing.
  if (peek().ends_line()) return;
  std::string_view name = _essl_preprocessor_get_token().text;
  if (name == "define") {
    define_directive();
  } else if (name == "undef") {
    undef_directive();
  } else if (name == "version") {
    // For the shader's own source, the version pass has already fixed a version, so a #version
    // that gets here is reported as not being first.
    version_directive(false);
  } else if (name == "extension") {
    extension_directive();
  } else if (name == "line") {
    line_directive();
  } else if (name == "error") {
    std::string text = rest_of_line();
    report_.error(ErrorCode::P0002, stream_->_essl_token_stream_offset(), "#error:%s", text);
  } else if (name == "pragma") {
    std::string text = rest_of_line();
    if (text.ends_with(' ')) text.pop_back();
    // One space is cut from either end, as the switches in _essl_pragma are compared with the
    // whole text.
    _essl_pragma(language_, report_, std::string_view(text).substr(text.starts_with(' ')),
                 stream_->_essl_token_stream_offset());
  } else if (!conditional_directive(name)) {
    error("Unknown preprocessing directive '%s'", name);
  }
  // Runs after every directive that returns, so a handler may stop at its first error without
  // reading the rest of its line.
  skip_line();
}

void essl_preprocessor::version_directive(bool on_first_line) {
  bool is_first = language_.version == Version::Unknown;
  if (!is_first) {
    report_.error(ErrorCode::P0005, stream_->_essl_token_stream_offset(),
                  "#version must be the first directive/statement in a program");
  }
  if (peek().ends_line()) return error("Missing version after #version directive");

  Token number = _essl_preprocessor_get_token();
  Version version = _essl_version_from_name(number.text);
  // From 3.00 on the number needs its profile, as in `300 es`. For a bare `300` the line ends
  // here, the version counts as unknown and the error below is given. The profile is taken only if
  // there is one, so the line end is not consumed.
  if (version >= Version::Es300 &&
      (peek().ends_line() || _essl_preprocessor_get_token().text != _essl_version_profile(version))) {
    version = Version::Unknown;
  }
  if (version == Version::Unknown) {
    report_.error(ErrorCode::P0007, stream_->_essl_token_stream_offset(),
                  "Language version '%s' unknown, this compiler only supports up to version '%s %s'", number.text,
                  _essl_version_name(kNewestVersion), _essl_version_profile(kNewestVersion));
  } else if (version >= Version::Es300 && (!on_first_line || number.after_comment)) {
    report_.error(ErrorCode::P0005, stream_->_essl_token_stream_offset(),
                  "#version must be on the first line in a program and only whitespace are allowed in the declaration");
  }
  // A recognised version takes effect even when its place was just reported as wrong, so the rest
  // is read by the rules the shader asked for.
  if (version != Version::Unknown) language_.version = version;
  expect_line_end(ErrorCode::P0007, "version");
}

void essl_preprocessor::extension_directive() {
  // Each early return leaves the remaining tokens to the skip_line in
  // _essl_preprocessor_directive.
  if (seen_code_) return error("Extension directive must occur before any non-preprocessor tokens");
  if (!peek().is(TokenKind::Identifier)) {
    return error("Expected extension name after #extension directive, found '%s'", peek().text);
  }
  std::string_view name = _essl_preprocessor_get_token().text;
  if (!is_ascii(name)) return error("Invalid extension '%s'", name);
  if (!peek().is(TokenKind::Colon)) return error("Expected ':' in #extension directive, found '%s'", peek().text);
  _essl_preprocessor_get_token();
  const BehaviorWord* row = std::ranges::find(kBehaviorWords, peek().text, &BehaviorWord::word);
  if (row == std::end(kBehaviorWords)) {
    return error("Unknown extension behavior '%s', expected one of: require, enable, warn, disable", peek().text);
  }
  // Both words enable the extension, but an unsupported one is an error after `require` and only a
  // warning after `enable`.
  bool required = _essl_preprocessor_get_token().text == "require";

  int32_t position = stream_->_essl_token_stream_offset();
  // `all` may be combined with `warn` and `disable` only; those go on to the call below.
  if (name == "all" && row->behavior == essl_extension_behavior::Enable) {
    return report_.error(ErrorCode::P0003, position,
                         required ? "Required extensions need to be listed explicitly, '%s' is not allowed"
                                  : "Enabled extensions need to be listed explicitly, '%s' is not allowed",
                         name);
  }
  if (!_essl_preprocessor_extension_directive(language_, compilation_.keywords, name, row->behavior)) {
    constexpr const char* kUnsupported = "Extension '%s' not supported";
    if (required) return report_.error(ErrorCode::P0003, position, kUnsupported, name);
    report_.warning(ErrorCode::P0003, position, kUnsupported, name);
  }
  expect_line_end(ErrorCode::P0001, "extension");
}

void essl_preprocessor::line_directive() {
  std::optional<std::vector<int32_t>> values = _essl_preprocessor_evaluate_expression(false);
  if (!values || values->empty() || values->size() > 2) {
    return report_.error(ErrorCode::P0006, stream_->_essl_token_stream_offset(), "Wrong #line parameters");
  }
  std::optional<int32_t> string = values->size() == 2 ? std::optional(values->back()) : std::nullopt;
  // The change is recorded at the end of the directive's own line, so it governs the positions
  // that follow. A failure to store it is treated as running out of memory.
  if (!_essl_error_add_line_directive(&report_.log, peek().position, string, values->front())) throw std::bad_alloc();
}

}  // namespace quor::essl
