// Gives every value a precision, and with it a width of 16 or 32 bits.
//
// A declaration has its own precision or the default of its scope. An operation has the highest precision of its
// operands; where they have none, as literals do, that of whatever consumes it. So each expression is walked upwards
// to infer, downwards to settle the rest, and once more to convert the operands whose width differs.

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <type_traits>

#include "compiler/shader/essl/checker/checker.h"
#include "compiler/shader/essl/type_layout.h"
#include "cutils/scoped_value.h"

namespace quor::essl {
namespace {

using enum Precision;

class DefaultPrecisions {
 public:
  explicit DefaultPrecisions(const essl_language_context& language) {
    bool is_fragment = language.stage == ShaderKind::Fragment;
    of(TypeKind::Float) = is_fragment ? None : High;
    of(TypeKind::Int) = is_fragment ? Medium : High;
    of(TypeKind::Bool) = Medium;
    of(TypeKind::AtomicUint) = High;
    for (TypeKind kind : {TypeKind::Sampler2D, TypeKind::SamplerCube, TypeKind::SamplerExternal,
                          TypeKind::SamplerExternalY2Y, TypeKind::YuvStandard}) {
      of(kind) = Low;
    }
    if (language._essl_extension_enabled(Extension::ShadowSamplers)) of(TypeKind::Sampler2DShadow) = Low;
  }

  Precision& of(TypeKind kind) { return table_[static_cast<size_t>(kind)]; }
  Precision& of(const essl_type& type) { return of(_essl_type_get_base(type)); }

 private:
  std::array<Precision, static_cast<size_t>(TypeKind::Count)> table_{};
};

// The built-ins whose precision does not follow from their arguments: the precision that each argument is converted
// to (None leaves it as it is), and that of the result (None for none). An argument of no precision of its own takes
// the result's.
struct FixedPrecision {
  std::array<Precision, 4> arguments{};
  Precision result = High;

