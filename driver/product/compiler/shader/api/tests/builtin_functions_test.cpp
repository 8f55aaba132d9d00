// Every overload of every built-in function goes all the way to machine code.

#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/essl/builtins/function_table.h"

namespace quor::essl {
namespace {

// One stage under both of its enumerations: `kind` is matched against a group's stage mask,
// `interface_kind` goes into the source handed to the compiler.
struct StageText {
  ShaderKind kind;
  cmpbe_shader_kind interface_kind;
  const char* declarations;
  const char* sink;  // A float that the shader leaves behind.
};

// A group is tried in the first of these that has it.
constexpr StageText kStages[] = {
    {ShaderKind::Fragment, CMPBE_SHADER_FRAGMENT, "out highp vec4 color;", "color.x"},
    {ShaderKind::Vertex, CMPBE_SHADER_VERTEX, "", "gl_Position.x"},
    {ShaderKind::Compute, CMPBE_SHADER_COMPUTE, "layout(local_size_x = 4) in; buffer Sink { float sink; };", "sink"},
    {ShaderKind::TessControl, CMPBE_SHADER_TESS_CONTROL, "layout(vertices = 3) out;", "gl_TessLevelInner[0]"},
    {ShaderKind::Geometry, CMPBE_SHADER_GEOMETRY, "layout(points) in; layout(points, max_vertices = 2) out;",
     "gl_Position.x"},
};

// Writes the calls for one record: add_overloads steps form_ and size_, type_name turns them into
// the types of the current overload, and add_call appends declarations to `globals` and one line
// to `statements`. The record is held by reference and has to outlive the writer.
class CallWriter {
 public:
  CallWriter(const BuiltinRecord& record, std::string precision) : record_(record), precision_(precision + " ") {}

  void add_overloads() {
    const auto any_parameter = [&](auto test) { return std::ranges::any_of(record_.parameters, test); };
    const bool vectors = any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnyVectorSize; });
    const bool sized = vectors || any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnySize; });
    const bool any_scalar = any_parameter([](const TypeCode& code) { return code.any_scalar; });
    const bool integers =
        any_parameter([](const TypeCode& code) { return code.any_scalar && code.kind == TypeKind::Int; });
    // Without a generic scalar the only form is 0; with one, forms run from 0 to 2, or from 1 if
    // it is an integer. Sizes run from 1 to 4, or from 2 once a parameter takes only vectors. A
    // generic scalar that may be a float, in any size, thus makes 3 * 4 = 12 calls.
    for (form_ = integers; form_ <= (any_scalar ? 2 : 0); ++form_) {
      for (size_ = vectors ? 2 : 1; size_ <= (sized ? 4 : 1); ++size_) add_call();
    }
  }

  std::string globals;
  std::string statements;

 private:
  std::string type_name(const TypeCode& code) const {
    const auto resolve = [&](unsigned size) {
      return size == TypeCode::kAnySize || size == TypeCode::kAnyVectorSize ? size_ : size;
    };
    const unsigned form = code.any_scalar ? form_ : code.kind != TypeKind::Int ? 0 : code.is_unsigned ? 2 : 1;
    // The kinds below Float are opaque types, whose float, int and unsigned variants have to sit
    // side by side in the table, in the order of `form`.
    if (code.kind < TypeKind::Float) return opaque_types()[static_cast<size_t>(code.kind) + form].name;
    if (code.kind == TypeKind::AtomicUint) return "atomic_uint";
    const std::string size = std::to_string(resolve(code.size));
    if (code.columns)
      return "mat" + (code.columns == code.size ? size : std::to_string(resolve(code.columns)) + "x" + size);
    const unsigned row = code.kind == TypeKind::Bool ? 3 : form;
    return size == "1" ? std::array{"float", "int", "uint", "bool"}[row]
                       : std::array{"vec", "ivec", "uvec", "bvec"}[row] + size;
  }

  std::string declare(const std::string& qualifiers, const TypeCode& code, const std::string& end = ";") {
    // The current length of `globals` is the number in the name; as each declaration lengthens the
    // text, no two names collide.
    const std::string name = "v" + std::to_string(globals.size());
    // GLSL ES takes no precision on bool and only highp on atomic_uint, whatever precision is
    // being tried.
    const std::string precision = code.kind == TypeKind::Bool         ? ""
                                  : code.kind == TypeKind::AtomicUint ? "highp "
                                                                      : precision_;
    globals += qualifiers + " " + precision + type_name(code) + " " + name + end + "\n";
    return name;
  }

  std::string image(const TypeCode& code) {
    const std::string name = type_name(code);
    // r8 goes with writeonly because GLSL ES lets an image be both read and written only in the
    // formats r32f, r32i and r32ui.
    const bool stores_scalar = record_.operation == Op::ImageStore && record_.parameters[2].size == 1;
    const std::string format = stores_scalar            ? "r8"
                               : name[0] == 'u'         ? "r32ui"
                               : name.starts_with("ii") ? "r32i"
                                                        : "r32f";
    return declare("layout(" + format + ") uniform" + (stores_scalar ? " writeonly" : ""), code);
  }

  // Picks something the language accepts in this position. The special cases come first; what is
  // left becomes a uniform, or a plain global for an out parameter, since a uniform cannot be
  // written.
  std::string argument(size_t index) {
    const TypeCode& code = record_.parameters[index];
    const Op op = record_.operation;
    const std::string type = code.kind == TypeKind::YuvStandard ? "" : type_name(code);
    if (type.empty()) return "itu_709";
    if (type.find("image") != std::string::npos) return image(code);
    if (code.kind == TypeKind::AtomicUint) return declare("layout(binding = 0) uniform", code);
    if (code.array_length) return "ivec2[](ivec2(0), ivec2(1), ivec2(2), ivec2(3))";
    // Atomics work on memory, so the operand gets a buffer block of its own; block and variable
    // share a number, as in B40 and v40.
    if (index == 0 && is_memory_atomic(op))
      return declare("buffer B" + std::to_string(globals.size()) + "{", code, ";};");
    if (index == 0 && op == Op::StoreExplicit) return declare("out", code);
    if (index == 0 && (is_interpolation(op) || op == Op::LoadExplicit)) return declare(form_ ? "flat in" : "in", code);
    const bool wants_constants =
        is_texture(op) || is_tile_read(op) || op == Op::AllSamplesEqual || op == Op::PackedSwizzle2x16;
    const bool is_register_mask = op == Op::Jump && index == 1;
    // Arguments such as texel offsets must be constant expressions, where a uniform would be
    // refused, so signed integers of these operations become ivec2(1) and the like.
    if (is_register_mask || (wants_constants && code.kind == TypeKind::Int && !code.is_unsigned)) return type + "(1)";
    return declare(code.direction.has(Direction::Out) ? "" : "uniform", code);
  }

  void add_call() {
    std::string call = std::string(record_.name) + "(";
    for (size_t i = 0; i < record_.parameters.size() && record_.parameters[i].kind != TypeKind::Void; ++i) {
      call += (i ? ", " : "") + argument(i);
    }
    call += ")";
    // Comparing with a uniform of the result's type gives one bool for scalars, vectors and
    // matrices alike, so any result can feed `sum`. The first call of an f(float) at highp reads
    // `sum += float(f(v0) == v24);`, the declaration of v0 being 24 characters long with its
    // newline.
    if (record_.result.kind != TypeKind::Void)
      call = "sum += float(" + call + " == " + declare("uniform", record_.result) + ")";
    statements += call + ";\n";
  }

  const BuiltinRecord& record_;
  std::string precision_;
  unsigned form_ = 0;  // Float, int, uint.
  unsigned size_ = 1;
};

