// The shader kind that a machine function takes from the stage its module describes.

#include "compiler/target/machine/function_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

using ShaderKindOfFunction = EmptyFunction;

// The target information of each function is made only when the question is asked, after its module got its stage.
TEST_F(ShaderKindOfFunction, IsTwoForTheFunctionsOfFragmentShadersAlone) {
  EXPECT_FALSE(isShaderKind2(*createMachineFunction("without_stage")));

  quor::LinearMemoryPool& Pool = Context.getMemoryPool();
  quor::QuorModulePayload& Root = quor::createModulePayload(*M);
  Root.cver = Pool.create<quor::cmpbe_chunk_CVER>();
  std::unique_ptr<MachineFunction> Vertex = createMachineFunction("vertex");
  EXPECT_FALSE(isShaderKind2(*Vertex));
  EXPECT_EQ(getShaderKind(*Vertex), ShaderKind::Vertex);

  Root.cver = nullptr;
  Root.cfra = Pool.create<quor::cmpbe_chunk_CFRA>();
  std::unique_ptr<MachineFunction> Fragment = createMachineFunction("fragment");
  EXPECT_TRUE(isShaderKind2(*Fragment));
  EXPECT_EQ(getShaderKind(*Fragment), ShaderKind::Fragment);
}

}  // namespace
}  // namespace llvm::Vestrel