  Precision argument(size_t index) const { return index < arguments.size() ? arguments[index] : None; }
};

struct FixedPrecisionRow {
  Op first, last;
  FixedPrecision precision;
};

constexpr FixedPrecision kHighFromHigh = {{High, High, High, High}, High};
constexpr FixedPrecision kHighFromAny = {{}, High};

// clang-format off
constexpr FixedPrecisionRow kFixedPrecisions[] = {
    {Op::PackHalf2x16, Op::PackHalf2x16, {{Medium, Medium}, High}},
    {Op::UnpackHalf2x16, Op::UnpackHalf2x16, {{High}, Medium}},
    {Op::TileReadRgba16, Op::TileReadRgba16, {{}, Medium}},
    {Op::TileReadRg11b10, Op::TileReadRgb9e5, {{}, Medium}},
    {Op::BitCount, Op::FindLsb, {{}, Low}},
    {Op::FindMsb, Op::FindMsb, {{High}, Low}},
    {Op::Ldexp, Op::Ldexp, kHighFromHigh},
    {Op::Frexp, Op::Frexp, kHighFromHigh},
    {Op::UaddCarry, Op::UsubBorrow, {{High, High, Low}, High}},
    {Op::MulExtended, Op::MulExtended, {{High, High, High, High}, None}},
    {Op::Fma, Op::Fma, kHighFromHigh},
    {Op::PackedFma2x16, Op::PackedSwizzle2x16, kHighFromHigh},
    {Op::FloatBitsToInt, Op::IntBitsToFloat, kHighFromHigh},
    {Op::UnpackSnorm2x16, Op::UnpackUnorm4x8, kHighFromHigh},
    {Op::BitfieldReverse, Op::BitfieldReverse, kHighFromHigh},
    {Op::PackedNarrow32To16, Op::PackedZeroExtend8To32, kHighFromHigh},
    {Op::LoadMemory, Op::LoadMemory, kHighFromHigh},
    {Op::PackSnorm2x16, Op::PackUnorm4x8, kHighFromAny},
    {Op::AtomicAdd, Op::AtomicXor, kHighFromAny},
    // The image atomics work on 32-bit data.
    {Op::ImageAtomicAdd, Op::ImageAtomicXor, kHighFromHigh},
    {Op::AtomicCounter, Op::ImageLoad, kHighFromAny},
    {Op::TileReadRgba32, Op::TileReadRgba32, kHighFromAny},
    {Op::StoreMemory, Op::StoreMemory, {{High, High}, None}},
    // A size or a count, which a narrower integer might not hold.
    {Op::TextureSize, Op::TextureSize, kHighFromHigh},
    {Op::Length, Op::Length, kHighFromAny},
};
// clang-format on

constexpr size_t kOpValues = size_t{std::numeric_limits<std::underlying_type_t<Op>>::max()} + 1;

// The rows by operation, the first row that covers one deciding: each node asks for every operand.
constexpr std::array<std::optional<FixedPrecision>, kOpValues> fixed_precisions_by_op() {
  std::array<std::optional<FixedPrecision>, kOpValues> by_op{};
  for (const FixedPrecisionRow& row : kFixedPrecisions) {
    for (size_t op = static_cast<size_t>(row.first); op <= static_cast<size_t>(row.last); ++op) {
      if (!by_op[op]) by_op[op] = row.precision;
    }
  }
  return by_op;
}
constexpr std::array<std::optional<FixedPrecision>, kOpValues> kFixedPrecisionsByOp = fixed_precisions_by_op();

const std::optional<FixedPrecision>& fixed_precision(Op op) { return kFixedPrecisionsByOp[static_cast<size_t>(op)]; }

bool is_boolean(const essl_node& node) { return _essl_type_get_base(*node.type) == TypeKind::Bool; }

// The first operand names the thing that the operation works on, and alone decides its precision.
bool follows_first_operand(const essl_node& node) {
  return node.is_access() || node.is(NodeKind::Assign) || _essl_node_is_texture_call(node) ||
         is_interpolation(node.op) || node.op == Op::LoadExplicit || node.op == Op::StoreExplicit;
}

// Whether the operand is computed in the precision of the operation.
bool shares_precision(const essl_node& node, size_t index) {
  if (node.is(NodeKind::Select) || node.op == Op::Comma) return index > 0;
  if (node.is(NodeKind::Assign) || (node.op == Op::StoreExplicit && index != 1)) return true;
  return index == 0 || !follows_first_operand(node);
}

// Whether the operand stands for a variable rather than for its value.
bool is_reference(const essl_node& node, size_t index) {
  if (index == 0 && (follows_first_operand(node) || is_step(node.op) || node.op == Op::Length)) return true;
  bool is_call = node.is(NodeKind::Call) || node.is(NodeKind::BuiltinCall);
  return is_call && node.symbol->parameters[index].qualifiers.direction.has(Direction::Out);
}

// Marks the variables whose values flow into precise or invariant ones. It goes backwards, as dependences do.
void _essl_precision_mark_precise(essl_node* node, bool feeds_precise) {
  if (!node) return;
  essl_symbol* target = node->is(NodeKind::Assign)        ? _essl_node_find_root_symbol(*node->child(0))
                        : node->is(NodeKind::Declaration) ? node->symbol
                                                          : nullptr;
  if (target) feeds_precise |= target->feeds_precise |= target->qualifiers.precise || target->qualifiers.invariant;
  if (node->is(NodeKind::Variable)) node->symbol->feeds_precise |= feeds_precise;
  if (node->is(NodeKind::Call) || node->is(NodeKind::BuiltinCall)) feeds_precise = false;
  for (size_t index = node->children.size(); index--;) _essl_precision_mark_precise(node->child(index), feeds_precise);
}

class essl_precision_context {
 public:
  explicit essl_precision_context(Compilation& compilation)
      : compilation_(compilation), types_(compilation.types), defaults_(compilation.language) {}

  void run() {
    essl_node* root = compilation_.unit.root;
    if (compilation_.unit.writes_precise) _essl_precision_mark_precise(root, false);
    _essl_precision_walk(root);
    if (shared_bytes_ > kMaxSharedBytes) {
      compilation_.report.reject(ErrorCode::L0001, root->source_position, "Too many shared variables declared");
    }
  }

 private:
  // What a declaration is called in messages, and whether it takes 32 bits whatever its precision.
  struct Declared {
    const char* noun;
    std::string_view name;
    int32_t position;
    bool wide = false;
  };

  const essl_type* _essl_precision_resolve_type(const essl_type* type, Precision& precision, const Declared& declared) {
    if (type->is_array())
      return types_.with_element(type, _essl_precision_resolve_type(type->element, precision, declared));
    if (type->has_members()) {
      essl_type* copy = types_.copy_with_members(*type);
      for (essl_member& member : copy->members) {
        member.type = _essl_precision_resolve_type(member.type, member.qualifiers.precision,
                                                   {"member", member.name, declared.position, declared.wide});
      }
      return copy;
    }
    if (!type->_essl_type_has_precision()) return type;
    if (precision == None) precision = defaults_.of(*type);
    if (precision == None) {
      compilation_.report.reject(declared.noun == kFunctionNoun ? ErrorCode::S0033 : ErrorCode::S0032,
                                 declared.position, "no default precision defined for %s '%s'", declared.noun,
                                 declared.name);
    }
    return types_._essl_type_with_precision(type, declared.wide ? High : precision);
  }

