// Random structures travel from one kind of storage to another, and every scalar must arrive where the queries say.

#include <bit>
#include <random>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using std::string;
using std::to_string;

// A scalar, vector or matrix, or one element of an array of them.
struct Leaf {
  // What follows the variable's name in an expression, such as ".m0[1].m2"; empty for a plain
  // variable.
  string path;
  char scalar;  // As in the names of vectors; 'f' for float.
  // A matrix has two or more columns, and anything else has one. Rows count the components of a
  // vector or of a matrix column.
  int columns, rows;

  // The bits that a buffer holds for this value: 5 is 0x40a00000 as a float, 1 as a bool by its
  // parity, and 5 as an integer.
  uint32_t word(int value) const {
    return scalar == 'f' ? std::bit_cast<uint32_t>(1.0f * value) : scalar == 'b' ? value % 2 : value;
  }
};

// The name is ready for a declaration, with any precision in front. The leaves lie flat in the
// order of declaration, with nested structures and arrays expanded.
struct Type {
  string name;
  std::vector<Leaf> leaves;
};

// Every choice draws on one generator, so the seed decides the types, and an added or removed draw
// changes whatever is chosen after it. The shader text needs `declarations` ahead of any use of
// the structures.
class TypeMaker {
 public:
  explicit TypeMaker(unsigned seed) : random_(seed) {}

  // Gives 0 to count - 1; count must not be 0.
  unsigned below(unsigned count) { return random_() % count; }
  const char* any(std::initializer_list<const char*> texts) { return texts.begin()[below(texts.size())]; }

  Type structure(int depth) {
    // The number is taken before the members are made, so the outermost structure of a fresh maker
    // is S0, the name that the test's blocks rely on.
    Type type{"S" + to_string(structures_++)};
    string members;
    for (unsigned i = 0, count = 1 + below(4); i < count; ++i) {
      Type member = depth && !below(3) ? structure(depth - 1) : basic();
      string sizes;
      // Half the members get no dimension, and about one in four of the rest gets two. Where
      // arrays may not nest, the product is 0.
      for (unsigned dimensions = nests_arrays_ * below(2) * (1 + !below(4)); dimensions--;)
        sizes = add_dimension(member) + sizes;
      const string name = "m" + to_string(i);
      members += member.name + " " + name + sizes + "; ";
      for (Leaf& leaf : member.leaves) type.leaves.emplace_back(leaf).path = "." + name + leaf.path;
    }
    // Nested structures have added their text by now, so each is declared before the structure
    // that uses it.
    declarations += "struct " + type.name + " { " + members + "};\n";
    return type;
  }

  // What may pass between stages: a plain type, or an array or a structure of those. Gives the array's size too.
  std::pair<Type, string> varying(bool may_be_array) {
    // Bools cannot pass between stages. This setting and the next stay in force for the maker's
    // later types.
    scalars_ = "ffiu";
    nests_arrays_ = false;
    // Depth 0 keeps other structures out of this one.
    if (!below(4)) return {structure(0), ""};
    Type type = basic();
    const string size = may_be_array && below(2) ? add_dimension(type) : "";
    return {type, size};
  }

  string declarations;

 private:
  Type basic() {
    const char scalar = scalars_[below(scalars_.size())];
    // Only floats form matrices, and those have two to four rows and columns. A single row rules a
    // matrix out.
    const int rows = 1 + below(4), columns = scalar == 'f' && rows > 1 && below(2) ? 2 + below(3) : 1;
    // GLSL names columns first: mat3x2 has three columns of two rows.
    const string name = columns > 1     ? "mat" + to_string(columns) + "x" + to_string(rows)
                        : rows > 1      ? (scalar == 'f' ? "" : string(1, scalar)) + "vec" + to_string(rows)
                        : scalar == 'f' ? "float"
                        : scalar == 'i' ? "int"
                        : scalar == 'u' ? "uint"
                                        : "bool";
    // A bool takes no precision qualifier. The leaf's path starts empty and grows from the front
    // as arrays and structures enclose it.
    return {(scalar == 'b' ? "" : any({"highp ", "mediump ", "lowp "})) + name, {{"", scalar, columns, rows}}};
  }

