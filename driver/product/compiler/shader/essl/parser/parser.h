// Turns the tokens of a shader into a syntax tree and declares its names. Types are checked later.
#pragma once

#include "compiler/shader/essl/builtins/functions.h"
#include "compiler/shader/essl/preprocessor/token.h"
#include "compiler/shader/essl/tree/compilation.h"
#include "compiler/shader/essl/tree/limits.h"

namespace quor::essl {

// The groups of layout qualifiers.
enum class LayoutGroup : uint32_t {
  // The groups have a bit each, so that one set can tell which of them a declaration has used.
  Location = 1 << 0,
  MatrixOrder = 1 << 1,
  Packing = 1 << 2,
  PixelLocalFormat = 1 << 3,
  Binding = 1 << 4,
  Offset = 1 << 5,
  LocalSize = 1 << 6,
  EarlyFragmentTests = 1 << 7,
  ImageFormat = 1 << 8,
  // Settled by check_qualifiers_of_type once the type is known: an image type makes it
  // ImageFormat, any other type PixelLocalFormat.
  EitherFormat = 1 << 9,  // The name is both an image format and a pixel-local one.
  BlendSupport = 1 << 10,
  TessPrimitive = 1 << 11,
  VertexSpacing = 1 << 12,
  Ordering = 1 << 13,
  PointMode = 1 << 14,
  Vertices = 1 << 15,
  InputPrimitive = 1 << 16,
  OutputPrimitive = 1 << 17,
  Invocations = 1 << 18,
  MaxVertices = 1 << 19,
  NumViews = 1 << 20,
  Yuv = 1 << 21,
};
QUOR_FLAG_ENUM(LayoutGroup);
using LayoutGroups = Flags<LayoutGroup>;

// EitherFormat is included because blocks and their members are tested against this set before a
// type has settled which of the two formats is meant.
inline constexpr LayoutGroups kFormatGroups = {LayoutGroup::PixelLocalFormat, LayoutGroup::ImageFormat,
                                               LayoutGroup::EitherFormat};
// The three share one rule and one message in the checks, whichever stage the primitive belongs
// to.
inline constexpr LayoutGroups kPrimitiveGroups = {LayoutGroup::TessPrimitive, LayoutGroup::InputPrimitive,
                                                  LayoutGroup::OutputPrimitive};
// Matrix order and packing describe how a block lies in memory, so the checks turn them away from
// inputs, outputs and image types.
inline constexpr LayoutGroups kBlockLayoutGroups = LayoutGroup::MatrixOrder | LayoutGroup::Packing;

// Outside blocks and structs, a variable needs one of these storages, or InOut, to have a layout
// qualifier at all.
inline constexpr Flags<Storage> kInterfaceStorage =
    kPixelLocalStorage | Flags<Storage>{Storage::Uniform, Storage::Buffer, Storage::In, Storage::Out};

// All that stands in front of a type.
struct ParsedQualifiers : essl_qualifier_set {
  // Holds which groups were used, not their values. The checks compare it with the groups that a
  // declaration may have.
  LayoutGroups seen;
  essl_stage_layout stage;
  // Noted here and not rejected at once, because it is an error only for image types and the type
  // comes after the qualifiers.
  bool duplicate_image_format = false;
};

// Picks the rules that the qualifier checks apply. Struct members may have no storage, while block
// members may repeat that of a block and take its storage into account.
enum class DeclarationKind { Parameter, Variable, StructMember, BlockMember };

// Works on state that belongs to the Compilation, which must therefore outlive the parser. Its
// methods share one reading position, next_, and one current scope, scope_, so the order in which
// they are called decides what they read and where names go.
class essl_parser {
 public:
  // The last token is the end of the file.
  essl_parser(Compilation& compilation, std::span<const Token> tokens);

  // An error in a statement skips that statement; any other ends the parse. The tree is of use only if the log has
  // none.
  essl_node* _essl_parse_translation_unit();

 private:
  // Opens a scope for as long as it lives.
  class NestedScope {
   public:
    // The order of the members matters: scope_ is pushed from the scope still current in the
    // parser, and only then does outer_ save that scope and make the new one current.
    explicit NestedScope(essl_parser& parser)
        : parser_(parser), scope_(parser.scope_->_essl_scope_push()), outer_(std::exchange(parser.scope_, &scope_)) {}
    // The parser points at scope_ inside this object, so a copy would leave it pointing at the
    // wrong one.
    NestedScope(const NestedScope&) = delete;
    // Also runs when an error unwinds the stack, so the parser isn't left pointing at a dead
    // scope. Nested scopes must end in the reverse order of their opening.
    ~NestedScope() { parser_.scope_ = outer_; }

   private:
    essl_parser& parser_;
    essl_scope scope_;
    essl_scope* outer_;
  };

  // What encloses the statement being parsed.
  struct StatementContext {
    bool in_loop = false;
    bool in_switch = false;
    bool in_control_flow = false;
    bool in_selection = false;  // In a branch of ?:.
  };

