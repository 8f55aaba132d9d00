// The Vestrel back-end as its clients see it: start-up, target machines, and the two passes that a pipeline cannot
// create by registry name.
//
// A pipeline starts with the target transform information, the library information, `createPassConfig` and the machine
// module information, as immutable passes. All passes declare their analyses through `getAnalysisUsage`.
//
// Whatever a shader can cause (an operation that cannot be selected, a clause that cannot be encoded) is reported as
// a diagnostic of severity `DS_Error` on the module's LLVMContext. The client installs a diagnostic handler, and
// discards the output of a run that saw one; it may stop the run at once.

#pragma once

#include <llvm/ADT/StringRef.h>

#include <memory>
#include <optional>

namespace llvm {

class Function;
class FunctionPass;
class LLVMTargetMachine;
class MCContext;
class Module;
class Triple;
class raw_pwrite_stream;

namespace legacy {
class PassManagerBase;
}

// What a target machine generates code for. It selects the pass configuration.
enum class CodeGenVariant : int {
  None = 0,
  Vertex = 1,
  Fragment = 2,
  Compute = 3,
  Geometry = 4,
  TessControl = 5,
  TessEval = 6,
  FixedFunctionFragment = 7,
  Blend = 8,
  SpirvVertex = 9,
  SpirvFragment = 10,
  SpirvCompute = 11,
  SpirvGeometry = 12,
  SpirvTessControl = 13,
  SpirvTessEval = 14,
  Kernel = 15,
};

namespace Vestrel {

// What a function is to the hardware. It decides the calling convention and the reserved registers.
enum class ShaderKind : int {
  Kernel = 0,
  Vertex = 1,
  Fragment = 2,
  Geometry = 3,
  TessControl = 4,
  TessEval = 5,
  Compute = 6,
  PlainEntry = 7,  // named "__entry...", in a module that describes no stage
  Blend = 8,
  PreservingBlend = 9,  // a blend shader that returns to the fragment shader
  VertexPiece = 10,
  Callable = 11,
};

ShaderKind getShaderKind(const Function& F);

// Registers the targets "vestrel" and "vestrel32" with all their components, and the back-end's passes under their
// registry arguments (`VestrelPreISel`, `QuorConvergence`, ...), and makes the tables that compiles share. An object
// made after the first call is destroyed before those at exit, so that it may wait there for the compiles in flight.
// Safe to call repeatedly and from several threads.
void initializeBackEnd();

// Switches of code generation that the driver chooses for each program.
struct CodeGenOptions {
  // Texel fetches of YUV textures become samples at the texel's centre, on samplers placed after the program's own.
  bool texelFetchYuvEnabled = false;
  // The texture-size query of those samples reads the sizes table directly (0), not through a resource table (-1).
  bool textureSizeQueryFlag = false;
};

struct TargetRequest {
  StringRef Triple;    // begins with "vestrel" or "vestrel32"
  StringRef GPU;       // a revision name; empty for the default processor
  StringRef Features;  // "+name,-name"
  CodeGenVariant Variant = CodeGenVariant::None;
  bool FlushDenormals = false;  // allows the shorter expansions that are only right when denormals may be flushed
  CodeGenOptions Options;
};

// Null, with the reason in `Error`, for an unknown architecture or GPU.
std::unique_ptr<LLVMTargetMachine> createVestrelTargetMachine(const TargetRequest& Request, std::string& Error);

// The instruction selector of a target machine made by `createVestrelTargetMachine`. The caller owns the pass.
FunctionPass* createInstructionSelector(LLVMTargetMachine& TM);

// The assembly printer. When a module ends, it writes the module's QBS2 object to `Out`, which must outlive the pass.
// `Context` is that of the pipeline's machine module information. The printer is handed to the caller, who owns it;
// in its place `Manager` gets the pass that marks where it stands, to be followed by the printer.
FunctionPass* createAssemblyPrinter(LLVMTargetMachine& TM, legacy::PassManagerBase& Manager, raw_pwrite_stream& Out,
                                    MCContext& Context);

// The row of a GPU's product in the tables of its architecture generation, or -1 when it has none.
int getGPURowIndex(StringRef CPU, const Triple& TT);

}  // namespace Vestrel
}  // namespace llvm
