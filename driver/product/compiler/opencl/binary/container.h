// The program binary container of clGetProgramInfo(CL_PROGRAM_BINARIES) and clCreateProgramWithBinary: a sequence
// of chunks {u32 tag, u32 length, payload}, each starting at a multiple of 4 bytes, numbered from 1:
//
//   CLCC {chunk count, version 4, number of STRT}   always first
//   LLVM {module kind, next chunk of the chain, bitcode}
//   QBSX {next chunk of the chain, QBS2 binary of one kernel variant}
//   KRNL {device kind, address bits, options, variant name, kernel name, chain head, attributes}
//   LIBR {device kind, address bits, options, LLVM chunk}
//   CLCS source text, read but never written
//   STRT the strings, NUL-terminated, referred to by offset
//   TERM                                                        always last
//
// A kernel's chain runs from its KRNL through QBSX and LLVM chunks, which kernels share.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/StringMap.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace quor {

enum class clcc_module_kind : uint32_t {
  Any = 0,      // In a chain lookup: the binary.
  Kernel = 2,   // A further module of a kernel.
  Program = 3,  // The program module of a kernel.
  Library = 4,  // A library's module, also the first of a kernel's chain.
};

// One configuration of device and options, the key of a program entry.
struct clcc_container_target {
  uint32_t device_kind = 0;
  uint32_t address_bits = 0;
  std::string options;
};

class clcc_container_writer {
 public:
  clcc_container_writer();

  // A kernel variant: its modules, of kinds 4, 3 and 2 (each may be null), and its binary, which may be empty. False
  // for a second variant of the same target, name and variant name.
  bool add_kernel(const clcc_container_target& target, std::string_view name, std::string_view variant,
                  const llvm::Module* library, const llvm::Module* program, const llvm::Module* kernel,
                  std::span<const uint8_t> binary, std::string_view attributes);
  // False for a second library.
  bool add_library(const clcc_container_target& target, const llvm::Module* module);

  // The container, with its string table, its end and its header.
  std::vector<uint8_t> write();

 private:
  uint32_t intern(std::string_view text);
  uint32_t add_chunk(uint32_t tag, std::vector<uint8_t> payload);
  uint32_t add_module(clcc_module_kind kind, const llvm::Module& module, uint32_t link);
  uint32_t add_binary(std::span<const uint8_t> binary, uint32_t link);

  struct Chunk {
    uint32_t tag;
    std::vector<uint8_t> payload;
  };
  std::vector<Chunk> chunks_;
  llvm::StringMap<uint32_t> string_offsets_;
  std::string strings_;
  llvm::DenseMap<const llvm::Module*, uint32_t> module_chunks_;
  std::map<const uint8_t*, uint32_t> binary_chunks_;
  std::set<std::string> kernel_keys_;
  bool has_library_ = false;
};

// A container read in place: the caller's bytes must outlive it. Every offset, length and chain is checked.
class clcc_container_reader {
 public:
  struct Kernel {
    clcc_container_target target;
    std::string variant;
    std::string name;
    uint32_t chain = 0;
    std::string attributes;
  };
  struct Library {
    clcc_container_target target;
    uint32_t module_chunk = 0;
  };

  // None for bytes that are no container.
  static std::unique_ptr<clcc_container_reader> open(std::span<const uint8_t> bytes);

  const std::string& source() const { return source_; }
  // In file order; those whose strings lie outside the string table are left out.
  const std::vector<Kernel>& kernels() const { return kernels_; }
  const std::vector<Library>& libraries() const { return libraries_; }
  // The options of the first kernel of that device, none when there is none or its options are "*".
  std::optional<std::string> first_options(uint32_t device_kind, uint32_t address_bits) const;

  // The chunk of `kind` in the kernel's chain, 0 when it has none; Any finds the binary.
  uint32_t find_chain(const Kernel& kernel, clcc_module_kind kind) const;
  // The kernel's binary, when its chain begins with one.
  std::optional<std::span<const uint8_t>> binary(const Kernel& kernel) const;
  // The module of an LLVM chunk, parsed into `context`; none when it does not parse or is broken.
  std::unique_ptr<llvm::Module> module(uint32_t chunk, llvm::LLVMContext& context) const;

 private:
  struct Chunk {
    uint32_t tag;
    std::span<const uint8_t> payload;
  };
  bool read(std::span<const uint8_t> bytes);
  std::optional<std::string> string_at(uint32_t offset) const;
  const Chunk* chunk(uint32_t number) const;

  std::vector<Chunk> chunks_;  // Chunk n at n - 1.
  std::span<const uint8_t> strings_;
  std::string source_;
  std::vector<Kernel> kernels_;
  std::vector<Library> libraries_;
};

}  // namespace quor