  // Blocks start from shared packing and column-major matrices unless the shader sets other
  // defaults.
  struct BlockDefaults {
    Packing packing = Packing::Shared;
    bool row_major = false;
  };

  // parser.cpp
  const Token& _essl_peek_token(size_t ahead = 0) const { return tokens_[std::min(next_ + ahead, tokens_.size() - 1)]; }
  bool at(TokenKind kind) const { return _essl_peek_token().is(kind); }
  // Errors are reported here, at the next unread token. A check made after its tokens were
  // consumed therefore points just past them.
  int32_t position() const { return _essl_peek_token().position; }
  const Token& advance();
  // Consumes the token only if it matches, so a false result leaves the position unchanged and
  // another kind can be tried.
  bool accept(TokenKind kind);
  const Token& expect(TokenKind kind);
  [[noreturn]] void reject_expected(std::string_view expected) const;
  void reject_reserved() const;
  // Not const, since the first mention of a built-in function declares its overloads.
  essl_symbol* lookup(std::string_view name);
  essl_symbol* lookup_local(std::string_view name);
  // Compares addresses, so it is false within any NestedScope, including the one that holds the
  // parameters of a function.
  bool at_global_scope() const { return scope_ == &compilation_.global_scope; }
  void parse_external_declaration(essl_node* unit);
  void parse_function_body(essl_node* function);

  // Reports and returns, so the caller must be able to carry on with what it has.
  template <typename... Args>
  void error(ErrorCode code, const char* format, const Args&... arguments) const {
    report_.error(code, position(), format, arguments...);
  }
  // Doesn't return, so code after a call may rely on the rejected condition being false. The
  // checks need no result to pass on for the same reason.
  template <typename... Args>
  [[noreturn]] void reject(ErrorCode code, const char* format, const Args&... arguments) const {
    report_.reject(code, position(), format, arguments...);
  }

  // expressions.cpp
  essl_node* _essl_parse_expression();
  essl_node* parse_assignment();
  essl_node* parse_conditional();
  essl_node* parse_binary(int weakest);
  essl_node* parse_unary();
  essl_node* parse_postfix(essl_node* operand);
  essl_node* parse_primary();
  essl_node* parse_literal();
  essl_node* parse_name();
  essl_node* parse_call();
  essl_node* parse_constructor();
  essl_node* parse_arguments(essl_node* call);
  void check_patch_barrier() const;
  essl_node* expression(essl_node* node, int32_t position) const;
  void check_height(essl_node* node) const;

  // statements.cpp
  bool _essl_is_declaration_start();
  essl_node* parse_statement();
  essl_node* parse_substatement(StatementContext context, bool new_scope);
  void parse_statement_into(essl_node* block);
  void _essl_skip_statement(size_t start);
  essl_node* parse_block();
  essl_node* parse_simple_statement();
  essl_node* parse_jump();
  essl_node* _essl_parse_condition_declaration();
  essl_node* parse_parenthesized_expression();
  essl_node* parse_if();
  essl_node* parse_loop();
  essl_node* parse_switch();
  essl_node* parse_label();

  // layout_qualifiers.cpp
  void _essl_parse_layout_qualifier_list(ParsedQualifiers& qualifiers);
  bool parse_valued_layout_qualifier(ParsedQualifiers& qualifiers, std::string_view name);
  void check_layout_value(LayoutGroup group, std::string_view name, uint32_t value) const;
  bool apply_stage_qualifier(ParsedQualifiers& qualifiers, std::string_view name);
  bool apply_named_layout_qualifier(ParsedQualifiers& qualifiers, std::string_view name) const;
  bool is_layout_qualifier_available(std::string_view name, Version version, Extension extension) const;
  template <typename Value>
  void set_stage_value(ParsedQualifiers& qualifiers, Value essl_stage_layout::*field, Value value, const char* what);

  // layout_declarations.cpp
  bool _essl_is_layout_declaration() const;
  void _essl_parse_layout_declaration(essl_node* list);
  void apply_atomic_counter_defaults(const ParsedQualifiers& qualifiers);
  void check_input_layout(const ParsedQualifiers& qualifiers) const;
  void check_output_layout(const ParsedQualifiers& qualifiers) const;
  void _essl_finish_stage_layout();

  // type_specifiers.cpp
  bool at_interface_block() const;
  void parse_qualifiers(DeclarationKind kind, ParsedQualifiers& qualifiers);
  void parse_qualifier(DeclarationKind kind, ParsedQualifiers& qualifiers);
  // Consumes a qualifier keyword, warning of its extension's use where the shader asks for that.
  const Token& _essl_parse_qualifier_keyword();
  const essl_type* _essl_parse_fully_specified_type(DeclarationKind kind, ParsedQualifiers& qualifiers,
                                                    const essl_qualifier_set* block = nullptr);
  const essl_type* parse_qualified_type(DeclarationKind kind, ParsedQualifiers& qualifiers,
                                        const essl_qualifier_set* block = nullptr);
  const essl_type* parse_type_name();
  // The type that a consumed name or keyword stands for.
  const essl_type* _essl_parse_struct_type_name(const Token& name);
  const essl_type* _essl_parse_basic_type_specifier(const Token& keyword_token);
  const essl_type* parse_struct_definition();
  const essl_type* _essl_parse_array_dimensions(const essl_type* element);
  void _essl_parse_member_list(essl_type& owner, const essl_qualifier_set* block);
  bool at_type_name();

