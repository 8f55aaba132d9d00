// Calls, and the prototypes of functions.

#include <algorithm>

#include "compiler/shader/essl/builtins/functions.h"
#include "compiler/shader/essl/checker/checker.h"
#include "compiler/shader/essl/preprocessor/token.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Resolves each call against the overloads of its name, applies the extra rules of built-in
// functions, and checks the prototypes that calls are matched with. check_call picks the overload
// first, since what follows reads node->symbol; the arguments come next and check_builtin_call
// last. A prototype has its parameter and return types resolved before it is compared with the
// earlier functions of its name, which also links it to its definition. The code relies on reject
// not coming back, while report_.error records a problem and lets the checking go on.
constexpr const char* kNoOverload = "No matching overload for function '%s' found";

// Searched in this order, so an argument that loses both 'readonly' and 'coherent' is refused for
// 'readonly'.
constexpr std::pair<TypeQualifier, const char*> kDiscardedAccess[] = {
    {TypeQualifier::ReadOnly, "Function call discards 'readonly' access qualifier."},
    {TypeQualifier::WriteOnly, "Function call discards 'writeonly' access qualifier."},
    {TypeQualifier::Volatile, "Function call discards 'volatile' access qualifier."},
    {TypeQualifier::Coherent, "Function call discards 'coherent' access qualifier."}};

constexpr std::pair<Storage, const char*> kStorageOnReturnType[] = {
    {Storage::Const, "Const qualifier used on return type"},
    {Storage::Attribute, "Attribute qualifier used on return type"},
    {Storage::Varying, "Varying qualifier used on return type"},
    {Storage::Uniform, "Uniform qualifier used on return type"},
    {Storage::In, "Input qualifier used on return type"},
    {Storage::Out, "Output qualifier used on return type"},
    {Storage::InOut, "Output qualifier used on return type"},
    {Storage::Shared, "'shared' qualifier used on return type"},
    {Storage::Buffer, "Buffer qualifier used on return type"}};

// The storage qualifiers that the parser lets through on a parameter: it turns const, in, out and inout into the
// parameter's direction and type, and refuses the others itself.
constexpr std::pair<Storage, const char*> kStorageOnParameter[] = {
    {Storage::Attribute, "Attribute qualifier used on function parameter"},
    {Storage::Varying, "Varying qualifier used on function parameter"},
    {Storage::Uniform, "Uniform qualifier used on function parameter"},
    {Storage::Buffer, "Buffer qualifier used on function parameter"}};

// The types must be equal one by one, with no conversion, so an int argument does not match a
// float parameter. std::ranges::equal also fails when the counts differ, which rules out calls
// with too few or too many arguments.
bool accepts(const essl_symbol& function, const essl_node& call) {
  return std::ranges::equal(function.parameters, call.children,
                            [](const essl_member& parameter, const essl_node* argument) {
                              return _essl_type_equal(*parameter.type, *argument->type);
                            });
}

// Those of the variable and of every member on the way to the argument.
Flags<TypeQualifier> memory_qualifiers_of(const essl_node* argument) {
  Flags<TypeQualifier> qualifiers;
  // Goes from the outermost access down to the base, as from b.s.x to b.s to b. Only a member step
  // adds qualifiers, looked up in the type of the node below it; an index adds none.
  for (; argument->is_access(); argument = argument->child(0)) {
    if (argument->op == Op::Member) qualifiers |= argument->child(0)->type->members[argument->member].qualifiers.memory;
  }
  // A base that is not a variable, such as the result of a call, has no symbol to ask, but the
  // qualifiers of the members passed on the way still count.
  return argument->is(NodeKind::Variable) ? qualifiers | argument->symbol->qualifiers.memory : qualifiers;
}

// The argument of a texture function that holds the texel offset, if it has one.
std::optional<size_t> offset_argument(const essl_node& call) {
  // The result counts from 0, with the sampler as argument 0. The plain forms have just the
  // coordinate before the offset, the fetch and Lod forms one argument more, the Grad forms two
  // derivatives.
  switch (call.op) {
    case Op::TextureOffset:
    case Op::TextureProjOffset: return 2;
    case Op::TexelFetchOffset:
    case Op::TextureLodOffset:
    case Op::TextureProjLodOffset: return 3;
    case Op::TextureGradOffset:
    case Op::TextureProjGradOffset: return 4;
    case Op::TextureGatherOffset:
    // A float in third place is the reference depth of a shadow lookup, which moves the offset
    // from 2 to 3.
    case Op::TextureGatherOffsets: return call.child(2)->type->is(TypeKind::Float) ? 3 : 2;
    default: return std::nullopt;
  }
}

}  // namespace