  void declare_function(essl_symbol& function) {
    function_ = &function;
    function.type = _essl_precision_resolve_type(function.type, function.qualifiers.precision,
                                                 {kFunctionNoun, function.name, function.source_position});
    for (essl_member& parameter : function.parameters) {
      parameter.type = _essl_precision_resolve_type(parameter.type, parameter.qualifiers.precision,
                                                    {"parameter", parameter.name, function.source_position});
      if (!parameter.symbol) continue;
      parameter.symbol->type = parameter.type;
      parameter.symbol->qualifiers = parameter.qualifiers;
    }
  }

  void declare_variable(essl_node* node) {
    essl_symbol& variable = *node->symbol;
    if (_essl_symbol_is_nameless(variable)) return;
    bool in_buffer = variable.is_block() && variable.has_storage(Storage::Uniform | Storage::Buffer);
    bool exact = variable.atomic_target || (variable.feeds_precise && variable.address_space == AddressSpace::Private);
    node->type = variable.type =
        _essl_precision_resolve_type(variable.type, variable.qualifiers.precision,
                                     {"variable", variable.name, node->source_position, in_buffer || exact});
    if (variable.address_space == AddressSpace::Shared)
      shared_bytes_ += _essl_type_size(*variable.type, {AddressSpace::Shared});
    if (node->child(0))
      variable.initializer = node->children[0] = _essl_precision_node(node->child(0), precision_of(variable));
  }

  void _essl_precision_walk(essl_node*& node) {
    if (!node) return;
    if (node->is_expression()) {
      node = _essl_precision_node(node, None);
    } else if (node->is(NodeKind::DefaultPrecision)) {
      defaults_.of(*node->type) = node->precision;
    } else if (node->is(NodeKind::Declaration)) {
      declare_variable(node);
    } else if (node->is(NodeKind::Return) && node->child(0)) {
      node->children[0] = _essl_precision_node(node->child(0), precision_of(*function_));
    } else {
      if (node->is(NodeKind::Function)) declare_function(*node->symbol);
      std::optional<ScopedValue<DefaultPrecisions>> scope;
      if (!node->is(NodeKind::List) && !node->is(NodeKind::Case) && !node->is(NodeKind::Default))
        scope.emplace(defaults_, defaults_);
      for (essl_node*& child : node->children) _essl_precision_walk(child);
    }
  }

  // `wanted` is None where the consumer takes the value in any width.
  essl_node* _essl_precision_node(essl_node* node, Precision wanted) {
    _essl_precision_from_operands(node);
    if (wanted == None) require_default(*node);
    _essl_precision_push_down(node, wanted);
    _essl_precision_insert_conversions(node);
    return convert(node, wanted);
  }

  // What is held in 32 bits is worked on as highp, whatever was declared.
  static Precision held_precision(const essl_type& type, Precision declared) {
    if (!type._essl_type_has_precision()) return None;
    return _essl_type_get_base_precision(type) == PrecisionClass::Bits32 ? High : declared;
  }
  static Precision precision_of(const auto& declared) {
    return held_precision(*declared.type, declared.qualifiers.precision);
  }

  void _essl_precision_from_operands(essl_node* node) {
    for (essl_node* child : node->children) _essl_precision_from_operands(child);
    if (node->is(NodeKind::Variable) || node->is(NodeKind::Call)) {
      node->type = node->symbol->type;
      node->precision = precision_of(*node->symbol);
    } else if (node->is_constant()) {
      if (node->symbol && precision_of(*node->symbol) == High) node->precision = High;
    } else if (node->is_unary(Op::Member)) {
      const essl_member& member = node->child(0)->type->members[node->member];
      node->type = member.type;
      node->precision = precision_of(member);
    } else if (const std::optional<FixedPrecision>& fixed = fixed_precision(node->op)) {
      node->precision = fixed->result;
    } else if (!node->type->_essl_type_has_precision() && !follows_first_operand(*node)) {
      infer_record(node);
    } else {
      if (node->is_index() && node->child(0)->type->element) node->type = node->child(0)->type->element;
      if (node->is(NodeKind::Assign)) node->type = node->child(0)->type;
      node->precision = highest_operand_precision(*node);
    }
  }

  // A struct keeps the widths of wherever it comes from.
  void infer_record(essl_node* node) {
    if (node->is(NodeKind::Constructor)) {
      Precision unused = None;
      node->type = _essl_precision_resolve_type(node->type, unused,
                                                {"struct", node->type->without_arrays().name, node->source_position});
    } else if (node->is(NodeKind::Select) || node->op == Op::Comma) {
      node->type = node->child(1)->type;
    }
  }

