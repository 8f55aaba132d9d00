// What all phases of the front-end share, and how they report.
#pragma once

#include <string>

#include "compiler/shader/essl/translation_unit.h"
#include "compiler/shader/essl/tree/scope.h"
#include "compiler/shader/support/error_log.h"

namespace quor::essl {

class essl_keyword_table;

// Statements, expressions, macro arguments and conditions may nest this deep. Every phase recurses over them.
inline constexpr uint32_t kMaxNesting = 512;
inline constexpr size_t kMaxNameLength = 1024;

// Thrown to leave a construct, or the whole phase, once its error is in the log.
struct Rejected {};

// Messages take printf's arguments, and for %s also string views and types. Each gets its line feed here.
class Diagnostics {
 public:
  Diagnostics(essl_error_context& log, const essl_language_context& language) : log(log), language_(language) {}

  template <typename... Args>
  void error(ErrorCode code, int32_t position, const char* format, const Args&... arguments) const {
    _essl_error(&log, code, position, (std::string(format) + "%c").c_str(), pass(hold(arguments))..., '\n');
  }

  template <typename... Args>
  void warning(ErrorCode code, int32_t position, const char* format, const Args&... arguments) const {
    _essl_warning(&log, code, position, (std::string(format) + "%c").c_str(), pass(hold(arguments))..., '\n');
  }

  template <typename... Args>
  [[noreturn]] void reject(ErrorCode code, int32_t position, const char* format, const Args&... arguments) const {
    error(code, position, format, arguments...);
    throw Rejected{};
  }

  // Warns of a use of the extension if the shader asked for that. `format` starts "Extension '%s' used, ", and
  // its first placeholder takes the extension's name.
  template <typename... Args>
  void _essl_extension_warn_used(Extension extension, int32_t position, const char* format,
                                 const Args&... arguments) const {
    if (language_._essl_extension_behavior(extension) != essl_extension_behavior::Warn) return;
    warning(ErrorCode::Warning, position, format, extension_notice_name(extension), arguments...);
  }

  essl_error_context& log;

 private:
  static std::string hold(std::string_view text) { return std::string(text); }
  static std::string hold(const essl_type* type) { return _essl_type_to_string(*type); }
  template <typename Number>
  requires std::is_arithmetic_v<Number>
  static Number hold(Number number) { return number; }
  static const char* pass(const std::string& text) { return text.c_str(); }
  template <typename Number>
  requires std::is_arithmetic_v<Number>
  static Number pass(Number number) { return number; }

  const essl_language_context& language_;
};

// Counts one level of recursion for as long as it lives.
class NestingGuard {
 public:
  NestingGuard(uint32_t& depth, const Diagnostics& report, int32_t position) : depth_(depth) {
    check(depth + 1, report, position);
    ++depth_;
  }
  NestingGuard(const NestingGuard&) = delete;
  ~NestingGuard() { --depth_; }

  static void check(uint32_t depth, const Diagnostics& report, int32_t position, uint32_t limit = kMaxNesting) {
    if (depth > limit) report.reject(ErrorCode::L0001, position, "Nesting is too deep (allowed %u levels)", limit);
  }

 private:
  uint32_t& depth_;
};

struct Compilation {
  Compilation(essl_translation_unit& unit, essl_mempool& scratch, essl_error_context& log, essl_keyword_table& keywords)
      : unit(unit),
        language(unit.language),
        arena(unit.arena),
        scratch(scratch),
        report(log, unit.language),
        types(arena),
        keywords(keywords),
        global_scope(scratch),
        builtin_constants(scratch) {}

  essl_translation_unit& unit;
  essl_language_context& language;
  essl_mempool& arena;    // For what the translation unit refers to.
  essl_mempool& scratch;  // For everything else.
  Diagnostics report;
  essl_type_store types;
  essl_keyword_table& keywords;  // What each word is in this shader, as the version and the directives left it.
  essl_scope global_scope;

  // The scalar built-in constants, which the parser replaces by their values.
  struct BuiltinConstant {
    const essl_type* type;
    int32_t value;
    Extension extension;
  };
  StringMap<const BuiltinConstant> builtin_constants;

  bool is_stage(ShaderKind stage) const { return language.stage == stage; }

  // Enters a variable into the global scope and, unless it stands for a member of a block, into the unit.
  essl_symbol* add_global(essl_symbol* variable) {
    variable->scope_kind = ScopeKind::Global;
    if (!_essl_symbol_is_nameless(*variable)) global_scope._essl_scope_insert(variable->name, variable);
    if (!variable->block) unit.globals.push_back(variable);
    return variable;
  }

  // Makes the members of a block without an instance name visible by their own names.
  essl_symbol* add_member_alias(essl_symbol* block, uint32_t index) {
    const essl_member& member = block->type->members[index];
    essl_symbol* alias =
        _essl_symbol_new_qualified_variable(arena, member.name, member.type, member.qualifiers, member.source_position);
    alias->address_space = block->address_space;
    alias->builtin_id = member.builtin_id;
    alias->block = block;
    alias->member_index = index;
    return add_global(alias);
  }

  // Null unless the name is that of a global variable.
  essl_symbol* find_global(std::string_view name) const {
    essl_symbol* symbol = global_scope._essl_scope_lookup_local(name);
    return symbol && symbol->is_variable() ? symbol : nullptr;
  }
};

}  // namespace quor::essl
