// prebuilt_shaders: compiles the frame manager's read-back programs as a context would, and writes them as the C++
// source of the driver's list of prebuilt shaders.

#include <cstdio>
#include <fstream>
#include <string>

#include "cframe/programs/program_set.h"
#include "cpom/shader_object.h"
#include "tools/byte_array.h"

namespace quor {
namespace {

// Walks kReadbackPrograms twice: the first pass writes a byte array for each program, the second
// the table that refers to them. Both name an array by its index, so they must go through the same
// list in the same order. A program that fails ends the run at once, which leaves a file without
// its table.
int write_list(const char* path) {
  std::ofstream output(path);
  output << "// Made by prebuilt_shaders.\n#include \"gles/context/prebuilt_shaders.h\"\n\n"
            "namespace quor {\nnamespace {\n\n";
  for (unsigned index = 0; index < kReadbackPrograms.size(); ++index) {
    const cframe_readback_program& program = kReadbackPrograms[index];
    std::optional<std::string> source = cframe_program_source(program.request);
    std::string log;
    std::vector<uint8_t> binary;
    if (source) binary = gles_shader_compile_internal(ProgramStage::Fragment, *source, log);
    // An empty binary covers both a program without source and one that does not compile.
    if (binary.empty()) {
      std::fprintf(stderr, "prebuilt_shaders: %s does not compile: %s\n", program.name, log.c_str());
      return 1;
    }
    cframe_prebuilt_shader_scramble(binary);
    tools::write_byte_array(output, "kShader" + std::to_string(index), binary);
  }
  output << "\nconstexpr cframe_prebuilt_shader kShaders[] = {\n";
  for (unsigned index = 0; index < kReadbackPrograms.size(); ++index) {
    // Entry 2 gets the id kFirstReadbackShaderId + 2 and refers to kShader2, so moving a program
    // within the list changes its id.
    output << "    {" << kFirstReadbackShaderId + index << ", 0, \"" << kReadbackPrograms[index].name << "\", kShader"
           << index << ", sizeof kShader" << index << ", PrebuiltShaderKind::Fragment},\n";
  }
  output << "};\n\n}  // namespace\n\n"
            "std::span<const cframe_prebuilt_shader> gles_prebuilt_shaders() { return kShaders; }\n\n"
            "}  // namespace quor\n";
  // Closing flushes the buffer, so the test below also sees a write that fails this late.
  output.close();
  if (output) return 0;
  std::fprintf(stderr, "prebuilt_shaders: %s: cannot be written\n", path);
  return 1;
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: prebuilt_shaders FILE\n");
    return 2;
  }
  return quor::write_list(argv[1]);
}
