// quorc: compiles GLSL ES shaders as the driver would, and prints their logs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "compiler/codegen/passes.h"
#include "tools/quorc/stages.h"

namespace quor::quorc {
namespace {

// Turns a command line into one Request and passes its shaders to check or compile, whose worst
// result becomes the exit status. The arguments are read once, left to right, and the shader files
// are loaded during that same pass, so a bad argument or file ends the run before any shader is
// checked or compiled. Rules that span several options are tested only after the loop, so the
// options may come in any order.
constexpr char kUsage[] =
    "usage: quorc [--stop-after=check|lir|llvm] [--print=lir|llvm|asm] [--link] [--trace] [--variants] [--fill]\n"
    "             [--codegen=NAME[=VALUE]] [--entry=NAME] [-o FILE] FILE...\n"
    "The ending of each file names its stage: .vert .tesc .tese .geom .frag .comp\n"
    "A SPIR-V module is named NAME.STAGE.spv; --entry names its entry point, \"main\" without it.\n"
    "--link makes one program of the files; --trace prints LIR after each pass; --variants asks for all variants.\n"
    "--print=asm refuses the shader when a clause of its machine code does not decode.\n"
    "--fill prints how many of the two slots of a tuple each shader's machine code fills; it refuses as --print=asm.\n"
    "--codegen sets an option of the code generator, such as print-after-all or quor-verify-each.\n";

constexpr std::pair<std::string_view, ShaderKind> kEndings[] = {
    {".vert", ShaderKind::Vertex},   {".tesc", ShaderKind::TessControl}, {".tese", ShaderKind::TessEvaluation},
    {".geom", ShaderKind::Geometry}, {".frag", ShaderKind::Fragment},    {".comp", ShaderKind::Compute}};

constexpr std::pair<std::string_view, Stage> kStopOptions[] = {
    {"--stop-after=check", Stage::Check}, {"--stop-after=lir", Stage::Lir}, {"--stop-after=llvm", Stage::Llvm}};
constexpr std::pair<std::string_view, Stage> kPrintOptions[] = {
    {"--print=lir", Stage::Lir}, {"--print=llvm", Stage::Llvm}, {"--print=asm", Stage::Binary}};

// The whole key must match, case included: ".vert" is found, ".VERT" and "" are not.
template <typename Value, size_t N>
std::optional<Value> find(const std::pair<std::string_view, Value> (&table)[N], std::string_view key) {
  for (auto [text, value] : table) {
    if (key == text) return value;
  }
  return std::nullopt;
}

constexpr std::string_view kSpirvEnding = ".spv";

// Without a dot, rfind gives npos, which min cuts to the path's size, so the result is empty
// instead of substr throwing. "a.b.frag" gives ".frag".
std::string_view ending_of(std::string_view path) { return path.substr(std::min(path.rfind('.'), path.size())); }

// The stage comes from the ending left once ".spv" is removed: "a.vert.spv" is a SPIR-V vertex
// shader, while "a.spv" has no stage and is refused.
std::optional<Shader> read_shader(const std::string& path) {
  std::string_view named = path;
  const bool is_spirv = named.ends_with(kSpirvEnding);
  if (is_spirv) named.remove_suffix(kSpirvEnding.size());
  std::optional<ShaderKind> kind = find(kEndings, ending_of(named));
  std::ifstream file(path, std::ios::binary);
  std::string source = file ? std::string(std::istreambuf_iterator<char>(file), {}) : std::string();
  // Only the first fault is reported, and kind is dereferenced below only when there is none.
  const char* fault = !kind ? "unknown stage" : !file ? "cannot be read" : nullptr;
  // The module is a sequence of 32-bit words, so 10 bytes would leave 2 over.
  if (!fault && is_spirv && source.size() % sizeof(uint32_t) != 0) fault = "is no whole number of words";
  if (!fault) return Shader{path, *kind, std::move(source), is_spirv};
  std::fprintf(stderr, "quorc: %s: %s\n", path.c_str(), fault);
  return std::nullopt;
}

std::optional<Request> parse_arguments(std::span<char*> arguments) {
  Request request;
  for (size_t index = 0; index < arguments.size(); ++index) {
    std::string argument = arguments[index];
    if (std::optional<Stage> last = find(kStopOptions, argument)) {
      request.stop_after = *last;
    } else if (std::optional<Stage> printed = find(kPrintOptions, argument)) {
      request.print = printed;
    } else if (argument == "--link") {
      request.link = true;
    } else if (argument == "--trace") {
      request.trace_passes = true;
    } else if (argument == "--fill") {
      request.print_fill = true;
    } else if (argument == "--variants") {
      request.all_variants = true;
    } else if (llvm::StringRef option = argument; option.consume_front("--codegen=")) {
      // Takes effect at once and is not kept in the Request. The split is at the first '=', so
      // "a=b=c" sets a to "b=c", and a name alone passes an empty value.
      if (!setCodeGenOption(option.split('=').first, option.split('=').second)) return std::nullopt;
    } else if (llvm::StringRef entry = argument; entry.consume_front("--entry=")) {
      request.entry = entry.str();
    } else if (argument == "-o" && index + 1 < arguments.size()) {
      // Consumes the next argument too. A final "-o" fails the bound, falls through and is refused
      // like any unknown option.
      request.output_path = arguments[++index];
    } else if (std::optional<Shader> shader = argument.starts_with('-') ? std::nullopt : read_shader(argument)) {
      request.shaders.push_back(std::move(*shader));
    } else {
      return std::nullopt;
    }
  }
  // One call of the compiler takes either kind of source, not both.
  const bool one_language = std::ranges::all_of(
      request.shaders, [&](const Shader& shader) { return shader.is_spirv == request.shaders.front().is_spirv; });
  // Checking is the shading language's front-end alone.
  const bool checks_spirv =
      !request.shaders.empty() && request.shaders.front().is_spirv && request.stop_after == Stage::Check;
  // An empty print compares less than any stage, so it passes. Otherwise the printed stage must be
  // reached: --print=asm with --stop-after=llvm is 3 <= 2 and is refused. This relies on the order
  // of Stage's values.
  bool is_sound = !request.shaders.empty() && one_language && !checks_spirv && request.print <= request.stop_after &&
                  (!request.print_fill || request.stop_after == Stage::Binary);
  return is_sound ? std::optional(std::move(request)) : std::nullopt;
}

ExitStatus run(std::span<char*> arguments) {
  std::optional<Request> request = parse_arguments(arguments);
  if (!request) {
    std::fputs(kUsage, stderr);
    return ExitStatus::BadUsage;
  }
  // Checking takes one shader at a time, so with --stop-after=check the loop below runs even under
  // --link.
  if (request->link && request->stop_after != Stage::Check) return compile(request->shaders, *request);
  ExitStatus worst = ExitStatus::Accepted;
  for (const Shader& shader : request->shaders) {
    // A refusal doesn't stop the loop, so later shaders are still processed. max works because
    // ExitStatus values grow with severity.
    worst = std::max(worst, request->stop_after == Stage::Check ? check(shader) : compile({&shader, 1}, *request));
  }
  return worst;
}

}  // namespace
}  // namespace quor::quorc

int main(int argc, char** argv) { return static_cast<int>(quor::quorc::run({argv + 1, argv + argc})); }