  // Replaces the leaves by one copy for each element, in index order, and returns the size for the
  // declaration: one leaf "" with length 2 becomes "[0]" and "[1]".
  string add_dimension(Type& type) {
    const unsigned length = 1 + below(3);
    const std::vector<Leaf> element = std::exchange(type.leaves, {});
    for (unsigned i = 0; i < length; ++i) {
      for (const Leaf& leaf : element) type.leaves.emplace_back(leaf).path = "[" + to_string(i) + "]" + leaf.path;
    }
    return "[" + to_string(length) + "]";
  }

  std::mt19937 random_;
  unsigned structures_ = 0;
  // The repeated letter makes floats twice as likely as any other scalar.
  string scalars_ = "ffiub";
  bool nests_arrays_ = true;
};

// The scalars of a leaf, column by column, as word offsets into its block.
std::vector<size_t> word_offsets(GLuint program, GLenum interface, const string& root, const Leaf& leaf) {
  // The queries have one entry for an innermost array of plain types, so a last index is cut off
  // and applied through the stride: ".m0[2]" asks for ".m0" and adds two strides. Indices further
  // inside the path belong to the queried name.
  const size_t bracket = leaf.path.ends_with(']') ? leaf.path.rfind('[') : leaf.path.size();
  const int element = bracket < leaf.path.size() ? std::stoi(leaf.path.substr(bracket + 1)) : 0;
  const GLenum properties[] = {GL_OFFSET, GL_ARRAY_STRIDE, GL_MATRIX_STRIDE, GL_IS_ROW_MAJOR};
  // The strides are 0 for what is no array or no matrix, so the formula below holds for plain
  // scalars and vectors too.
  std::array<GLint, std::size(properties)> values{};
  glGetProgramResourceiv(program, interface,
                         glGetProgramResourceIndex(program, interface, (root + leaf.path.substr(0, bracket)).c_str()),
                         values.size(), properties, values.size(), nullptr, values.data());
  const auto [offset, array_stride, matrix_stride, is_row_major] = values;
  std::vector<size_t> offsets;
  for (int column = 0; column < leaf.columns; ++column) {
    for (int row = 0; row < leaf.rows; ++row) {
      // With offset 16 and matrix stride 16, column 1 and row 2 lie at word (16 + 16) / 4 + 2 = 10
      // if column-major, and at (16 + 32) / 4 + 1 = 13 if row-major.
      offsets.push_back((offset + element * array_stride + (is_row_major ? row : column) * matrix_stride) /
                            sizeof(GLuint) +
                        (is_row_major ? column : row));
    }
  }
  return offsets;
}

void set_uniform(GLint location, const Leaf& leaf, const uint32_t* words) {
  const auto* floats = reinterpret_cast<const GLfloat*>(words);
  if (leaf.columns > 1) {
    constexpr decltype(glUniformMatrix2fv)* kSetters[3][3] = {
        {glUniformMatrix2fv, glUniformMatrix2x3fv, glUniformMatrix2x4fv},
        {glUniformMatrix3x2fv, glUniformMatrix3fv, glUniformMatrix3x4fv},
        {glUniformMatrix4x2fv, glUniformMatrix4x3fv, glUniformMatrix4fv}};
    // Sizes run from 2 to 4, hence the - 2. The words come column by column, so nothing is
    // transposed.
    kSetters[leaf.columns - 2][leaf.rows - 2](location, 1, GL_FALSE, floats);
  } else if (leaf.scalar == 'f') {
    std::array{glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv}[leaf.rows - 1](location, 1, floats);
  } else if (leaf.scalar == 'u') {
    std::array{glUniform1uiv, glUniform2uiv, glUniform3uiv, glUniform4uiv}[leaf.rows - 1](location, 1, words);
  } else {
    // Bools come here as well; the integer setters accept them and take any value but 0 as true.
    std::array{glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv}[leaf.rows - 1](
        location, 1, reinterpret_cast<const GLint*>(words));
  }
}

