// Runs LLVM's code generation over a shader's module and appends the QBS2 object that it writes.
#include "compiler/shader/api/codegen_run.h"

#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/codegen/codegen.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/context.h"
#include "compiler/shader/support/bitstream.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {
namespace {

// Hands bytes on to a bit stream as 32-bit little-endian words, the first byte lowest. Objects are whole words, and
// the buffer holds a whole number of words, so no word is ever split. Bytes already handed over are never patched.
class cmpbep_bitstream_ostream : public llvm::raw_pwrite_stream {
 public:
  explicit cmpbep_bitstream_ostream(cmpbe_bitstream& target) : target_(target) {}
  ~cmpbep_bitstream_ostream() override { flush(); }

  // Whether the bit stream could not grow for a word. Valid after a flush.
  bool failed() const { return failed_; }

 private:
  void write_impl(const char* bytes, size_t size) override {
    if (!failed_) failed_ = !cmpbep_bitstream_write_words(target_, {reinterpret_cast<const uint8_t*>(bytes), size});
  }
  uint64_t current_pos() const override { return cmpbep_bitstream_size_bytes(target_); }
  void pwrite_impl(const char*, size_t, uint64_t) override {}

  cmpbe_bitstream& target_;
  bool failed_ = false;
};

llvm::CodeGenVariant getVariant(const cmpbep_context& context) {
  using enum llvm::CodeGenVariant;
  if (context.target.fixed_function) return FixedFunctionFragment;
  bool spirv = context.is_spirv();
  switch (context.kind()) {
    case ShaderKind::Vertex: return spirv ? SpirvVertex : Vertex;
    case ShaderKind::Fragment: return spirv ? SpirvFragment : Fragment;
    case ShaderKind::Compute: return spirv ? SpirvCompute : Compute;
    case ShaderKind::Geometry: return spirv ? SpirvGeometry : Geometry;
    case ShaderKind::TessControl: return spirv ? SpirvTessControl : TessControl;
    case ShaderKind::TessEvaluation: return spirv ? SpirvTessEval : TessEval;
    default: return Blend;
  }
}

// The entry point that runs a variant: of those that are no pilot and need nothing the variant lacks, the one that
// assumes the most, as the driver chooses at a draw. Variants that differ in nothing the shader reads share one.
const cmpbep_entry_stats* entry_of_variant(uint32_t variant, std::span<const cmpbep_entry_stats> statistics) {
  using gpu::ShaderVariant;
  const Flags<ShaderVariant> allowed = Flags<ShaderVariant>::from_bits(variant) | ShaderVariant::Pilot;
  const cmpbep_entry_stats* best = nullptr;
  for (const cmpbep_entry_stats& entry : statistics) {
    const Flags<ShaderVariant> assumed = Flags<ShaderVariant>::from_bits(entry.variant);
    if (entry.is_pilot || assumed.without(allowed)) continue;
    if (!best || std::popcount(entry.variant) > std::popcount(best->variant)) best = &entry;
  }
  return best;
}

const cmpbep_entry_stats* statistics_of_variant(const cmpbep_context& context, size_t index,
                                                std::span<const cmpbep_entry_stats> statistics) {
  // Without requested variants the one record belongs to the one entry point.
  if (context.variants.empty()) return index < statistics.size() ? &statistics[index] : nullptr;
  return entry_of_variant(context.variants[index], statistics);
}

// Each variant's record of CMPBE_VARIANT_INFO_BYTES begins with the statistics of the code it runs.
void write_variant_records(const cmpbep_context& context, std::span<const cmpbep_entry_stats> statistics) {
  auto* records = static_cast<uint8_t*>(context.variant_records);
  for (size_t index = 0; index < context.variant_count; ++index) {
    if (const cmpbep_entry_stats* figures = statistics_of_variant(context, index, statistics))
      std::memcpy(records + index * CMPBE_VARIANT_INFO_BYTES, figures, sizeof(cmpbep_entry_stats));
  }
}

}  // namespace

static_assert(sizeof(cmpbep_entry_stats) <= CMPBE_VARIANT_INFO_BYTES, "an entry point's statistics fill its record");

bool cmpbep_codegen_run(cmpbep_context& context, cmpbe_bitstream& output) {
  cmpbep_context_release_nodes(context);
  CodeGenResult result = generateCode(*context.llvm_module, {.variant = getVariant(context),
                                                             .gpuId = context.options.gpu_id,
                                                             .features = context.options.features,
                                                             .extraFeatures = context.options.feature_string,
                                                             .keepAllRegisters = context.options.full_register_mode,
                                                             .collectStatistics = context.collect_statistics,
                                                             .printStatistics = context.statistics_detail});
  if (!result.error.empty()) {
    _essl_error(context.log, ErrorCode::L0005, 0, "%s\n", result.error.c_str());
    return false;
  }
  if (context.variant_records) write_variant_records(context, result.statistics);
  cmpbep_bitstream_ostream stream(output);
  stream.write(reinterpret_cast<const char*>(result.object.data()), result.object.size());
  stream.flush();
  return !stream.failed();
}

}  // namespace quor