void essl_checker::check_call(essl_node* node) {
  essl_symbol* function = node->symbol;
  while (function && !accepts(*function, *node)) function = _essl_next_overload(compilation_, function);
  // node->symbol still holds the first candidate here and gives the message its name when function
  // is null. The next lines dereference function, so they depend on reject ending the check.
  if (!function) reject(S0001, node, kNoOverload, node->symbol->name);
  node->symbol = function;
  // A call yields a value, so the qualifiers of the declared return type are not passed on to the
  // expression.
  node->type = types_._essl_type_unqualified(function->type);
  for (size_t index = 0; index < node->children.size(); ++index) check_argument(node, index);
  if (function->kind == SymbolKind::BuiltinFunction) return check_builtin_call(node);
  // Calls of user functions are collected once their arguments have passed; built-in ones have
  // returned above and do not enter the list.
  user_calls_.push_back(node);
}

void essl_checker::check_argument(const essl_node* call, size_t index) {
  const essl_symbol& function = *call->symbol;
  const essl_member& parameter = function.parameters[index];
  const essl_node* argument = call->child(index);
  Flags<Direction> direction = parameter.qualifiers.direction;
  // The walk visits arguments with Use::Other, which skips this test, so it is made here, for in
  // and out parameters alike.
  check_whole_value(argument);

  // An image is passed by reference, anything else is read or written right here.
  Flags<TypeQualifier> binding;
  if (_essl_type_is_image(*argument->type)) {
    binding = TypeQualifier::ReadOnly | TypeQualifier::WriteOnly;
    // The body of a user function knows the image only by its parameter, so losing volatile or
    // coherent counts there. A built-in function is not held to these two.
    if (function.kind == SymbolKind::Function) binding |= TypeQualifier::Volatile | TypeQualifier::Coherent;
  } else {
    // An in parameter reads the argument, which 'writeonly' forbids; an out parameter writes it,
    // which 'readonly' forbids. An inout parameter has both directions and is refused for either.
    binding.set(TypeQualifier::WriteOnly, direction.has(Direction::In))
        .set(TypeQualifier::ReadOnly, direction.has(Direction::Out));
  }
  // What the argument has, cut down to what matters for this parameter, less what the parameter
  // repeats. A readonly coherent image given to a user function whose parameter is just readonly
  // leaves coherent, and the call is refused.
  Flags<TypeQualifier> discarded = (memory_qualifiers_of(argument) & binding).without(parameter.type->qualifiers);
  for (auto [qualifier, message] : kDiscardedAccess) {
    if (discarded.has(qualifier)) reject(S0001, call, message);
  }
  if (direction.has(Direction::Out)) _essl_check_lvalue(argument);
}

void essl_checker::check_builtin_call(essl_node* node) {
  const essl_symbol& function = *node->symbol;
  Op op = node->op = function.operation;
  // Comparison functions and not() take the node kinds of operators, so code that handles Binary
  // and Unary nodes must expect them from calls too.
  node->kind = is_comparison(op) ? NodeKind::Binary : op == Op::Not ? NodeKind::Unary : NodeKind::BuiltinCall;
  report_._essl_extension_warn_used(function.extension, node->source_position,
                                    "Extension '%s' used, function call to '%s'", function.name);
  essl_symbol* root = node->children.empty() ? nullptr : _essl_node_find_root_symbol(*node->child(0));

  if (is_texture(op)) check_texture_arguments(node);
  if (is_interpolation(op)) check_interface_argument(node, Storage::In, "'in'");
  if (op == Op::LoadExplicit || op == Op::StoreExplicit) {
    // Only a compute shader reaches its outputs through their descriptors: the other stages keep theirs in their own
    // memory and write them once, when the shader ends, so no element of one can be named.
    if (compilation_.is_stage(ShaderKind::Compute))
      check_interface_argument(node, Storage::In | Storage::Out, "'in' or 'out'");
    else
      check_interface_argument(node, Storage::In, "'in'");
  }
  if (is_memory_atomic(op)) {
    if (!root->has_storage(Storage::Buffer | Storage::Shared)) {
      reject(L0001, node, "In function '%s' parameter 1 must be either a buffer or a shared variable.", function.name);
    }
    // Set on the root variable, so an atomic on one element marks the variable as a whole.
    root->atomic_target = true;
  }
  // The arguments were folded before the call was checked, so a constant expression can pass here
  // as well as a literal.
  if (is_tile_read(op) && op != Op::TileReadRgb9e5 && !std::ranges::all_of(node->children, &essl_node::is_constant)) {
    reject(L0001, node, "Both parameters of function '%s' must be constant.", function.name);
  }
  if ((op == Op::AllSamplesEqual && !node->child(0)->is_constant())) {
    reject(L0001, node, "Render target mask parameter of function '%s' must be constant.", function.name);
  }
  if (op == Op::PackedSwizzle2x16 && !node->child(1)->is_constant()) {
    reject(L0001, node, "Selector parameter of function '%s' must be constant.", function.name);
  }
  // Argument 2 is the value to store: an R8 image takes a scalar, any other format a vector.
  // Overload matching compares types and does not look at the format, so both mismatches are
  // caught here and reported as if no overload existed.
  if (op == Op::ImageStore &&
      node->child(2)->type->is_scalar() != (root && root->qualifiers.image_format == ImageFormat::R8)) {
    reject(S0001, node, kNoOverload, function.name);
  }
}

