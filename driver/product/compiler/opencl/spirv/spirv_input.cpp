// Checks the SPIR-V of clCreateProgramWithIL with the validator, keeps it, and translates it when the program is built.

#include "compiler/opencl/spirv/spirv_input.h"

#include "compiler/opencl/isolated_check.h"

#include <LLVMSPIRVLib.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <sys/wait.h>
#include <unistd.h>
#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

namespace quor {
namespace {

using spv::Capability;

// A run of the validator on a temporary file: the file's name pattern, and the texts of the messages.
struct ValidationStep {
  const char* pattern;
  const char* not_created;
  const char* not_written;
  const char* internal_failure;  // Followed by the reason.
  const char* rejected;
};

constexpr ValidationStep kInputValidation{
    "/tmp/tmp-quor-spirv-validation.spv.XXXXXX", "Could not create temporary file for SPIR-V validation",
    "Failed writing to temporary file for SPIR-V validation",
    "Internal failure in SPIR-V validation: ", "SPIR-V module did not pass validation"};
constexpr ValidationStep kTransitValidation{
    "/tmp/tmp-quor-spirv-transit.spv.XXXXXX", "Could not create temporary file for SPIR-V transit validation",
    "Failed writing to temporary file for SPIR-V transit validation",
    "Internal failure in SPIR-V transit validation: ", "SPIR-V module did not pass validation in SPIR-V transit"};
constexpr const char* kValidateSwitch = "SPIRV_VALIDATE";
constexpr uint32_t kHeaderWords = 5;
constexpr uint32_t kMagicWord = 0;
constexpr uint32_t kVersionWord = 1;
constexpr uint32_t kWordCountShift = 16;
constexpr uint32_t kOpcodeMask = 0xFFFF;
constexpr int kShellMissing = -1;

// The translator reads at most this version.
constexpr SPIRV::VersionNumber kMaxVersion = SPIRV::VersionNumber::SPIRV_1_1;

constexpr Capability clcc_spirv_supported_capabilities[] = {
    Capability::Addresses,     Capability::Linkage,        Capability::Kernel,  Capability::Vector16,
    Capability::Float16Buffer, Capability::Float16,        Capability::Int64,   Capability::Int64Atomics,
    Capability::ImageBasic,    Capability::ImageReadWrite, Capability::Pipes,   Capability::Groups,
    Capability::DeviceEnqueue, Capability::LiteralSampler, Capability::Int16,   Capability::GenericPointer,
    Capability::Int8,          Capability::Sampled1D,      Capability::Image1D, Capability::SampledBuffer,
    Capability::ImageBuffer,
};

struct CapabilityName {
  Capability capability;
  const char* name;
};

#define QUOR_CAPABILITY(name) \
  { Capability::name, #name }
constexpr CapabilityName kCapabilityNames[] = {
    QUOR_CAPABILITY(Matrix),
    QUOR_CAPABILITY(Shader),
    QUOR_CAPABILITY(Geometry),
    QUOR_CAPABILITY(Tessellation),
    QUOR_CAPABILITY(Addresses),
    QUOR_CAPABILITY(Linkage),
    QUOR_CAPABILITY(Kernel),
    QUOR_CAPABILITY(Vector16),
    QUOR_CAPABILITY(Float16Buffer),
    QUOR_CAPABILITY(Float16),
    QUOR_CAPABILITY(Float64),
    QUOR_CAPABILITY(Int64),
    QUOR_CAPABILITY(Int64Atomics),
    QUOR_CAPABILITY(ImageBasic),
    QUOR_CAPABILITY(ImageReadWrite),
    QUOR_CAPABILITY(ImageMipmap),
    QUOR_CAPABILITY(Pipes),
    QUOR_CAPABILITY(Groups),
    QUOR_CAPABILITY(DeviceEnqueue),
    QUOR_CAPABILITY(LiteralSampler),
    QUOR_CAPABILITY(AtomicStorage),
    QUOR_CAPABILITY(Int16),
    QUOR_CAPABILITY(TessellationPointSize),
    QUOR_CAPABILITY(GeometryPointSize),
    QUOR_CAPABILITY(ImageGatherExtended),
    QUOR_CAPABILITY(StorageImageMultisample),
    QUOR_CAPABILITY(UniformBufferArrayDynamicIndexing),
    QUOR_CAPABILITY(SampledImageArrayDynamicIndexing),
    QUOR_CAPABILITY(StorageBufferArrayDynamicIndexing),
    QUOR_CAPABILITY(StorageImageArrayDynamicIndexing),
    QUOR_CAPABILITY(ClipDistance),
    QUOR_CAPABILITY(CullDistance),
    QUOR_CAPABILITY(ImageCubeArray),
    QUOR_CAPABILITY(SampleRateShading),
    QUOR_CAPABILITY(ImageRect),
    QUOR_CAPABILITY(SampledRect),
    QUOR_CAPABILITY(GenericPointer),
    QUOR_CAPABILITY(Int8),
    QUOR_CAPABILITY(InputAttachment),
    QUOR_CAPABILITY(SparseResidency),
    QUOR_CAPABILITY(MinLod),
    QUOR_CAPABILITY(Sampled1D),
    QUOR_CAPABILITY(Image1D),
    QUOR_CAPABILITY(SampledCubeArray),
    QUOR_CAPABILITY(SampledBuffer),
    QUOR_CAPABILITY(ImageBuffer),
    QUOR_CAPABILITY(ImageMSArray),
    QUOR_CAPABILITY(StorageImageExtendedFormats),
    QUOR_CAPABILITY(ImageQuery),
    QUOR_CAPABILITY(DerivativeControl),
    QUOR_CAPABILITY(InterpolationFunction),
    QUOR_CAPABILITY(TransformFeedback),
    QUOR_CAPABILITY(GeometryStreams),
    QUOR_CAPABILITY(StorageImageReadWithoutFormat),
    QUOR_CAPABILITY(StorageImageWriteWithoutFormat),
    QUOR_CAPABILITY(MultiViewport),
    QUOR_CAPABILITY(SubgroupDispatch),
    QUOR_CAPABILITY(NamedBarrier),
    QUOR_CAPABILITY(PipeStorage),
};
#undef QUOR_CAPABILITY

std::string capability_name(uint32_t capability) {
  for (const CapabilityName& known : kCapabilityNames) {
    if (static_cast<uint32_t>(known.capability) == capability) return known.name;
  }
  return std::to_string(capability);
}

bool is_supported(uint32_t capability) {
  return std::ranges::any_of(clcc_spirv_supported_capabilities,
                             [&](Capability known) { return static_cast<uint32_t>(known) == capability; });
}

// Reads the bytes in place, as a stream of the translator wants them.
class clcc_memory_streambuf : public std::streambuf {
 public:
  explicit clcc_memory_streambuf(std::span<const uint8_t> bytes) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
    char* base = direction == std::ios_base::beg ? eback() : direction == std::ios_base::cur ? gptr() : egptr();
    if (offset < eback() - base || offset > egptr() - base) return pos_type(off_type(-1));
    setg(eback(), base + offset, egptr());
    return pos_type(gptr() - eback());
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
};

SPIRV::TranslatorOpts clcc_spirv_translator_options() {
  SPIRV::TranslatorOpts options(kMaxVersion, {{SPIRV::ExtensionID::SPV_KHR_no_integer_wrap_decoration, true}});
  options.setGenKernelArgNameMDEnabled(true);
  return options;
}

// The words of the module, which need not be aligned; none when the length is no whole number of words.
std::vector<uint32_t> words_of(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % sizeof(uint32_t)) return {};
  std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// Whether the instructions after the header fill the module exactly, each of one word or more.
bool instructions_fill(std::span<const uint32_t> words) {
  size_t at = kHeaderWords;
  while (at < words.size()) {
    uint32_t count = words[at] >> kWordCountShift;
    if (count == 0 || count > words.size() - at) return false;
    at += count;
  }
  return true;
}

// The translator ends the process, rather than fail, on a module of a newer version than it is asked to read and on
// one that ends inside an instruction, so such a module never reaches it.
bool check_structure(std::span<const uint8_t> bytes, std::string& error) {
  std::vector<uint32_t> words = words_of(bytes);
  if (words.size() < kHeaderWords || words[kMagicWord] != spv::MagicNumber || !instructions_fill(words)) {
    error = "Not a SPIR-V module";
    return false;
  }
  if (words[kVersionWord] > static_cast<uint32_t>(kMaxVersion)) {
    error = "Unsupported SPIR-V version";
    return false;
  }
  return true;
}

bool write_file(const char* path, std::span<const uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  return static_cast<bool>(file);
}

// Writes `bytes` into a fresh temporary file and validates it; the file is removed.
bool validate_copy(std::span<const uint8_t> bytes, const ValidationStep& step, std::string& error) {
  std::string path = step.pattern;
  int descriptor = mkstemp(path.data());
  if (descriptor < 0) {
    error = step.not_created;
    return false;
  }
  close(descriptor);
  if (!write_file(path.c_str(), bytes)) {
    std::remove(path.c_str());
    error = step.not_written;
    return false;
  }
  std::string run_error;
  bool valid = clcc_run_spirv_val(path, true, run_error);
  std::remove(path.c_str());
  if (!run_error.empty()) {
    error = step.internal_failure + run_error;
  } else if (!valid) {
    error = step.rejected;
  }
  return error.empty();
}

// The named metadata of `from` that `to` lacks, with its operands.
void copy_missing_named_metadata(llvm::Module& from, llvm::Module& to) {
  for (llvm::NamedMDNode& list : from.named_metadata()) {
    if (to.getNamedMetadata(list.getName())) continue;
    llvm::NamedMDNode* copy = to.getOrInsertNamedMetadata(list.getName());
    for (llvm::MDNode* operand : list.operands()) copy->addOperand(operand);
  }
}

}  // namespace

bool clcc_run_spirv_val(const std::string& path, bool run, std::string& error) {
  if (!run) return true;
  // The path is one of our own temporary files, which holds no quote.
  std::string command = "spirv-val '" + path + "'";
  int status = std::system(command.c_str());
  if (status == kShellMissing) {
    error = "Failed to run spirv-val";
    return false;
  }
  if (WIFSIGNALED(status)) {
    error = "Shell for spirv-val terminated by signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool clcc_spirv_validate(std::span<const uint8_t> bytes, std::string& error) {
  error.clear();
  if (std::getenv(kValidateSwitch) && !validate_copy(bytes, kInputValidation, error)) {
    std::cerr << error << '\n';
    return false;
  }
  if (!check_structure(bytes, error)) return false;
  // The translator ends the process or crashes on some malformed modules, so the first read happens in a child.
  bool parsed = clcc_check_in_child([&] {
    clcc_memory_streambuf buffer(bytes);
    std::istream stream(&buffer);
    llvm::LLVMContext scratch;
    llvm::Module* module = nullptr;
    std::string ignored;
    bool read = llvm::readSpirv(scratch, clcc_spirv_translator_options(), stream, module, ignored);
    delete module;
    return read;
  });
  if (!parsed) error = "The SPIR-V module cannot be read";
  return parsed;
}

bool clcc_spirv_check_capabilities(std::span<const uint8_t> bytes, std::string& error) {
  std::vector<uint32_t> words = words_of(bytes);
  std::vector<uint32_t> declared;
  for (size_t at = kHeaderWords; at < words.size();) {
    uint32_t count = words[at] >> kWordCountShift;
    if (count == 0 || at + count > words.size()) break;
    if ((words[at] & kOpcodeMask) == static_cast<uint32_t>(spv::Op::OpCapability) && count > 1)
      declared.push_back(words[at + 1]);
    at += count;
  }
  std::ranges::sort(declared);
  for (uint32_t capability : declared) {
    if (is_supported(capability)) continue;
    error = "Unsupported SPIR-V capability: " + capability_name(capability);
    return false;
  }
  return true;
}

std::unique_ptr<llvm::Module> clcc_spirv_import(llvm::LLVMContext& context, std::span<const uint8_t> bytes,
                                                std::string& error) {
  if (!check_structure(bytes, error) || !clcc_spirv_check_capabilities(bytes, error)) return nullptr;
  clcc_memory_streambuf buffer(bytes);
  std::istream stream(&buffer);
  llvm::Module* translated = nullptr;
  if (!llvm::readSpirv(context, clcc_spirv_translator_options(), stream, translated, error)) {
    delete translated;
    return nullptr;
  }
  std::unique_ptr<llvm::Module> module(translated);
  llvm::legacy::PassManager passes;
  passes.add(clcc_spirv_create_pass());
  passes.run(*module);
  if (llvm::verifyModule(*module, &llvm::errs())) {
    error = "Invalid LLVM module generated when importing SPIR-V";
    return nullptr;
  }
  return module;
}

std::optional<std::string> clcc_spirv_export(llvm::Module& module, std::string& error) {
  std::ostringstream written;
  if (!llvm::writeSpirv(&module, clcc_spirv_translator_options(), written, error)) return std::nullopt;
  return std::move(written).str();
}

std::unique_ptr<llvm::Module> clcc_spirv_transit(llvm::Module& module, const std::string& dump_name,
                                                 clcc_transit_validation validation) {
  std::string error;
  std::optional<std::string> exported = clcc_spirv_export(module, error);
  if (!exported) {
    std::cerr << "SPIR-V transit failed in conversion to SPIR-V: " << error << '\n';
    return nullptr;
  }
  const std::string& text = *exported;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!dump_name.empty()) write_file(dump_name.c_str(), bytes);
  if (validation != clcc_transit_validation::Disabled && !validate_copy(bytes, kTransitValidation, error)) {
    std::cerr << error << '\n';
    if (validation == clcc_transit_validation::Enabled) return nullptr;
  }
  std::unique_ptr<llvm::Module> result = clcc_spirv_import(module.getContext(), bytes, error);
  if (!result) {
    std::cerr << "SPIR-V transit failed in conversion back to IR: " << error << '\n';
    return nullptr;
  }
  copy_missing_named_metadata(module, *result);
  return result;
}

}  // namespace quor
