// The prebuilt shaders that the build made are what a context would compile for the read-back programs.
#include <gmock/gmock.h>

#include "cframe/programs/program_set.h"
#include "cpom/shader_object.h"
#include "gles/context/prebuilt_shaders.h"

namespace quor {
namespace {

// Looks up where the read-back shaders start in the prebuilt list, then compiles each read-back
// program's source and compares the result with the stored bytes. Besides the code, the ids must
// run on without a gap, and the names must follow the order of `kReadbackPrograms`.
TEST(PrebuiltShadersTest, TheReadBackProgramsAreTheCodeOfTheirSourceInTheirOrder) {
  std::span<const cframe_prebuilt_shader> list = gles_prebuilt_shaders();
  auto first = std::ranges::find(list, kFirstReadbackShaderId, &cframe_prebuilt_shader::id);
  // An id that is not found leaves `first` at the end with a distance of 0, so the test stops
  // before `first[index]` is read.
  ASSERT_GE(list.end() - first, kReadbackShaderCount);
  for (unsigned index = 0; index < kReadbackShaderCount; ++index) {
    const cframe_prebuilt_shader& shader = first[index];
    const cframe_readback_program& program = kReadbackPrograms[index];
    EXPECT_EQ(shader.id, kFirstReadbackShaderId + index);
    EXPECT_STREQ(shader.name, program.name);
    EXPECT_EQ(shader.kind, PrebuiltShaderKind::Fragment);
    std::string log;
    std::vector<uint8_t> compiled =
        gles_shader_compile_internal(ProgramStage::Fragment, cframe_program_source(program.request).value(), log);
    std::vector<uint8_t> stored(shader.data, shader.data + shader.size);
    // The list holds scrambled code. Scrambling a copy of it again gives the plain bytes that the
    // compiler returns.
    cframe_prebuilt_shader_scramble(stored);
    EXPECT_EQ(stored, compiled) << program.name;
  }
}

}  // namespace
}  // namespace quor
