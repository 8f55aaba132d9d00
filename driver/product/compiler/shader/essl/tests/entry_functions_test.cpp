/*
 * Compiles small shaders and checks which statements their entry function runs ahead of its first
 * call. Each row's source goes through CheckedShader, prologue collects the leading statements of
 * the first entry's body, and shape turns each into text to compare with the row's list. The
 * comparison is exact, so a missing, extra or reordered statement fails the row.
 */
#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

// The shape of a statement of the prologue: `?` for an undefined scalar, braces for a constructor.
std::string shape(const essl_node* node) {
  switch (node->kind) {
    case NodeKind::Assign: return shape(node->child(0)) + " = " + shape(node->child(1));
    case NodeKind::Variable: return std::string(node->symbol->name);
    case NodeKind::Undefined: return "?";
    // Only the first component is printed, with the six decimals of std::to_string, so 2.0 reads
    // 2.000000.
    case NodeKind::Constant: return std::to_string(node->values[0].as_double());
    case NodeKind::Constructor: {
      std::string parts;
      for (const essl_node* child : node->children) parts += (parts.empty() ? "" : ",") + shape(child);
      return "{" + parts + "}";
    }
    default: return "other";
  }
}

// What the entry function does before it calls main.
std::vector<std::string> prologue(const CheckedShader& shader) {
  std::vector<std::string> statements;
  for (const essl_node* statement : shader.unit()->entries[0]->body->children) {
    // A body with no call at its top level yields all its statements.
    if (statement->is(NodeKind::Call)) break;
    statements.push_back(shape(statement));
  }
  return statements;
}

TEST(EntryFunctions, VertexOutputArraysAndBlocksStartUndefined) {
  struct Row {
    ShaderKind stage;
    std::string source;
    std::vector<std::string> prologue;
  };
  // The first row also pins that pair comes before g and that the scalar output plain gets no
  // statement. A vec2 and a float[2] both read {?,?}, as in the block row.
  const Row rows[] = {
      {ShaderKind::Vertex,
       "#version 300 es\nout vec2 pair[2];\nout float plain;\nfloat g = 2.0;\n"
       "void main() { pair[1].x = 1.0; plain = 1.0; }\n",
       {"pair = {{?,?},{?,?}}", "g = 2.000000"}},
      {ShaderKind::Vertex, "#version 100\nvarying float v[3];\nvoid main() { v[0] = 1.0; }\n", {"v = {?,?,?}"}},
      {ShaderKind::Vertex,
       "#version 320 es\nout Block { vec2 a; float b[2]; } block;\nvoid main() { block.a = vec2(1.0); }\n",
       {"block = {{?,?},{?,?}}"}},
      {ShaderKind::Vertex, "#version 300 es\nout float unused[2];\nvoid main() {}\n", {"unused = {?,?}"}},
      // Built-in outputs are written whole by the stage's own code.
      {ShaderKind::Vertex, "#version 300 es\nvoid main() { gl_Position = vec4(1.0); }\n", {}},
      {ShaderKind::Vertex,
       "#version 320 es\nout gl_PerVertex { vec4 gl_Position; };\nvoid main() { gl_Position = vec4(1.0); }\n",
       {}},
      {ShaderKind::Fragment,
       "#version 300 es\nprecision mediump float;\nout vec4 colours[2];\nvoid main() { colours[0] = vec4(1.0); }\n",
       {}},
  };
  for (const Row& row : rows) {
    CheckedShader shader(row.stage, row.source);
    // prologue dereferences the unit, so a failed compile must end the test here.
    ASSERT_NE(shader.unit(), nullptr) << shader.log();
    EXPECT_EQ(prologue(shader), row.prologue) << row.source;
  }
}

}  // namespace
}  // namespace quor::essl
