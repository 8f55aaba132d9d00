// The passes of a pipeline are those that the target's pass configuration adds for the target machine's variant; the
// analyses that a pass gets are placed before it when the list is made.

#include "compiler/codegen/pipelines/pipeline.h"

#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/Target/TargetMachine.h>

#include "compiler/codegen/pipelines/pass_list.h"

using namespace llvm;

namespace quor {

Error cmpbep_build_pipeline(QuorPassManager& manager, LLVMTargetMachine& machine, raw_pwrite_stream& out,
                            const TargetLibraryInfoImpl* library) {
  if (Vestrel::getGPURowIndex(machine.getTargetCPU(), machine.getTargetTriple()) < 0)
    return createStringError(inconvertibleErrorCode(), "'" + machine.getTargetCPU() + "': invalid GPU");
  PassListAssembly assembly(manager);
  QuorPassManager::TargetPasses target = manager.addTargetPasses(machine, library, &assembly);
  if (target.configuration.addISelPasses())
    return createStringError(inconvertibleErrorCode(), "The target selects no instructions");
  target.configuration.addMachinePasses();
  target.configuration.setInitialized();
  assembly.add(Vestrel::createAssemblyPrinter(machine, assembly, out, target.context));
  assembly.add(createFreeMachineFunctionPass());
  assembly.finish();
  return Error::success();
}

}  // namespace quor
