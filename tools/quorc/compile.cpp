// Goes through the compiler's interface as the driver does: one call compiles, a second one links.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/shader/api/codegen_run.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/lir/serialize.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/runner.h"
#include "gpu/descriptors/shader_flags.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/tuple_fill.h"
#include "qbs2/qbs2.h"
#include "tools/quorc/stages.h"

namespace quor::quorc {
namespace {

// The part of the description that is the same for every call; call_compiler copies it and fills
// in what depends on the request and the shaders.
constexpr cmpbe_compiler_desc kCompiler{.alloc = contextPoolMalloc, .free = contextPoolFree, .single_threaded = true};

using Results = std::unique_ptr<cmpbe_compile_result[], decltype(&cmpbe_v2_free_compilation_result)>;

// The compiler's callbacks take no argument of ours.
const Request* current_request;

cmpbe_shader_kind interface_kind(ShaderKind kind) {
  switch (kind) {
    case ShaderKind::Vertex: return CMPBE_SHADER_VERTEX;
    case ShaderKind::TessControl: return CMPBE_SHADER_TESS_CONTROL;
    case ShaderKind::TessEvaluation: return CMPBE_SHADER_TESS_EVALUATION;
    case ShaderKind::Geometry: return CMPBE_SHADER_GEOMETRY;
    case ShaderKind::Fragment: return CMPBE_SHADER_FRAGMENT;
    default: return CMPBE_SHADER_COMPUTE;
  }
}

// CMPBE_FAILED leaves the switch for the last line, which also answers for a value outside the
// enumeration.
const char* describe(cmpbe_result outcome) {
  switch (outcome) {
    case CMPBE_OK: return "no error";
    case CMPBE_OUT_OF_MEMORY: return "out of memory";
    case CMPBE_FAILED: break;
  }
  return "refused without a reason";
}

// Called after a pass. The module is verified first but printed before the verdict is acted on, so
// that a trace still shows the LIR that a faulty pass left behind.
bool observe_pass(const cmpbep_pass& pass, cmpbep_context& context) {
  const std::string fault = cmpbep_module_verify(context);
  if (current_request->trace_passes) std::printf("; after %s\n%s\n", pass.name, cmpbep_module_print(context).c_str());
  if (fault.empty()) return true;
  // abort need not flush stdio's buffers, so without this the end of the trace could be lost.
  std::fflush(stdout);
  std::fprintf(stderr, "quorc: broken LIR after %s: %s\n", pass.name, fault.c_str());
  std::abort();
}

// The backend hook that kTarget hands to the compiler. It prints the module in the requested form,
// then checks the LLVM IR, so a module that fails the check has already been printed.
bool generate_code(cmpbep_context& context, cmpbe_bitstream& output) {
  if (current_request->print == Stage::Lir) std::fputs(cmpbep_module_print(context).c_str(), stdout);
  if (current_request->print == Stage::Llvm) (llvm::outs() << *context.llvm_module).flush();
  // verifyModule returns true when the module is broken.
  if (llvm::verifyModule(*context.llvm_module, &llvm::errs())) std::abort();
  // Stopping after LLVM IR counts as success, with nothing written to output.
  return current_request->stop_after == Stage::Llvm || cmpbep_codegen_run(context, output);
}

// A view only: the bytes belong to the result and go when its Results is freed or reset.
std::span<const uint8_t> bytes_of(const cmpbe_compile_result& result) {
  return {static_cast<const uint8_t*>(result.binary), result.binary_size};
}

// Prints the logs. Null when the call fails.
Results call_compiler(std::span<const Shader> shaders, std::span<const std::span<const uint8_t>> inputs,
                      uint32_t stages) {
  // Static because the shader descriptions hold its address.
  static constexpr cmpbep_backend_target kTarget{.codegen = generate_code};
  using enum gpu::ShaderVariant;
  // Without all_variants the compiler is told of one variant and reads only the first entry, so
  // the plain one has to stay first.
  static constexpr cmpbe_variant_request kVariants[] = {{},
                                                        {(PerFragmentShader | NoLod | NoAtest | GeometryCount).bits()},
                                                        {(PerFragmentShader | FastExternalSamplerTransform).bits()}};
  cmpbe_compiler_desc compiler = kCompiler;
  compiler.pilot_variants = compiler.split_position_variants = current_request->all_variants;
  // One flag serves the whole call, so the first shader decides for all of them.
  compiler.spirv_input = shaders.front().is_spirv;
  std::vector<const void*> sources;
  std::vector<uint64_t> lengths;
  std::vector<cmpbe_shader_kind> kinds;
  // Input i belongs to shader i, so inputs needs at least as many entries as shaders.
  for (size_t i = 0; i < shaders.size(); ++i) {
    sources.push_back(inputs[i].data());
    lengths.push_back(inputs[i].size());
    kinds.push_back(interface_kind(shaders[i].kind));
  }
  const char* entry = current_request->entry.empty() ? nullptr : current_request->entry.c_str();
  const std::vector<cmpbe_shader_desc> descriptions(shaders.size(), {.name = entry, .target = &kTarget});
  cmpbe_compile_result* records;
  const cmpbe_result outcome = cmpbe_v2_compile_multiple_shaders(
      &compiler, shaders.size(), sources.data(), lengths.data(), descriptions.data(), kinds.data(), stages,
      current_request->all_variants ? std::size(kVariants) : 1, kVariants, &records);
  // Owned before the outcome is looked at, so the records are freed on failure too, once their
  // logs are printed.
  Results results(records, cmpbe_v2_free_compilation_result);
  bool explained = false;
  for (size_t i = 0; results && i < shaders.size(); ++i) {
    std::fputs(results[i].log ? results[i].log : "", stdout);
    explained |= results[i].error_count != 0;
  }
  // The compiler may fail before it has a log to write to, or with nothing that the shader did wrong; the log may then
  // hold warnings alone.
  if (outcome != CMPBE_OK && !explained) {
    // Puts the logs printed so far ahead of the message on standard error.
    std::fflush(stdout);
    std::fprintf(stderr, "quorc: the compile failed: %s\n", describe(outcome));
  }
  if (outcome != CMPBE_OK) results.reset();
  return results;
}

bool print_lir(std::span<const uint8_t> compiled) {
  const lir::ContextPtr context = cmpbep_context_deserialize(compiled, {});
  if (!context) {
    std::fputs("quorc: the compiled LIR does not read back\n", stderr);
    return false;
  }
  std::fputs(cmpbep_module_print(*context).c_str(), stdout);
  return true;
}

// False, with a message, when the compiled binary does not read back.
bool read_binary(std::span<const uint8_t> binary, Qbs2Container& container) {
  if (!failed(container.read(binary))) return true;
  std::fputs("quorc: the compiled binary does not read back\n", stderr);
  return false;
}

// Fails when a clause of the code does not decode.
bool print_machine_code(std::span<const uint8_t> binary) {
  Qbs2Container container;
  if (!read_binary(binary, container)) return false;
  for (const cmpbe_chunk_EBIN& entry : container.root()->common()->binaries()) {
    gpu::isa::Disassembly code = gpu::isa::disassembleChecked(entry.machine_code());
    // Printed before the error is tested, so the text that was decoded is shown even when a later
    // clause fails.
    std::puts(code.text.c_str());
    if (!code.error.empty()) {
      std::fprintf(stderr, "quorc: the machine code does not decode: %s\n", code.error.c_str());
      return false;
    }
  }
  return true;
}

// Fails as print_machine_code does.
bool print_fill(std::span<const uint8_t> binary, const std::string& path) {
  Qbs2Container container;
  if (!read_binary(binary, container)) return false;
  // Sums over all binaries of one shader, so the line printed below is a total for that shader.
  gpu::isa::TupleFill fill;
  for (const cmpbe_chunk_EBIN& entry : container.root()->common()->binaries())
    fill += gpu::isa::measureTupleFill(entry.machine_code());
  if (!fill.error.empty()) {
    std::fprintf(stderr, "quorc: the machine code does not decode: %s\n", fill.error.c_str());
    return false;
  }
  std::printf("%s: %" PRIu64 " tuples, %" PRIu64 " slots filled, %.3f of 2 a tuple\n", path.c_str(), fill.tuples,
              fill.filledSlots, fill.slotsPerTuple());
  return true;
}

}  // namespace

// Compiles, then links unless the request stops at LIR, and only then prints and writes. The
// request is stored first because the callbacks read it through current_request during both calls.
ExitStatus compile(std::span<const Shader> shaders, const Request& request) {
  current_request = &request;
  cmpbep_set_pass_observer(observe_pass);
  std::vector<std::span<const uint8_t>> inputs;
  for (const Shader& shader : shaders)
    inputs.emplace_back(reinterpret_cast<const uint8_t*>(shader.source.data()), shader.source.size());

  Results results = call_compiler(shaders, inputs, CMPBE_STAGES_COMPILE);
  if (results && request.stop_after != Stage::Lir) {
    // The link reads the compiled binaries in place. The assignment frees the first results only
    // after the call has returned; from then on inputs points at freed memory and must not be
    // read.
    for (size_t i = 0; i < shaders.size(); ++i) inputs[i] = bytes_of(results[i]);
    results = call_compiler(shaders, inputs, CMPBE_STAGE_LINK);
  }
  if (!results) return ExitStatus::Refused;

  // Opened only after the compiler has succeeded, so a refused shader does not truncate an
  // existing file. With an empty path the open fails and the writes below do nothing.
  std::ofstream output(request.output_path, std::ios::binary);
  for (size_t i = 0; i < shaders.size(); ++i) {
    const cmpbe_compile_result& result = results[i];
    // generate_code prints LIR during the link, which a request that stops at LIR never reaches,
    // so the compiled result is read back and printed here.
    if (request.stop_after == Stage::Lir && request.print && !print_lir(bytes_of(result))) return ExitStatus::Refused;
    if (request.print == Stage::Binary && !print_machine_code(bytes_of(result))) return ExitStatus::Refused;
    if (request.print_fill && !print_fill(bytes_of(result), shaders[i].path)) return ExitStatus::Refused;
    // Binaries follow one another in shader order with nothing between them.
    output.write(static_cast<const char*>(result.binary), result.binary_size);
  }
  // An empty path means that no file was wanted, so the stream's failed state is ignored.
  // Otherwise the flush brings out a late write error before the status is chosen.
  if (request.output_path.empty() || output.flush()) return ExitStatus::Accepted;
  std::fprintf(stderr, "quorc: %s: cannot be written\n", request.output_path.c_str());
  return ExitStatus::BadUsage;
}

}  // namespace quor::quorc