// The first argument must name an input or output of the shader, not just give its value.
void essl_checker::check_interface_argument(const essl_node* call, Flags<Storage> storage, const char* wanted) const {
  const essl_node* root = call->child(0);
  // Steps down through array elements and block members, so v, v[1] and block.v[1] all end at a
  // variable. A member of a plain struct stops the loop at a node that is not a variable, and is
  // refused.
  while ((root->is_index() && root->child(0)->type->element) ||
         (root->is_unary(Op::Member) && root->child(0)->type->is(TypeKind::Block))) {
    root = root->child(0);
  }
  bool is_variable = root->is(NodeKind::Variable);
  // A gl_ variable is turned down even when its storage fits, which is why the message asks for a
  // "user defined" one once a variable has been found.
  if (is_variable && root->symbol->has_storage(storage) && !root->symbol->name.starts_with("gl_")) return;
  reject(L0001, call, "Parameter 1 in function '%s' must be a %svariable or array element qualified with %s.",
         call->symbol->name, is_variable ? "user defined " : "", wanted);
}

// The hardware wants offsets and the gathered component as immediates.
void essl_checker::check_texture_arguments(const essl_node* call) const {
  // Arguments are counted from 0 here and from 1 in the message. The error does not end the check,
  // so a bad offset and a bad component can both be reported for one call; the result says whether
  // the value may be read.
  auto require_constant = [&](size_t index) {
    if (call->child(index)->is_constant()) return true;
    report_.error(S0012, call->child(index)->source_position,
                  "Texture operation argument #%zu must be a constant expression", index + 1);
    return false;
  };
  std::optional<size_t> offset = offset_argument(*call);
  // GpuShader5 frees the offset of textureGatherOffset alone; the four offsets of
  // textureGatherOffsets must be constant even then.
  if (offset && (call->op != Op::TextureGatherOffset || !language_._essl_extension_enabled(Extension::GpuShader5)))
    require_constant(*offset);

  size_t last = call->children.size() - 1;
  // Relies on the gather operations standing last among the texture operations in Op. The type
  // tells the component apart: textureGather(s, p, 2) ends in a scalar int, while textureGather(s,
  // p) ends in a vector and a shadow gather in a float or an offset.
  bool has_component = call->op >= Op::TextureGather && call->child(last)->type->is_scalar(TypeKind::Int);
  // The order matters: values[0] is read only once the argument is known to be constant.
  if (has_component && require_constant(last) && call->child(last)->values[0].bits >= kMaxVectorSize) {
    report_.error(S0012, call->child(last)->source_position, "Texture operation argument #%zu must be between 0 and %u",
                  last + 1, kMaxVectorSize - 1);
  }
}

// Changes the symbol in place. The parameter types and the return type must be resolved before
// relate_overloads compares them with those of earlier functions.
void essl_checker::_essl_check_function_prototype(const essl_node* node) {
  essl_symbol& function = *node->symbol;
  if (language_.is_es100() && function.type->contains_array()) reject(S0041, node, "Function returns an array.");
  check_return_qualifiers(node);
  for (essl_member& parameter : function.parameters) check_parameter(node, parameter);
  function.type = _essl_resolve_array_type(function.type, node->source_position);
  if (function.type->contains(
          [](const essl_type& type) { return type.is_opaque() || type.is(TypeKind::AtomicUint); })) {
    reject(S0042, node, "Opaque type used as return type");
  }
  // The whole chain is visited, since a definition may follow several prototypes and has to be
  // linked to each.
  for (essl_symbol* earlier = function.next_overload; earlier; earlier = earlier->next_overload)
    relate_overloads(node, *earlier);
}

void essl_checker::check_return_qualifiers(const essl_node* node) const {
  const essl_qualifier_set& qualifiers = node->symbol->qualifiers;
  for (auto [storage, message] : kStorageOnReturnType) {
    if (qualifiers.storage.has(storage)) reject(S0042, node, message);
  }
  if (qualifiers.memory) reject(S0042, node, "Memory access qualifier used on return type");
  if (qualifiers.interpolation != Interpolation::None)
    reject(S0042, node, "Interpolation qualifier used on return type");
  if (qualifiers.precise) reject(S0042, node, "'precise' qualifier used on return type");
}

