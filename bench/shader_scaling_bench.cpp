// What a compile to machine code costs as a shader grows: fragment shaders of one statement repeated, of `sin` calls,
// of switch cases, of switch cases whose branches are found dead or that hold short loops, of loops that it unrolls and
// of those that it keeps, and the shapes that once took quadratic time or all memory (chains of functions, calls nested
// in calls, long initialisers, many uniforms, deep structures, chains of macros and of function-like macros). The cost
// of an item at the largest size is judged against its cost at the smallest, peak memory at the largest against a
// fixed bound, and each shape's time against glslangValidator's check of the same file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "bench/report.h"
#include "bench/spawn_usage.h"
#include "compiler/shader/api/compiler.h"

namespace quor {
namespace {

constexpr double kMaxPeakBytes = 1e9;
constexpr double kMaxOverGlslang = 10;

const std::string kHead =
    "#version 310 es\nprecision highp float;\nprecision highp int;\nuniform float u;\nuniform int k;\nout vec4 o;\n";

std::string repeated(int64_t count, const std::string& statement) {
  std::string body = kHead + "void main() {\n  float x = u;\n";
  for (int64_t index = 0; index < count; ++index) body += "  " + statement + "\n";
  return body + "  o = vec4(x);\n}\n";
}

std::string statements(int64_t count) { return repeated(count, "x = x * 1.01 + 0.5;"); }
std::string sines(int64_t count) { return repeated(count, "x += sin(x * 3.0);"); }

std::string switch_on(const std::string& selector, int64_t count) {
  std::string source = kHead + "void main() {\n  float x = u;\n  switch (" + selector + ") {\n";
  for (int64_t index = 0; index < count; ++index)
    source += "    case " + std::to_string(index) + ": x += " + std::to_string(index) + ".5; break;\n";
  return source + "  }\n  o = vec4(x);\n}\n";
}

std::string switch_cases(int64_t count) { return switch_on("k", count); }

// A switch on a value that differs between fragments, which parts the lanes of a warp by one indirect branch.
std::string divergent_switch_cases(int64_t count) { return switch_on("int(gl_FragCoord.x)", count); }

// A switch whose cases each test a value against itself: the branch on the test is found constant, and a block of each
// case found dead, one case at a time.
std::string dead_switch_cases(int64_t count) {
  std::string source = kHead + "void main() {\n  float x = u;\n  switch (k) {\n";
  for (int64_t index = 0; index < count; ++index)
    source += "    case " + std::to_string(index) + ": if (x > u) x -= cos(x); else x *= 0.5; break;\n";
  return source + "  }\n  o = vec4(x);\n}\n";
}

// A switch whose cases each hold a short loop that leaves when its counter reaches the value switched on: inside a case
// that value is known, so the tests of the loop, unrolled, are found constant, and each leaves the switch or does not.
std::string loop_switch_cases(int64_t count) {
  std::string source = kHead + "void main() {\n  float x = u;\n  switch (k) {\n";
  for (int64_t index = 0; index < count; ++index) {
    source += "    case " + std::to_string(index) +
              ": for (int i = 0; i < 4; ++i) { if (i == k) break; x += float(i); } break;\n";
  }
  return source + "  }\n  o = vec4(x);\n}\n";
}

// Loops of a known number of runs, which the compiler unrolls.
std::string unrolled_loops(int64_t count) {
  return repeated(count, "for (int i = 0; i < 40; ++i) x = x * 1.01 + float(i);");
}

// Loops past the bound of unrolling, which the compiler keeps.
std::string kept_loops(int64_t count) { return repeated(count, "for (int i = 0; i < 40; ++i) x += x * 0.5;"); }

// Each function calls the one before.
std::string chained_functions(int64_t count) {
  std::string source = kHead + "float f0(float x) { return x * 1.5 + 0.25; }\n";
  for (int64_t index = 1; index < count; ++index) {
    source += "float f" + std::to_string(index) + "(float x) { return f" + std::to_string(index - 1) +
              "(x) * 1.5 + 0.25; }\n";
  }
  return source + "void main() { o = vec4(f" + std::to_string(count - 1) + "(u)); }\n";
}

// F(F(...F(u)...)), refused as nesting too deep from some depth on.
std::string nested_calls(int64_t count) {
  std::string source = kHead + "float F(float x) { return x * 0.5 + 1.0; }\nvoid main() { o = vec4(";
  for (int64_t index = 0; index < count; ++index) source += "F(";
  source += "u";
  for (int64_t index = 0; index < count; ++index) source += ")";
  return source + "); }\n";
}

std::string initialiser(int64_t count) {
  const std::string size = std::to_string(count);
  std::string source = kHead + "void main() {\n  float a[" + size + "] = float[" + size + "](";
  for (int64_t index = 0; index < count; ++index) source += (index ? ", " : "") + std::to_string(index) + ".0 * u";
  return source + ");\n  o = vec4(a[k]);\n}\n";
}

std::string uniforms(int64_t count) {
  std::string source = "#version 310 es\nprecision highp float;\nout vec4 o;\n";
  for (int64_t index = 0; index < count; ++index) source += "uniform float u" + std::to_string(index) + ";\n";
  source += "void main() {\n  float x = 0.0;\n";
  for (int64_t index = 0; index < count; ++index) source += "  x += u" + std::to_string(index) + ";\n";
  return source + "  o = vec4(x);\n}\n";
}

// A uniform of structures, each holding the one before.
std::string nested_structures(int64_t count) {
  std::string source = "#version 310 es\nprecision highp float;\nout vec4 o;\nstruct S0 { float v; };\n";
  for (int64_t index = 1; index < count; ++index) {
    source += "struct S" + std::to_string(index) + " { S" + std::to_string(index - 1) + " s; float v; };\n";
  }
  return source + "uniform S" + std::to_string(count - 1) + " un;\nvoid main() { o = vec4(un.v); }\n";
}

// Each macro expands to the one before.
std::string macro_chain(int64_t count) {
  std::string source = "#version 310 es\nprecision highp float;\nout vec4 o;\n#define D0 1.0\n";
  for (int64_t index = 1; index < count; ++index)
    source += "#define D" + std::to_string(index) + " D" + std::to_string(index - 1) + "\n";
  return source + "void main() { o = vec4(D" + std::to_string(count - 1) + "); }\n";
}

// Each function-like macro passes its argument to the one before.
std::string macro_call_chain(int64_t count) {
  std::string source = "#version 310 es\nprecision highp float;\nout vec4 o;\n#define F0(x) x\n";
  for (int64_t index = 1; index < count; ++index)
    source += "#define F" + std::to_string(index) + "(x) F" + std::to_string(index - 1) + "(x)\n";
  return source + "void main() { o = vec4(F" + std::to_string(count - 1) + "(1.0)); }\n";
}

using Generator = std::string (*)(int64_t);

struct Shape {
  const char* name;
  Generator make;
  int64_t smallest, largest;  // Equal for a shape that is measured at one size.
  const char* item;
};

constexpr Shape kShapes[] = {
    {"Statements", statements, 1'000, 100'000, "statement"},
    {"Sines", sines, 500, 8'000, "sin call"},
    {"SwitchCases", switch_cases, 1'000, 10'000, "switch case"},
    {"DivergentSwitchCases", divergent_switch_cases, 1'000, 10'000, "switch case"},
    {"DeadSwitchCases", dead_switch_cases, 512, 4'096, "switch case"},
    {"LoopSwitchCases", loop_switch_cases, 256, 2'048, "switch case"},
    {"UnrolledLoops", unrolled_loops, 100, 1'000, "loop"},
    {"KeptLoops", kept_loops, 1'000, 9'000, "loop"},
    {"ChainedFunctions", chained_functions, 1'000, 1'000, "function"},
    {"NestedCalls", nested_calls, 100'000, 100'000, "call"},
    {"Initialiser", initialiser, 10'000, 10'000, "element"},
    {"Uniforms", uniforms, 10'000, 10'000, "uniform"},
    {"NestedStructures", nested_structures, 200, 200, "structure"},
    {"MacroChain", macro_chain, 100'000, 100'000, "macro"},
    {"MacroCallChain", macro_call_chain, 100'000, 100'000, "macro"},
};

// Whether the shader compiled; a refusal must say why in its log.
bool compile(const std::string& source, bool& refused) {
  constexpr cmpbe_compiler_desc kCompiler{.alloc = contextPoolMalloc, .free = contextPoolFree, .single_threaded = true};
  constexpr cmpbe_variant_request kPlainVariant{};
  cmpbe_compile_result* result = nullptr;
  const cmpbe_result outcome =
      cmpbe_v2_compile_single_shader(&kCompiler, source.data(), source.size(), nullptr, CMPBE_SHADER_FRAGMENT,
                                     CMPBE_STAGES_ALL, 1, &kPlainVariant, &result);
  const bool explained = result && result->error_count != 0;
  cmpbe_v2_free_compilation_result(result);
  refused = outcome != CMPBE_OK;
  return outcome == CMPBE_OK || explained;
}

void Compile(benchmark::State& state, Generator make) {
  const std::string source = make(state.range());
  bool refused = false;
  for (auto _ : state) {
    if (!compile(source, refused)) return state.SkipWithError("refused without a reason");
  }
  state.counters["refused"] = refused;
  state.SetItemsProcessed(state.iterations() * state.range());
}

const bool kRegistered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::internal::Benchmark* run = benchmark::RegisterBenchmark(shape.name, Compile, shape.make);
    run->Arg(shape.smallest)->Unit(benchmark::kMillisecond);
    if (shape.largest != shape.smallest) {
      for (int64_t size = shape.smallest * 4; size < shape.largest; size *= 4) run->Arg(size);
      run->Arg(shape.largest);
    }
  }
  return true;
}();

std::string run_name(const Shape& shape, int64_t size) { return std::string(shape.name) + "/" + std::to_string(size); }

constexpr std::string_view kPeakArgument = "--peak-of=";

// The peak memory of one compile of the shape at its largest, in a new process of this program that does nothing else.
// A spawned process's peak counts the peak of the process that spawned it, up to the spawn: taken before this process
// compiles anything, while it is small.
bench::Reading peak_memory(const Shape& shape) {
  bench::Reading reading{"peak memory, " + run_name(shape, shape.largest), std::nullopt, "failed"};
  if (const std::optional<bench::Usage> usage =
          bench::run_program({"/proc/self/exe", std::string(kPeakArgument) + shape.name}))
    reading.quantity = bench::Quantity{usage->peak_bytes, bench::Unit::Bytes};
  return reading;
}

// What such a process does: false when the shape is unknown or its compile failed without a reason.
bool compile_largest(std::string_view name) {
  const auto shape = std::ranges::find(kShapes, name, &Shape::name);
  bool refused = false;
  return shape != std::end(kShapes) && compile(shape->make(shape->largest), refused);
}

// glslangValidator's CPU time on the shape at its largest.
bench::Reading glslang_check(const Shape& shape) {
  bench::Reading reading{"glslangValidator, the same shader", std::nullopt, "absent or failed"};
  char folder_template[] = "/tmp/shader_scaling_bench.XXXXXX";
  if (!mkdtemp(folder_template)) return reading;
  const std::filesystem::path file = std::filesystem::path(folder_template) / (std::string(shape.name) + ".frag");
  std::ofstream(file) << shape.make(shape.largest);
  // A shader that it refuses is still a measure of its time.
  if (const std::optional<bench::Usage> usage = bench::run_program({"glslangValidator", file.string()}, false))
    reading.quantity = bench::Quantity{usage->cpu_seconds, bench::Unit::Seconds};
  std::filesystem::remove_all(folder_template);
  return reading;
}

// Of each shape, in the order of the shapes.
std::vector<bench::Reading> peaks_before_compiling() {
  std::vector<bench::Reading> peaks;
  for (const Shape& shape : kShapes) peaks.push_back(peak_memory(shape));
  return peaks;
}

std::vector<bench::Line> judge(const bench::Results& results, const std::vector<bench::Reading>& peaks) {
  std::vector<bench::Line> lines;
  for (size_t index = 0; index < std::size(kShapes); ++index) {
    const Shape& shape = kShapes[index];
    const auto per_item = [&](int64_t size) {
      return bench::per_item(
          results.cpu_time("a " + std::string(shape.item) + " of " + std::to_string(size), run_name(shape, size)),
          double(size));
    };
    if (shape.largest != shape.smallest)
      lines.push_back({per_item(shape.largest), per_item(shape.smallest), bench::kLinear});
    lines.push_back({results.cpu_time("compiling " + run_name(shape, shape.largest), run_name(shape, shape.largest)),
                     glslang_check(shape), bench::ratio_at_most(kMaxOverGlslang)});
    lines.push_back({peaks[index], std::nullopt, bench::value_at_most(kMaxPeakBytes)});
  }
  return lines;
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(quor::kPeakArgument))
    return quor::compile_largest(std::string_view(argv[1]).substr(quor::kPeakArgument.size())) ? EXIT_SUCCESS
                                                                                               : EXIT_FAILURE;
  const std::vector<bench::Reading> peaks = quor::peaks_before_compiling();
  return bench::run(argc, argv, [&](const bench::Results& results) { return quor::judge(results, peaks); });
}
