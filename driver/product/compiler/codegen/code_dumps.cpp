// Writes what a developer asked to see of the machine code of a code-generation run: its code, its object, its
// disassembly.
#include "compiler/codegen/code_dumps.h"

#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/target/registries.h"
#include "gpu/isa/assembly.h"
#include "qbs2/qbs2.h"

using namespace llvm;

namespace quor {
namespace {

Vestrel::Option<std::string> rawBinaryPath("b", cl::value_desc("filename"),
                                           cl::desc("Generate raw binary output in file filename"));
Vestrel::Option<bool> writeWholeObject("bin-format-qbs2", cl::Hidden,
                                       cl::desc("generate QBS2 binary. Note: input should be QBS2 assembly"));
Vestrel::Option<bool> dumpDisassembly("vestrel-dis-dump", cl::Hidden, cl::desc("generate objdump debug dump"));
Vestrel::Option<bool> printConstantsInHex("vestrel-print-imm-hex",
                                          cl::desc("Print numeric literals as in hex representation"));

std::string cannotWrite(std::error_code failure) {
  return "Cannot write the raw binary to " + rawBinaryPath.getValue() + ": " + failure.message();
}

std::string writeRawBinary(std::span<const uint8_t> object, std::span<const cmpbe_chunk_EBIN> entries) {
  std::error_code failure;
  raw_fd_ostream out(rawBinaryPath.getValue(), failure, sys::fs::OF_None);
  // A stream that never opened has no file to close.
  if (failure) return cannotWrite(failure);
  if (writeWholeObject) {
    out.write(reinterpret_cast<const char*>(object.data()), object.size());
  } else {
    for (const cmpbe_chunk_EBIN& entry : entries)
      out.write(reinterpret_cast<const char*>(entry.code().data()), entry.code().size());
  }
  out.close();
  // The stream would otherwise end the process for its error when it goes.
  failure = out.error();
  out.clear_error();
  return failure ? cannotWrite(failure) : "";
}

// Entry points by their position in the object, and by name where they have one.
void printDisassembly(std::span<const cmpbe_chunk_EBIN> entries) {
  for (size_t index = 0; index < entries.size(); ++index) {
    const cmpbe_chunk_EBIN& entry = entries[index];
    errs() << "; entry point " << index;
    if (entry.entrypoint_name && entry.entrypoint_name->size) errs() << " " << entry.entrypoint_name->view();
    gpu::isa::NumberStyle numbers = printConstantsInHex ? gpu::isa::NumberStyle::Hex : gpu::isa::NumberStyle::Natural;
    errs() << "\n" << gpu::isa::disassemble(entry.machine_code(), numbers) << "\n";
  }
}

}  // namespace

std::string writeCodeDumps(std::span<const uint8_t> object) {
  if (rawBinaryPath.empty() && !dumpDisassembly) return "";
  Qbs2Container container;
  if (failed(container.read(object))) return "The object of the run does not read back";
  const cmpbe_chunk_CMMN* common = container.root()->common();
  std::span<const cmpbe_chunk_EBIN> entries = common ? common->binaries() : std::span<const cmpbe_chunk_EBIN>();
  if (dumpDisassembly) printDisassembly(entries);
  return rawBinaryPath.empty() ? "" : writeRawBinary(object, entries);
}

}  // namespace quor
