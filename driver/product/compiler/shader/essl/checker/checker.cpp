// The walk over the tree, children first, and the rules of statements.

#include "compiler/shader/essl/checker/checker.h"

#include "compiler/shader/essl/folder/folder.h"
#include "compiler/shader/essl/preprocessor/token.h"
#include "cutils/scoped_value.h"

namespace quor::essl {

using enum ErrorCode;

// Walks the tree and checks each node after its children, so that a parent finds their types set
// and their constants folded. An expression may be replaced by another node, and check_children
// writes the replacement back into the tree; statements come back unchanged. Functions and
// switches direct their own walk, because function_ and switch_ must be set before the returns and
// case labels inside them are reached. The Use handed down tells whether a value is read whole,
// read in part or not read here.
essl_checker::essl_checker(Compilation& compilation)
    : compilation_(compilation),
      language_(compilation.language),
      unit_(compilation.unit),
      report_(compilation.report),
      types_(compilation.types) {}

// Returns the node that takes its place.
essl_node* essl_checker::_essl_check_node(essl_node* node, Use use) {
  // Handled before check_children, since the prototype has to be checked ahead of the body.
  if (node->is(NodeKind::Function)) {
    check_function(node);
    return node;
  }
  if (node->is(NodeKind::Switch)) {
    check_switch(node);
    return node;
  }
  check_children(node, use);
  if (node->is_expression()) {
    node = _essl_check_single_node(node, use);
    // Must come before folding, which works on the node as a value. An array that is merely
    // indexed arrives as ReadPart and may be larger than the limit.
    if (use == Use::Read) check_whole_value(node);
    return _essl_fold_node(compilation_, node);
  }
  switch (node->kind) {
    case NodeKind::Discard:
      if (!compilation_.is_stage(ShaderKind::Fragment))
        reject(L0001, node, "'discard' can only be used in fragment shaders.");
      break;
    case NodeKind::Return: check_return(node); break;
    case NodeKind::If: check_condition(node, 0, "if() condition must be of boolean type."); break;
    case NodeKind::While: check_condition(node, 0, "while() condition must be of boolean type."); break;
    case NodeKind::Do: check_condition(node, 1, "while() condition must be of boolean type."); break;
    case NodeKind::For: check_condition(node, 1, "for() condition must be of boolean type."); break;
    case NodeKind::Case: check_case_label(node); break;
    case NodeKind::Declaration: _essl_check_declaration(node); break;
    case NodeKind::StructDefinition: _essl_resolve_array_type(node->type, node->source_position); break;
    case NodeKind::InputLayout: check_input_layout(node); break;
    case NodeKind::DefaultPrecision:
      report_._essl_extension_warn_used(extension_of_type(*node->type, language_), node->source_position,
                                        "Extension '%s' used, default precision set");
      break;
    case NodeKind::OutputLayout:
      if (node->layout->blend_support)
        report_._essl_extension_warn_used(Extension::AdvancedBlend, node->source_position,
                                          "Extension '%s' used, layout declaration set");
      // Accumulates over all output layouts, so one without a vertex count does not clear what an
      // earlier one set.
      seen_vertices_ |= node->layout->vertices.has_value();
      break;
    default: break;
  }
  return node;
}

void essl_checker::check_children(essl_node* node, Use use) {
  bool is_access = node->is_index() || node->is_unary(Op::Field);
  // A compound assignment such as a += b has an op and also reads its target, so its left side is
  // not exempt.
  bool only_written = node->is(NodeKind::Assign) && node->op == Op::None;
  for (size_t index = 0; index < node->children.size(); ++index) {
    essl_node*& child = node->children[index];
    // Optional parts are null, such as the value of a plain return.
    if (!child) continue;
    Use child_use = Use::Read;
    if (node->is(NodeKind::Call) || node->is_unary(Op::Length) || (index == 0 && only_written)) child_use = Use::Other;
    // The base of an access follows the access itself. In y = a.b[1] both a.b and a are ReadPart;
    // in a.b[1] = y both are Other.
    if (index == 0 && is_access) child_use = use == Use::Other ? Use::Other : Use::ReadPart;
    child = _essl_check_node(child, child_use);
    // A const variable that is indexed at run time stays a variable.
    if (index > 0 || !node->is_index()) child = fold_variable(compilation_, child);
  }
}

// Variables and length() may be replaced by another node, so their result is returned directly;
// the other kinds are changed in place.
essl_node* essl_checker::_essl_check_single_node(essl_node* node, Use use) {
  switch (node->kind) {
    case NodeKind::Variable: return check_variable(node, use);
    case NodeKind::Unary:
      if (node->op == Op::Length) return check_length(node);
      node->op == Op::Field ? check_field(node, use) : check_unary(node);
      break;
    case NodeKind::Binary:
      node->type = node->is_index() ? check_index(node) : _essl_check_binary_op(node, false);
      break;
    case NodeKind::Assign: check_assignment(node); break;
    case NodeKind::Select: check_selection(node); break;
    case NodeKind::Call: check_call(node); break;
    case NodeKind::Constructor: check_constructor(node); break;
    default: break;
  }
  return node;
}

// A value that is used as a whole is handled component by component.
void essl_checker::check_whole_value(const essl_node* node) const {
  if (node->type->is_aggregate() && _essl_type_component_count(*node->type) > kMaxValueComponents) {
    reject(L0001, node, "Value of type '%s' is too large", node->type);
  }
}

void essl_checker::notice_type(const essl_node* node, const essl_symbol& variable) const {
  report_._essl_extension_warn_used(extension_of_type(*variable.type, language_), node->source_position,
                                    "Extension '%s' used, variable '%s' with type '%s' referred", variable.name,
                                    variable.type);
}

void essl_checker::check_function(essl_node* node) {
  _essl_check_function_prototype(node);
  function_ = node->symbol;
  seen_return_ = false;
  if (!function_->body) return;
  // The result can be dropped because the body is a statement, and those are returned as they are.
  _essl_check_node(function_->body);
  // One return anywhere in the body is enough; whether every path reaches it is not examined.
  if (!seen_return_ && !function_->type->is(TypeKind::Void)) {
    report_.error(S0040, node->source_position, "Function '%s' has non-void return type but no return statement.",
                  function_->name);
  }
}

void essl_checker::check_return(essl_node* node) {
  seen_return_ = true;
  const essl_node* value = node->child(0);
  const essl_type* wanted = function_->type;
  if (!value && !wanted->is(TypeKind::Void)) {
    reject(S0038, node, "Function is declared with a return value but return statement has no argument.");
  }
  // This refuses any argument, even a call of another void function, whose type would otherwise
  // match.
  if (value && wanted->is(TypeKind::Void))
    reject(S0039, node, "Function is declared void but return statement has an argument.");
  if (value && !_essl_type_equal(*value->type, *wanted)) {
    reject(S0042, node, "Type mismatch, cannot convert from '%s' to '%s'", value->type, wanted);
  }
}

void essl_checker::check_condition(const essl_node* statement, size_t index, const char* refusal) const {
  // A scalar is required, so a bvec is refused just as an int is.
  if (statement->child(index)->type->is_scalar(TypeKind::Bool)) return;
  reject(S0003, statement, refusal);
}

void essl_checker::check_switch(essl_node* node) {
  essl_node*& selector = node->children[0];
  // Folded like any other child, and stored back through the reference into the switch node.
  selector = fold_variable(compilation_, _essl_check_node(selector));
  if (!selector->type->is_scalar(TypeKind::Int))
    reject(S0057, selector, "switch() condition must be a scalar integer.");
  essl_switch_record record = {selector};
  // Case labels look at switch_, so a nested switch needs a record of its own while its body is
  // walked: the same label value may occur in both.
  ScopedValue innermost(switch_, &record);
  _essl_check_node(node->child(1));
}

void essl_checker::check_case_label(const essl_node* node) {
  const essl_node* label = node->child(0);
  if (!label->is_constant()) reject(S0012, label, "case label must be a constant integer expression.");
  if (!label->type->is_scalar(TypeKind::Int)) reject(S0001, node, "case label must be a scalar integer.");
  // Being scalar integers is not enough, as there is no conversion between the label and the
  // selector.
  if (!_essl_type_equal(*label->type, *switch_->selector->type)) {
    reject(S0001, node, "Switch condition and case label must be of same type, cannot convert from '%s' to '%s'",
           switch_->selector->type, label->type);
  }
  // Labels are compared by value, so case 1 + 1 collides with case 2. On a duplicate, emplace
  // leaves the map alone and returns the first label, which the second message points to.
  auto [entry, is_new] = switch_->labels.emplace(label->values[0].bits, label);
  if (is_new) return;
  // Reported with error rather than reject, so that the position of the earlier label can still
  // follow.
  report_.error(L0001, label->source_position, "Duplicate case label");
  reject(L0001, entry->second, "previously used here");
}

}  // namespace quor::essl