  // qualifier_checks.cpp
  void check_storage(DeclarationKind kind, const ParsedQualifiers& qualifiers) const;
  void check_layout_groups(DeclarationKind kind, const ParsedQualifiers& qualifiers, Flags<Storage> storage) const;
  void check_qualifiers_of_type(DeclarationKind kind, ParsedQualifiers& qualifiers, const essl_type& type) const;
  void check_image_format(const ParsedQualifiers& qualifiers, const essl_type& image) const;
  void check_block_qualifiers(const ParsedQualifiers& qualifiers) const;

  // declarations.cpp
  void _essl_parse_declaration(essl_node* list);
  void parse_precision_statement(essl_node* list);
  void parse_requalification();
  void check_invariant_redeclaration(const essl_symbol& variable) const;
  void parse_function_prototype(essl_node* list, const essl_type* result, const ParsedQualifiers& qualifiers);
  std::span<essl_member> parse_parameters();
  void _essl_parse_init_declarator_list(essl_node* list, const essl_type* type, essl_qualifier_set qualifiers);
  void declare_nameless(essl_node* list, const essl_type* type, const essl_qualifier_set& qualifiers);
  void declare_variable(essl_node* list, essl_symbol* variable, essl_node* initializer);
  bool redeclare_builtin(essl_node* list, const essl_symbol& variable, essl_node* initializer);
  void _essl_symbol_assign_address_space(essl_symbol& variable) const;
  std::string_view parse_declared_name();
  bool is_redeclarable_builtin(std::string_view name) const;
  essl_node* declaration_node(essl_symbol* variable, essl_node* initializer = nullptr);

  // interface_blocks.cpp
  void _essl_parse_interface_block(essl_node* list, ParsedQualifiers& qualifiers);
  void apply_block_defaults(ParsedQualifiers& qualifiers, Storage storage) const;
  void declare_block_name(const essl_type& type, int32_t name_position);
  void declare_unnamed_block(essl_node* list, essl_symbol* block);
  essl_symbol* per_vertex_original(BlockKind kind) const;
  void redeclare_per_vertex(essl_node* list, essl_type& type, const essl_qualifier_set& qualifiers,
                            essl_symbol& original);
  void adopt_builtin_members(essl_type& type, const essl_symbol& original) const;

  Compilation& compilation_;
  const essl_language_context& language_;
  const Diagnostics& report_;
  essl_type_store& types_;
  essl_mempool& arena_;

  // A view of tokens owned elsewhere. It must not be empty, since peeking takes size() - 1 and the
  // last token stands in for all that lie beyond it.
  std::span<const Token> tokens_;
  // Index of the next unread token. Peeking ahead is clamped to the last token: with 5 tokens and
  // next_ at 3, looking two ahead gives index 4, not 5.
  size_t next_ = 0;
  uint32_t depth_ = 0;

  // The innermost open scope. While a NestedScope lives, this points into that object on the
  // stack.
  essl_scope* scope_;
  essl_builtin_function_table builtin_table_;  // Those the shader may call.
  // Kept apart from the global scope, so that lookup_local can leave built-in functions out in
  // version 100 and a shader may declare their names there.
  essl_scope builtin_functions_;               // Those mentioned so far.
  ArenaVector<const essl_type*> blocks_;
  // Null until the first function body is reached. parse_function_body sets it before parsing the
  // statements and doesn't clear it afterwards.
  essl_symbol* function_ = nullptr;
  StatementContext context_;
  bool returned_in_main_ = false;
  bool in_struct_definition_ = false;

  // Uniform and buffer blocks have separate defaults, so a change to one leaves the other as it
  // was.
  BlockDefaults uniform_defaults_;
  BlockDefaults buffer_defaults_;
  // Indexed by pixel_local_index, so the size must match the number of values it can return.
  std::array<PixelLocalFormat, 3> pixel_local_defaults_{};
  // The optional tells a binding whose offset is 0 from one that has none.
  std::array<std::optional<uint32_t>, kAtomicCounterBindings> atomic_counter_offsets_;
};

// The position of a pixel-local storage qualifier among the three.
inline size_t pixel_local_index(Storage storage) {
  // Whatever is neither PixelLocal nor PixelLocalIn gives 2, so the caller must already know that
  // this is a single pixel-local storage.
  return storage == Storage::PixelLocal ? 0 : storage == Storage::PixelLocalIn ? 1 : 2;
}

}  // namespace quor::essl
