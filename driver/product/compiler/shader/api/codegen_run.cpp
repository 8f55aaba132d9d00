#include "compiler/shader/api/codegen_run.h"

#include <algorithm>

#include "compiler/codegen/codegen.h"
#include "compiler/shader/lir/context.h"
#include "compiler/shader/support/bitstream.h"
#include "cutils/bits.h"

namespace quor {
namespace {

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

}  // namespace

bool cmpbep_codegen_run(cmpbep_context& context, cmpbe_bitstream& output) {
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
  if (context.variant_records) {
    size_t count = std::min<size_t>(result.statistics.size(), context.variant_count);
    std::copy_n(result.statistics.begin(), count, static_cast<cmpbep_entry_stats*>(context.variant_records));
  }
  for (size_t offset = 0; offset < result.object.size(); offset += sizeof(uint32_t)) {
    if (!cmpbep_bitstream_write_bits(output, 32, load_unaligned<uint32_t>(&result.object[offset]))) return false;
  }
  return true;
}

}  // namespace quor