  // The width of a bool says nothing about the numbers that are made from it.
  static Precision highest_operand_precision(const essl_node& node) {
    bool has_numbers = !is_boolean(node) || std::ranges::any_of(node.children, [](const essl_node* operand) {
      return !is_boolean(*operand);
    });
    if (follows_first_operand(node)) return node.child(0)->precision;
    Precision highest = None;
    bool has_lowp_integer = false;
    for (size_t index = 0; index < node.children.size(); ++index) {
      const essl_node& operand = *node.child(index);
      bool counts = !has_numbers || !is_boolean(operand) || node.op == Op::Comma;
      if (!counts || !shares_precision(node, index)) continue;
      highest = std::max(highest, operand.precision);
      has_lowp_integer |= operand.precision == Low && _essl_type_get_base(*operand.type) == TypeKind::Int;
    }
    // A lowp integer reaches 2^8, beyond the range of a lowp float.
    bool is_floating = _essl_type_get_base(*node.type) == TypeKind::Float;
    return highest == Low && has_lowp_integer && is_floating ? Medium : highest;
  }

  // A value that nothing takes and that its operands leave open takes the default precision of its type, which a
  // fragment shader need not give for float. A constant can be held at any precision, a comparison in that of bool,
  // and a call has its function's.
  void require_default(const essl_node& node) {
    if (node.precision != None || !node.type->_essl_type_has_precision() || node.is_constant() || is_boolean(node) ||
        node.is(NodeKind::Call) || defaults_.of(*node.type) != None) {
      return;
    }
    compilation_.report.error(ErrorCode::S0032, node.source_position, "no default precision defined for expression");
  }

  Precision _essl_precision_default_expr(const essl_node& node) {
    // A comparison that its operands leave open works in the default precision of their type.
    const essl_node& subject = is_boolean(node) && !node.children.empty() ? *node.children.back() : node;
    Precision precision = defaults_.of(*subject.type);
    return precision == None || (node.is_constant() && !is_boolean(node)) ? High : precision;
  }

  void _essl_precision_push_down(essl_node* node, Precision inherited) {
    if (node->type->_essl_type_has_precision()) {
      if (node->precision == None)
        node->precision = inherited == None || is_boolean(*node) ? _essl_precision_default_expr(*node) : inherited;
      if (node->is_constant() && is_boolean(*node) && inherited != None) node->precision = inherited;
      node->type = types_._essl_type_with_precision(node->type, node->precision);
    }
    for (size_t index = 0; index < node->children.size(); ++index) {
      _essl_precision_push_down(node->child(index), operand_precision(*node, index));
    }
  }

  // Once every width is settled: wraps each operand whose width differs from the one in which its node takes it.
  void _essl_precision_insert_conversions(essl_node* node) {
    for (essl_node* child : node->children) _essl_precision_insert_conversions(child);
    // A constructor converts each component straight from its argument.
    if (node->is(NodeKind::Constructor) && !node->type->is_array() && !node->type->has_members()) return;
    if (const std::optional<FixedPrecision>& fixed = fixed_precision(node->op); fixed && !node->is(NodeKind::Call)) {
      for (size_t index = 0; index < node->children.size(); ++index)
        _essl_precision_convert_args(node, index, index + 1, fixed->argument(index));
      return;
    }
    for (size_t index = 0; index < node->children.size(); ++index) {
      _essl_precision_convert_args(node, index, index + 1, operand_precision(*node, index));
    }
  }

  // Converts the operands from `first` to `end` that stand for values, not variables.
  void _essl_precision_convert_args(essl_node* node, size_t first, size_t end, Precision wanted) {
    for (size_t index = first; index < end; ++index) {
      if (!is_reference(*node, index)) node->children[index] = convert(node->child(index), wanted);
    }
  }

  static Precision operand_precision(const essl_node& node, size_t index) {
    if (node.is(NodeKind::Call)) return precision_of(node.symbol->parameters[index]);
    if (node.is(NodeKind::Constructor) && node.type->has_members()) return precision_of(node.type->members[index]);
    if (const std::optional<FixedPrecision>& fixed = fixed_precision(node.op))
      return fixed->argument(index) != None ? fixed->argument(index) : fixed->result;
    return shares_precision(node, index) ? node.precision : None;
  }

  essl_node* convert(essl_node* node, Precision wanted) {
    if (wanted == None || !node->type->_essl_type_get_innermost()._essl_type_is_scalar_or_vector()) return node;
    const essl_type* type = types_._essl_type_with_precision(node->type, wanted);
    if (type == node->type) return node;
    if (!node->is_constant()) node = _essl_node_new_conversion(compilation_.arena, node);
    node->type = type;
    node->precision = wanted;
    return node;
  }

  static constexpr const char* kFunctionNoun = "function";

  Compilation& compilation_;
  essl_type_store& types_;
  DefaultPrecisions defaults_;
  const essl_symbol* function_ = nullptr;
  uint64_t shared_bytes_ = 0;
};

}  // namespace

void _essl_precision_run(Compilation& compilation) { essl_precision_context(compilation).run(); }

}  // namespace quor::essl
