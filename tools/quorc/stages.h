// The ways through the compiler that quorc offers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/shader/support/backend_target.h"

namespace quor::quorc {

enum class Stage { Check, Lir, Llvm, Binary };
enum class ExitStatus { Accepted = 0, Refused = 1, BadUsage = 2 };

struct Shader {
  std::string path;
  ShaderKind kind;
  std::string source;  // SPIR-V: the module's words.
  bool is_spirv = false;
};

struct Request {
  Stage stop_after = Stage::Binary;
  std::optional<Stage> print;  // The stage whose result is printed.
  std::string output_path;     // For the binary.
  bool link = false;           // The shaders form one program.
  bool all_variants = false;
  bool trace_passes = false;  // LIR is printed after each pass.
  bool print_fill = false;    // How many of the two slots of a tuple the machine code fills.
  std::vector<Shader> shaders;
  std::string entry;  // Of SPIR-V modules; empty for "main".
};

// Both print the shaders' logs. The shaders of one compile are the stages of a program.
ExitStatus check(const Shader& shader);
ExitStatus compile(std::span<const Shader> shaders, const Request& request);

}  // namespace quor::quorc