// Runs the bound program once over a white output buffer at binding 1, and tells whether it wrote `expected` there.
testing::AssertionResult dispatch_writes(const std::vector<GLuint>& expected) {
  // Words that the shader should leave alone, such as padding, are white in `expected` too, so a
  // stray write shows up as a difference.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(expected.size(), kWhite)));
  glDispatchCompute(1, 1, 1);
  // Without the barrier, reading the buffer back might miss what the shader wrote.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  const std::vector<GLuint> actual = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, expected.size());
  const auto [wrong, right] = std::ranges::mismatch(actual, expected);
  if (wrong == actual.end()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "word " << wrong - actual.begin() << " is " << std::hex << *wrong << ", not "
                                     << *right;
}

// The whole structure at once, or each leaf on its own, or that with indices that the compiler cannot know.
string copy_statements(TypeMaker& maker, const Type& type, const string& to, const string& from) {
  const unsigned way = maker.below(3);
  if (way == 0) return to + " = " + from + ";\n";
  string text;
  for (const Leaf& leaf : type.leaves) {
    // In the third way a matrix is split into columns and a vector into components; a scalar stays
    // whole.
    const bool by_parts = way == 2 && leaf.rows > 1;
    for (int part = 0; part < (!by_parts ? 1 : leaf.columns > 1 ? leaf.columns : leaf.rows); ++part) {
      string path;
      // Each index gets "+ zero" before its bracket closes, so ".m1[2]" with part 0 becomes ".m1[2
      // + zero][0 + zero]". The shader must declare `zero`, a uniform that stays at its initial 0.
      for (char letter : leaf.path + (by_parts ? "[" + to_string(part) + "]" : ""))
        path += letter == ']' && way == 2 ? " + zero]" : string(1, letter);
      text += to + path + " = " + from + path + ";\n";
    }
  }
  return text;
}

using BlockLayoutsTest = GlTest;

// --gtest_random_seed chooses other structures.
TEST_F(BlockLayoutsTest, EveryScalarOfARandomStructureArrives) {
  constexpr unsigned kStructures = 60;
  constexpr size_t kMaxLeaves = 24, kBufferWords = 4096;
  constexpr int kValues = 127;
  constexpr GLenum kDefaultBlock = GL_NONE;
  // Each random seed owns a range of its own: 0 runs structures 0 to 59, and 1 runs 60 to 119.
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kStructures;
  for (unsigned seed = first_seed; seed < first_seed + kStructures; ++seed) {
    TypeMaker maker(seed);
    const Type type = maker.structure(2);
    // Large structures are passed over, so fewer than kStructures may really run.
    if (type.leaves.size() > kMaxLeaves) continue;
    const GLenum source = std::array<GLenum, 3>{kDefaultBlock, GL_UNIFORM, GL_BUFFER_VARIABLE}[seed % 3];
    // The float in front keeps the structure from starting at offset 0. The block has no instance
    // name, so shader and queries alike call the member by its bare name.
    const auto block = [&](const char* storage, int binding, const string& member) {
      // Uniform blocks get no std430, which GLSL ES allows for storage blocks alone.
      return string("layout(") + (*storage == 'u' ? maker.any({"std140", "shared"}) : maker.any({"std140", "std430"})) +
             maker.any({"", ", row_major"}) + ", binding = " + to_string(binding) + ") " + storage + " B_" + member +
             " { float before_" + member + "; S0 " + member + "; };\n";
    };
    string text = "layout(local_size_x = 1) in; uniform int zero;\n" + maker.declarations + block("buffer", 1, "to");
    text +=
        source == kDefaultBlock ? "uniform S0 from;\n" : block(source == GL_UNIFORM ? "uniform" : "buffer", 0, "from");
    // The copy in between passes through a variable of the shader, private or shared, and each of
    // the two copies picks its own way.
    text +=
        maker.any({"", "shared "}) + ("S0 between;\nvoid main() {\n" + copy_statements(maker, type, "between", "from"));
    text += copy_statements(maker, type, "to", "between") + "}\n";
    SCOPED_TRACE(testing::Message() << "seed " << seed << '\n' << text);
    GLuint program = 0;
    ASSERT_NO_THROW(program = use_program({{GL_COMPUTE_SHADER, text}}));

    std::vector<GLuint> input(kBufferWords), expected(kBufferWords, kWhite);
    int count = 0;
    for (const Leaf& leaf : type.leaves) {
      std::vector<uint32_t> words;
      // Notes the value where the output must have it, and keeps the words in leaf order for the
      // input. Values run from 0 to 126 and repeat after 127 scalars; at() throws should an offset
      // leave the buffer.
      for (size_t offset : word_offsets(program, GL_BUFFER_VARIABLE, "to", leaf))
        words.push_back(expected.at(offset) = leaf.word(++count % kValues));
      if (source == kDefaultBlock) {
        set_uniform(glGetUniformLocation(program, ("from" + leaf.path).c_str()), leaf, words.data());
        continue;
      }
      // The two blocks may differ in layout and majorness, but both lists run column by column, so
      // the same position means the same scalar.
      for (size_t i = 0; size_t offset : word_offsets(program, source, "from", leaf)) input.at(offset) = words[i++];
    }
    const GLenum input_target = source == GL_UNIFORM ? GL_UNIFORM_BUFFER : GL_SHADER_STORAGE_BUFFER;
    glBindBufferBase(input_target, 0, make_buffer(input_target, input));
    ASSERT_TRUE(dispatch_writes(expected));
  }
}

// Random varyings, loose or in a block, with the code of each stage that hands them on.
class Varyings {
 public:
  // Adds varyings until the next one would pass the limit, at one slot for each matrix column or
  // other leaf. The maker is kept by reference and must outlive this object.
  Varyings(TypeMaker& maker, bool are_arrayed) : maker_(maker), in_block_(maker.below(2)) {
    constexpr int kMaxSlots = 12;
    for (int slots = 0;;) {
      // A loose varying held once per vertex already has that array dimension, so it gets none of
      // its own. In a block the instance carries the vertex dimension instead.
      const auto [type, size] = maker.varying(in_block_ || !are_arrayed);
      for (const Leaf& leaf : type.leaves) slots += leaf.columns;
      if (slots > kMaxSlots) break;
      // Integers must be flat, and one integer member makes its whole structure flat. Floats are
      // flat half the time.
      const bool is_flat =
          maker.below(2) || std::ranges::any_of(type.leaves, [](const Leaf& leaf) { return leaf.scalar != 'f'; });
      variables_.push_back({type, size, is_flat ? "flat " : maker.any({"", "centroid "})});
    }
  }

  // `name` is that of the interface, and `rows` is "[]" where it has one for each vertex.
  string declare(const string& storage, const string& name, const string& rows = "") const {
    string text;
    for (size_t i = 0; i < variables_.size(); ++i) {
      const auto& [type, size, qualifier] = variables_[i];
      text += qualifier + storage + " " + type.name +
              (in_block_ ? " v" + to_string(i) : " " + name + to_string(i) + rows) + size + ";\n";
    }
    // A block "b" with rows "[]" ends in "} b[];", while a loose varying reads "b0[]". With no
    // varyings the text stays empty, as GLSL has no empty blocks.
    return in_block_ && !text.empty() ? storage + " Block_" + name + " {\n" + text + "} " + name + rows + ";\n" : text;
  }

  string copy(const string& to, const string& to_row, const string& from, const string& from_row) const {
    string text;
    for (size_t i = 0; i < variables_.size(); ++i)
      text += copy_statements(maker_, variables_[i].type, access(to, to_row, i), access(from, from_row, i));
    return text;
  }

  // `statement` makes the code for one scalar and its value. All but some constant ones depend on `zero`.
  template <typename Statement>
  string for_each_scalar(const string& name, Statement statement) const {
    string text;
    // Counting restarts with each call, so the first and last stages, which walk the same
    // varyings, give each scalar the same number. No value depends on the vertex, so interpolation
    // cannot change it.
    int count = 0;
    for (size_t i = 0; i < variables_.size(); ++i) {
      for (const Leaf& leaf : variables_[i].type.leaves) {
        for (int lane = 0; lane < leaf.columns * leaf.rows; ++lane) {
          // Lanes run column by column: in a mat3x2, lane 3 is column 1, row 1.
          const string column = leaf.columns > 1 ? "[" + to_string(lane / leaf.rows) + "]" : "";
          const string value = (leaf.scalar == 'f'   ? "float("
                                : leaf.scalar == 'i' ? "int("
                                                     : "uint(") +
                               to_string(++count) + (i % 3 == 1 ? ")" : " + zero)");
          text += statement(
              access(name, "", i) + leaf.path + column + (leaf.rows > 1 ? "[" + to_string(lane % leaf.rows) + "]" : ""),
              value);
        }
      }
    }
    return text;
  }

 private:
  struct Variable {
    Type type;
    string size, qualifier;
  };

  string access(const string& name, const string& row, size_t index) const {
    return in_block_ ? name + row + ".v" + to_string(index) : name + to_string(index) + row;
  }

  TypeMaker& maker_;
  const bool in_block_;
  std::vector<Variable> variables_;
};

TEST_F(BlockLayoutsTest, RandomVaryingsPassThroughEveryStage) {
  constexpr unsigned kPrograms = 24;
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kPrograms;
  for (unsigned seed = first_seed; seed < first_seed + kPrograms; ++seed) {
    // Four seeds in a row cover the four pipelines: neither stage, tessellation, geometry, and
    // both.
    const bool tessellates = seed % 2, has_geometry = seed / 2 % 2;
    TypeMaker maker(seed);
    const Varyings varyings(maker, tessellates || has_geometry);
    std::vector<Shader> shaders;
    string listing;
    // Each stage repeats `zero` and the structures, since each shader is compiled on its own. The
    // varyings must exist by now, or their structures would be missing from the text.
    const auto add = [&](GLenum stage, const string& declarations, const string& body) {
      shaders.push_back(
          {stage, "uniform int zero;\n" + maker.declarations + declarations + "void main() {\n" + body + "}\n"});
      listing += shaders.back().source;
    };

    string last = "a";
    // The three positions (-1, -1), (3, -1) and (-1, 3) make one triangle that covers the whole
    // viewport.
    add(GL_VERTEX_SHADER, varyings.declare("out", last),
        "gl_Position = vec4(4 * (gl_VertexID & 1) - 1, 2 * (gl_VertexID & 2) - 1, 0, 1);\n" +
            varyings.for_each_scalar(
                last, [](const string& scalar, const string& value) { return scalar + " = " + value + ";\n"; }));
    if (tessellates) {
      // Levels of 1 leave the patch a single triangle. Reading vertex 2 - gl_InvocationID is
      // harmless to the values, which are equal in all vertices, and exercises an index other than
      // the stage's own.
      add(GL_TESS_CONTROL_SHADER,
          "layout(vertices = 3) out;\n" + varyings.declare("in", "a", "[]") + varyings.declare("out", "b", "[]"),
          "gl_TessLevelInner[0] = 1.0; gl_TessLevelOuter = float[](1.0, 1.0, 1.0, 1.0);\n"
          "gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n" +
              varyings.copy("b", "[gl_InvocationID]", "a", "[2 - gl_InvocationID]"));
      add(GL_TESS_EVALUATION_SHADER,
          "layout(triangles) in;\n" + varyings.declare("in", "b", "[]") + varyings.declare("out", "c"),
          "gl_Position = mat3x4(gl_in[0].gl_Position, gl_in[1].gl_Position, gl_in[2].gl_Position) * gl_TessCoord;\n" +
              varyings.copy("c", "", "b", "[1]"));
      // Names the interface that the next stage reads, whichever stages take part.
      last = "c";
    }
    if (has_geometry) {
      // Outputs are undefined after EmitVertex(), so the copy is repeated for each vertex.
      add(GL_GEOMETRY_SHADER,
          "layout(triangles) in; layout(triangle_strip, max_vertices = 3) out;\n" + varyings.declare("in", last, "[]") +
              varyings.declare("out", "d"),
          "for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position;\n" + varyings.copy("d", "", last, "[i]") +
              "EmitVertex(); }\n");
      last = "d";
    }
    // White means that every scalar arrived. Otherwise red holds the number of the last wrong
    // scalar, and the tolerance of 0.25 absorbs interpolation error without confusing neighbouring
    // whole numbers.
    add(GL_FRAGMENT_SHADER, varyings.declare("in", last) + "out vec4 color;\n",
        "color = vec4(1);\n" + varyings.for_each_scalar(last, [](const string& scalar, const string& value) {
          return "if (abs(float(" + scalar + ") - float(" + value + ")) > 0.25) color = vec4(" + value +
                 ", 0, 0, 0) / 255.0;\n";
        }));

    SCOPED_TRACE(testing::Message() << "seed " << seed << '\n' << listing);
    ASSERT_NO_THROW(use_program(shaders));
    // A patch has three vertices by default, so the same count of 3 serves both modes.
    ASSERT_EQ(render([&] { glDrawArrays(tessellates ? GL_PATCHES : GL_TRIANGLES, 0, 3); })[0], kWhite);
  }
}

TEST_F(BlockLayoutsTest, RandomVaryingsAreCapturedWholeOrByElement) {
  constexpr unsigned kPrograms = 40, kVaryings = 3;
  constexpr int kMaxSlots = 14, kVertices = 3;
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kPrograms;
  for (unsigned seed = first_seed; seed < first_seed + kPrograms; ++seed) {
    TypeMaker maker(seed);
    string outputs, inputs, body, sum = "0.0";
    std::vector<string> names;
    std::vector<std::pair<Leaf, int>> scalars;  // As they are captured, with their values in vertex 0.
    int slots = 0, count = 0;
    for (unsigned i = 0; i < kVaryings; ++i) {
      const auto [type, size] = maker.varying(true);
      const string name = "v" + to_string(i);
      // Structures are skipped, known by their capital S, as other names start with a precision. A
      // varying that passes the limit still counts, so those after it are skipped too.
      if (type.name.starts_with('S') || (slots += type.leaves.size() * type.leaves[0].columns) > kMaxSlots) continue;
      const string qualifier = type.leaves[0].scalar == 'f' ? maker.any({"", "flat ", "centroid "}) : "flat ";
      outputs += qualifier + "out " + type.name + " " + name + size + ";\n";
      // About half the outputs have no matching input, so capture is also tried on varyings that
      // the fragment shader does not read.
      if (maker.below(2)) {
        inputs += qualifier + "in " + type.name + " " + name + size + ";\n";
        sum += " + float(" + name + type.leaves[0].path + ")";
      }
      // An array is captured either under its bare name or as a random choice of its elements,
      // which may turn out to be none.
      const bool by_element = !size.empty() && maker.below(2);
      if (!by_element) names.push_back(name);
      for (const Leaf& leaf : type.leaves) {
        const bool is_captured = !by_element || maker.below(2);
        if (by_element && is_captured) names.push_back(name + leaf.path);
        // Cuts the precision off the type to get its constructor: "highp vec3" gives " vec3(".
        body += name + leaf.path + " = " + type.name.substr(type.name.find(' '));
        for (int lane = 0; lane < leaf.columns * leaf.rows; ++lane) {
          // The count also runs on for elements left uncaptured, so a neighbour captured by
          // mistake shows a wrong value.
          body += (lane ? ", gl_VertexID + " : "(gl_VertexID + ") + to_string(++count);
          if (is_captured) scalars.emplace_back(leaf, count);
        }
        body += ");\n";
      }
    }
    if (names.empty()) continue;
    const string vertex_shader =
        outputs + "void main() { gl_Position = vec4(gl_VertexID & 1, gl_VertexID / 2, 0, 1);\n" + body + "}";
    SCOPED_TRACE(testing::Message() << "seed " << seed << '\n' << vertex_shader << testing::PrintToString(names));
    std::vector<const char*> captured;
    // The pointers lead into `names`, which must not change before the program is linked.
    for (const string& name : names) captured.push_back(name.c_str());
    ASSERT_NO_THROW(
        use_program({{GL_VERTEX_SHADER, vertex_shader},
                     {GL_FRAGMENT_SHADER, inputs + "out vec4 color; void main() { color = vec4(" + sum + "); }"}},
                    captured));

    std::vector<GLuint> expected;
    // Vertices follow one another, each with its captured scalars tightly packed in the order of
    // `names`. A scalar numbered 4 must read 4, 5 and 6 in the three vertices.
    for (int vertex = 0; vertex < kVertices; ++vertex) {
      for (const auto& [leaf, value] : scalars) expected.push_back(leaf.word(value + vertex));
    }
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0,
                     make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLuint>(expected.size())));
    glBeginTransformFeedback(GL_TRIANGLES);
    glDrawArrays(GL_TRIANGLES, 0, kVertices);
    glEndTransformFeedback();
    ASSERT_EQ(read_buffer<GLuint>(GL_TRANSFORM_FEEDBACK_BUFFER, expected.size()), expected);
  }
}