void essl_checker::check_parameter(const essl_node* node, essl_member& parameter) {
  const essl_type* type = parameter.type = _essl_resolve_array_type(parameter.type, parameter.source_position);
  // The variable seen by the body must get the same resolved type as the parameter seen by
  // callers.
  if (parameter.symbol) parameter.symbol->type = type;
  Flags<Direction> direction = parameter.qualifiers.direction;
  if (type->without_arrays().is(TypeKind::Void)) reject(L0001, node, "Cannot declare a variable of type void");
  // Holds for out and inout alike, as inout sets both directions.
  if (direction.has(Direction::Out)) {
    if (type->contains_sampler()) reject(L0001, node, "Samplers cannot have out or inout parameter qualifier.");
    if (type->contains_kind(TypeKind::AtomicUint))
      reject(L0001, node, "Type atomic_uint cannot have out or inout parameter qualifier.");
    if (type->contains_image()) reject(L0001, node, "Images cannot have out or inout parameter qualifier.");
    if (type->qualifiers.has(TypeQualifier::Const)) {
      // The subtraction needs parameter to be an element of the function's own list, not a copy.
      // The second parameter is at offset 1 and is reported as number 2.
      int number = static_cast<int>(&parameter - node->symbol->parameters.data() + 1);
      reject(L0001, node, "In function '%s', parameter %d has both 'const' and '%s' qualifiers.", node->symbol->name,
             number, direction.has(Direction::In) ? "inout" : "out");
    }
  }
  for (auto [storage, message] : kStorageOnParameter) {
    if (parameter.qualifiers.storage.has(storage)) reject(S0045, node, message);
  }
  if (parameter.qualifiers.interpolation != Interpolation::None)
    reject(S0045, node, "Interpolation qualifier used on function parameter");

  Extension extension = extension_of_type(*type, language_);
  if (parameter.name.empty())
    return report_._essl_extension_warn_used(extension, node->source_position,
                                             "Extension '%s' used, unnamed parameter has type '%s'", type);
  report_._essl_extension_warn_used(extension, node->source_position,
                                    "Extension '%s' used, parameter '%s' has type '%s'", parameter.name, type);
}

// A function must be another overload than an earlier one of its name, or its prototype or definition.
void essl_checker::relate_overloads(const essl_node* node, essl_symbol& earlier) const {
  essl_symbol& function = *node->symbol;
  auto parameters_agree = [&](auto agree) {
    return std::ranges::equal(function.parameters, earlier.parameters, agree);
  };
  bool is_builtin = earlier.kind == SymbolKind::BuiltinFunction;
  // Different parameter types make a separate overload, with nothing more to compare. Only version
  // 1.00 lets a user function overload a built-in one.
  if (!parameters_agree(
          [](const essl_member& a, const essl_member& b) { return _essl_type_equal(*a.type, *b.type); })) {
    if (is_builtin && !language_.is_es100())
      reject(S0054, node, "Overloading built-in function '%s' not allowed", function.name);
    return;
  }
  // With equal types the two must be the same function, so f(in float) and f(out float) cannot
  // stand side by side.
  if (!parameters_agree([](const essl_member& a, const essl_member& b) {
        return a.type->qualifiers == b.type->qualifiers && a.qualifiers.direction == b.qualifiers.direction;
      })) {
    // The message about a definition fits one case, a body that follows a prototype without one.
    // Everything else is a redeclaration.
    if (!function.body || earlier.body)
      reject(S0023, node, "Function '%s' redeclared with different parameter qualifier(s)", function.name);
    reject(S0043, node,
           "Parameter qualifiers of function definition do not match parameter qualifiers of function declaration for "
           "function '%s'.",
           function.name);
  }
  if (!_essl_type_equal(*function.type, *earlier.type)) {
    reject(S0023, node, "Function '%s' redeclared with different return type", function.name);
  }
  if (function.body && (earlier.body || is_builtin)) reject(S0023, node, "Function '%s' redefined", function.name);
  // Version 1.00 allows a single prototype; later versions let it be repeated, unless it is that
  // of a built-in function. A prototype and a definition pass, in either order.
  if (!function.body && !earlier.body && (language_.is_es100() || is_builtin)) {
    reject(S0023, node, "Function '%s' redeclared", function.name);
  }
  // Either side may come first, so the link is always set on the prototype and points to the
  // function with the body.
  if (function.body) earlier.definition = &function;
  if (earlier.body) function.definition = &earlier;
}

}  // namespace quor::essl