test::Source shader_for(const BuiltinGroup& group, const BuiltinRecord& record, const char* precision) {
  // A fragment shader has too few outputs for all the explicit stores.
  const Stages stages = record.operation == Op::StoreExplicit ? stage_bit(ShaderKind::Compute) : group.stages;
  const StageText& stage =
      *std::ranges::find_if(kStages, [&](const StageText& text) { return stages & stage_bit(text.kind); });
  const bool is_modern = group.versions.has(Version::Es320);
  // Without a #version line the shader is GLSL ES 1.00, which has gl_FragColor and no outputs
  // declared by the user.
  const bool has_own_color = !is_modern && stage.kind == ShaderKind::Fragment;
  CallWriter writer(record, precision);
  writer.add_overloads();

  std::string source = is_modern ? "#version 320 es\n" : "";
  if (group.extension != Extension::None) {
    source +=
        std::string("#extension ") + essl_extension_table[static_cast<size_t>(group.extension)].name + " : require\n";
  }
  return {stage.interface_kind, source + (has_own_color ? "" : stage.declarations) + writer.globals +
                                    "void main() { highp float sum = 0.0;\n" + writer.statements +
                                    (has_own_color ? "gl_FragColor.x" : stage.sink) + " = sum; }"};
}

TEST(BuiltinFunctions, EveryOverloadCompiles) {
  for (const BuiltinGroup& group : builtin_groups()) {
    for (const BuiltinRecord& record : group.records) {
      for (const char* precision : {"mediump", "highp"}) {
        const test::Source source = shader_for(group, record, precision);
        const test::Outcome outcome = test::run({.sources = {source}});
        // A failure does not stop the loop, and it prints the generated source, which is kept
        // nowhere else.
        EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log << source.bytes;
      }
    }
  }
}

}  // namespace
}  // namespace quor::essl