// The words of element [i][j][k] of an array of arrays of 3x3 matrices in a storage block, column by column. Only the
// first element of the outer array has entries, which give the stride of the others.
std::vector<size_t> matrix_words(GLuint program, const string& name, int i, int j, int k, bool row_major) {
  const GLenum properties[] = {GL_OFFSET, GL_ARRAY_STRIDE, GL_MATRIX_STRIDE, GL_IS_ROW_MAJOR,
                               GL_TOP_LEVEL_ARRAY_STRIDE};
  std::array<GLint, std::size(properties)> values{};
  // Index [0] stands for the outer and the innermost array, whose strides then reach the other
  // elements; each middle index has an entry of its own.
  const GLuint index =
      glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, (name + "[0][" + to_string(j) + "][0]").c_str());
  // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
  EXPECT_NE(index, GL_INVALID_INDEX) << name;
  glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, values.size(), properties, values.size(), nullptr,
                         values.data());
  const auto [offset, array_stride, matrix_stride, is_row_major, top_level_stride] = values;
  EXPECT_EQ(is_row_major, row_major) << name;
  std::vector<size_t> words;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      // In std430, element [1][2][1] of `From.m` starts at byte 208 + 288 + 48 = 544. Its column
      // 1, row 2 is word (544 + 32) / 4 + 1 = 145, as the matrix is row-major.
      words.push_back(
          (offset + i * top_level_stride + k * array_stride + (is_row_major ? row : column) * matrix_stride) /
              sizeof(GLuint) +
          (is_row_major ? column : row));
    }
  }
  return words;
}

