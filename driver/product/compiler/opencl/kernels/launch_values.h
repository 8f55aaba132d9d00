// The values that the runtime writes before each launch (sizes, offsets, the work dimension) reach a kernel as symbols
// of its object, which the runtime finds by name. The built-in library declares each as a constant global that
// nothing defines; every one that the kernel reads becomes a symbol of that name, and its loads loads of the symbol:
//
//   load i64, i64 addrspace(1)* getelementptr (%launch, %launch addrspace(1)* @__vesl_global_size, 0, 0, 1)
//     =>   LoadUniformSymbol(UniformBlockOf(!s), UniformOffsetOf(!s) + 8, table, !s)   with !s "__vesl_global_size"
#pragma once

#include <string>

namespace llvm {
class Module;
}

namespace quor {

class clcc_param_load_builder;

// Turns the launch values that `module` reads into symbols. False, with `refused` naming it, for a launch value that
// is used other than by loads, through constant or computed offsets.
bool clcc_lower_launch_values(llvm::Module& module, clcc_param_load_builder& builder, std::string& refused);

}  // namespace quor
