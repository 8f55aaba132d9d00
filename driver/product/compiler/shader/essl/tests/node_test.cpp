/*
 * Checks how syntax tree nodes hold their children, what a clone of one node or of a whole tree
 * shares with its source, and which expressions count as constant. Each test makes its nodes,
 * symbols and types in the arena of a fresh fixture, so none of them is deleted one by one.
 * Children are compared by pointer, which is what tells a shared child from a copied one.
 */
#include <gtest/gtest.h>

#include "compiler/shader/essl/node.h"
#include "compiler/shader/essl/symbol.h"
#include "compiler/shader/essl/types.h"

namespace quor::essl {
namespace {

class Nodes : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on an arena that was not
  // set up.
  void SetUp() override { ASSERT_TRUE(_essl_mempool_init(arena_, 0, tracker_)); }

  // Each constant has its own index as its value, so a leaf found later in a list tells which one
  // it is.
  std::vector<essl_node*> leaves(size_t count) {
    std::vector<essl_node*> made;
    for (size_t index = 0; index < count; ++index) made.push_back(new_int_constant(arena_, int64_t(index)));
    return made;
  }

  static std::vector<essl_node*> children_of(const essl_node* node) {
    return {node->children.begin(), node->children.end()};
  }

  // Declared before the arena, which is set up with it, so that it is destroyed after the arena.
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
};

// The slots after a node are its first children; a list that outgrows them moves, keeping what it held.
TEST_F(Nodes, ChildrenKeepTheirOrderAsTheListGrows) {
  for (essl_node* node : {_essl_node_new_block(arena_), _essl_node_new_case(arena_, new_int_constant(arena_, 7)),
                          _essl_node_new_for(arena_, nullptr, nullptr, nullptr, nullptr)}) {
    // Starts from whatever children the factory gave the node, so the loop needs no knowledge of
    // how many slots each kind begins with.
    std::vector<essl_node*> expected = children_of(node);
    // All 17 leaves exist before the first append, because the range is evaluated once.
    for (essl_node* leaf : leaves(17)) {
      _essl_node_append_child(arena_, node, leaf);
      expected.push_back(leaf);
      // Comparing after each append, not just at the end, shows at which length a move lost or
      // reordered a child.
      ASSERT_EQ(children_of(node), expected);
    }
  }
}

// A clone shares the children but not the list, so that what is added to one is not seen in the other, and the
// neighbour of either in the arena is left alone.
TEST_F(Nodes, CloneHasAListOfItsOwn) {
  std::vector<essl_node*> arguments = leaves(2);
  essl_node* call = _essl_node_new_constructor(arena_, {arguments[0], arguments[1]});
  // Made between the call and its clone, so that a list of the call that grew past its slots in
  // place would run into this node.
  essl_node* neighbour = new_int_constant(arena_, 99);
  essl_node* clone = _essl_node_clone(arena_, call);
  EXPECT_EQ(children_of(clone), arguments);

  // The clone goes from 2 to 7 children while the call must stay at 2, to which the next line adds
  // a third.
  for (essl_node* leaf : leaves(5)) _essl_node_append_child(arena_, clone, leaf);
  _essl_node_append_child(arena_, call, neighbour);
  EXPECT_EQ(children_of(call), (std::vector{arguments[0], arguments[1], neighbour}));
  EXPECT_EQ(clone->children.size(), 7u);
  // Slots 0 and 1 hold the shared arguments, so slot 2 is the first appended leaf, whose value is
  // 0.
  EXPECT_EQ(clone->child(2)->constant_int(), 0);
  EXPECT_EQ(neighbour->constant_int(), 99);
  EXPECT_TRUE(neighbour->children.empty());
}

TEST_F(Nodes, TreeCloneCopiesEveryNodeAndKeepsThePayload) {
  essl_node* constant = new_int_constant(arena_, 5);
  essl_node* field = _essl_node_new_unary(arena_, Op::Field, constant);
  field->field = "xy";
  // The missing right operand checks that the copy passes over a null child yet keeps its slot, so
  // the copy still has two children.
  essl_node* root = _essl_node_new_binary(arena_, field, Op::Add, nullptr);

  essl_node* copy = _essl_node_clone_tree(arena_, root);
  ASSERT_NE(copy, root);
  ASSERT_EQ(copy->children.size(), 2u);
  EXPECT_EQ(copy->child(1), nullptr);
  const essl_node* field_copy = copy->child(0);
  // The pointers must differ at each level, while the field name and the value 5 must come through
  // unchanged.
  ASSERT_NE(field_copy, field);
  EXPECT_EQ(field_copy->field, "xy");
  ASSERT_NE(field_copy->child(0), constant);
  EXPECT_EQ(field_copy->child(0)->constant_int(), 5);
}

// What a constant initialiser may be: constants, and arrays and structs built only from them.
TEST_F(Nodes, ConstantExpressions) {
  essl_type_store types(arena_);
  const essl_type* vec3 = essl_type_store::float_type(3);
  const essl_type* array = types._essl_type_new_array(vec3, 2);
  // Only the kind is set, so the struct rows below are decided without any list of members.
  const essl_type structure{.kind = TypeKind::Struct};
  essl_symbol* variable = _essl_symbol_new_variable(arena_, "v", vec3, ScopeKind::Local, AddressSpace{}, BuiltinId{});
  // No checker runs on these hand-made nodes, so each is given its type here.
  auto constructor = [&](const essl_type* type, std::initializer_list<essl_node*> arguments) {
    return with_type(_essl_node_new_constructor(arena_, arguments), type);
  };
  essl_node* constant = leaves(1)[0];
  essl_node* reference = with_type(_essl_node_new_variable_ref(arena_, variable), vec3);
  struct Case {
    const char* what;
    essl_node* node;
    bool is_constant;
  };
  // The variable comes second in its rows, so a query that looked only at the first argument would
  // fail them. The nested array has one argument where its type has two elements, and still counts
  // as constant.
  for (const Case& test : std::initializer_list<Case>{
           {"a constant", constant, true},
           {"a vector built from constants but left unfolded", constructor(vec3, {constant, constant, constant}),
            false},
           {"an array of constants", constructor(array, {constant, constant}), true},
           {"an array with a variable after its first element", constructor(array, {constant, reference}), false},
           {"a struct of constants", constructor(&structure, {constant, constructor(array, {constant})}), true},
           {"a struct with a variable", constructor(&structure, {constant, reference}), false},
           {"a variable", reference, false},
       }) {
    EXPECT_EQ(_essl_node_is_constant_expression(test.node), test.is_constant) << test.what;
  }
}

}  // namespace
}  // namespace quor::essl