// Arrays of arrays of row-major matrices in storage blocks: each element lies where the queries place it, read and
// written whole, element by element with constant indices, and through indices that the compiler cannot know. The
// copies go into matrices of either majorness, so that a row-major matrix read as a column-major one is not made good
// by a destination written the same wrong way.
TEST_F(BlockLayoutsTest, ArraysOfArraysOfRowMajorMatricesArriveInStorageBlocks) {
  constexpr size_t kBufferWords = 1024;
  // These must match the sizes [2][3][2] written into the shader text and the loops in the copies.
  constexpr int kOuter = 2, kMiddle = 3, kInner = 2;
  // Each text has to fill all twelve matrices, since the check expects every one of them in the
  // output.
  const string copies[] = {
      "to = from.m;\n",
      "to[1][2][1] = from.m[1][2][1]; to[0][0][0] = from.m[0][0][0]; to[1][0] = from.m[1][0]; to[0][1] = "
      "from.m[0][1];\n"
      "to[0][2] = from.m[0][2]; to[1][1] = from.m[1][1]; to[0][0][1] = from.m[0][0][1]; to[1][2][0] = "
      "from.m[1][2][0];\n",
      "for (int i = zero; i < 2; ++i) for (int j = zero; j < 3; ++j) for (int k = zero; k < 2; ++k)\n"
      "  for (int c = zero; c < 3; ++c) to[i][j][k][c] = from.m[i][j][k][c];\n",
      "for (int i = zero; i < 2; ++i) for (int j = zero; j < 3; ++j) for (int k = zero; k < 2; ++k)\n"
      "  for (int c = zero; c < 3; ++c) for (int r = zero; r < 3; ++r) to[i][j][k][c][r] = from.m[i][j][k][c][r];\n",
      "for (int i = zero; i < 2; ++i) for (int j = zero; j < 3; ++j) to[i][j] = from.m[i][j];\n",
      "for (int i = zero; i < 2; ++i) for (int j = zero; j < 3; ++j) for (int k = zero; k < 2; ++k)\n"
      "  to[i][j][k] = from.m[i][j][k];\n",
  };
  for (const char* layout : {"std430", "shared", "std140"}) {
    for (bool to_row_major : {true, false}) {
      for (const string& copy : copies) {
        // The input block has an instance name, so the queries know its member as "From.m", by the
        // block's name. The output block has none, and its member is plain "to".
        const string text = string("layout(local_size_x = 1) in; uniform int zero;\n") + "layout(" + layout +
                            ", binding = 0) buffer From { float before; layout(row_major) mat3 m[2][3][2]; } from;\n" +
                            "layout(" + layout + ", binding = 1, " + (to_row_major ? "row_major" : "column_major") +
                            ") buffer To { vec2 first; mat3 to[2][3][2]; float after; };\n" + "void main() {\n" + copy +
                            "}\n";
        SCOPED_TRACE(text);
        GLuint program = 0;
        ASSERT_NO_THROW(program = use_program({{GL_COMPUTE_SHADER, text}}));
        std::vector<GLuint> input(kBufferWords), expected(kBufferWords, kWhite);
        int count = 0;
        for (int i = 0; i < kOuter; ++i) {
          for (int j = 0; j < kMiddle; ++j) {
            for (int k = 0; k < kInner; ++k) {
              const std::vector<size_t> from = matrix_words(program, "From.m", i, j, k, true);
              const std::vector<size_t> to = matrix_words(program, "to", i, j, k, to_row_major);
              // Both lists run column by column, so one position is the same scalar on either
              // side. The values 1 to 108 are all different, so any mix-up of two scalars shows.
              for (size_t word = 0; word < from.size(); ++word)
                input.at(from[word]) = expected.at(to[word]) = std::bit_cast<uint32_t>(float(++count));
            }
          }
        }
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, input));
        // An EXPECT lets the remaining layouts and copies run after a failure.
        EXPECT_TRUE(dispatch_writes(expected));
      }
    }
  }
}

}  // namespace
}  // namespace quor::test
