#include "gpu/products/products.h"

namespace quor::gpu {
namespace {

using enum Feature;
using enum HwIssue;

constexpr cmpbep_hw_features kVestrel =
    cmpbep_hw_features{}.with({Arch_FAUSize64, Arch_TLSInterleave128, Family_vestrel, PositionVariantEpilogue});
constexpr cmpbep_hw_features kPetrel = kVestrel.with({Arch_WarpWidth4,
                                                      ISA_implements_64_bit_clauses,
                                                      ISA_implements_extend_z0_s1,
                                                      ISA_implements_instruction_csel_64,
                                                      ISA_implements_instruction_davg,
                                                      ISA_implements_instruction_delta,
                                                      ISA_implements_instruction_fadd_ascale,
                                                      ISA_implements_instruction_fma_mscale,
                                                      ISA_implements_instruction_fma_pipe_ldexp,
                                                      ISA_implements_instruction_fma_pipe_mux,
                                                      ISA_implements_instruction_fma_pipe_swz,
                                                      ISA_implements_instruction_frexpe_de,
                                                      ISA_implements_instruction_permute,
                                                      ISA_implements_instruction_vn_asst3,
                                                      ISA_implements_instructions_add_pipe_compare_and_additions,
                                                      ISA_implements_instructions_add_pipe_shift_logic,
                                                      ISA_implements_instructions_fma_pipe_all_comparisons,
                                                      ISA_implements_instructions_fma_pipe_all_conversions,
                                                      ISA_implements_instructions_fma_pipe_integer_additions,
                                                      ISA_implements_instructions_fma_pipe_logb_ilogb,
                                                      ISA_implements_instructions_fp64,
                                                      ISA_implements_instructions_insert_extract,
                                                      ISA_implements_instructions_rot_32,
                                                      ISA_implements_instructions_shift_add});
constexpr cmpbep_hw_features kMerlin =
    kVestrel.with({Arch_WarpWidth4, ISA_implements_64_bit_clauses, ISA_implements_instruction_clper,
                   ISA_implements_instructions_table2, LimitedModifiersWithFMAtoADDTemporaries});
constexpr cmpbep_hw_features kTernR0 =
    kMerlin.with({MessagePreloadDescriptor, NumRegsVsNumThreads, PixelFormatDescriptor_v7});
constexpr cmpbep_hw_features kTernR1 = kTernR0.with({PrimaryShaderWait67});
constexpr cmpbep_hw_features kSaker = kVestrel.with(
    {Arch_WarpWidth8, ISA_implements_extend_z0_s1, ISA_implements_instruction_clper, ISA_implements_instruction_idp,
     ISA_implements_instruction_imuld, ISA_implements_instructions_table2, ISA_implements_instructions_warp_lane_mask,
     ISA_implements_sample_location_message_preloads, LimitedModifiersWithFMAtoADDTemporaries, MessagePreloadDescriptor,
     NumRegsVsNumThreads, PixelFormatDescriptor_v7, PrimaryShaderWait67, TLSAddressHashing});

constexpr cmpbep_hw_features kKelmarr = cmpbep_hw_features{}.with(
    {Arch_WarpWidth16, ComputeJobOffset, Family_kelmarr, LayeredRendering, MallocedIDVS, NumRegsVsNumThreads,
     PixelFormatDescriptor_v7, ShaderResourceTables, StructuredBuffers, TLSAddressHashing});
constexpr cmpbep_hw_features kAlder = kKelmarr.with(
    {Arch_TLSInterleave128, Arch_VertexEpilogueV9, ISA_implements_i64_saturate, ISA_implements_instruction_tex_weights,
     ISA_implements_jump_relative, ISA_implements_large_cvt_unit});
constexpr cmpbep_hw_features kCedar = kAlder.with({ISA_implements_texture_flexible_derivatives});
constexpr cmpbep_hw_features kElm = kKelmarr.with(
    {Arch_TLSInterleave128, Arch_VertexEpilogueV9, ISA_implements_i64_saturate, ISA_implements_jump_relative,
     ISA_implements_large_cvt_unit, ISA_implements_last_write_hint, ISA_implements_texture_flexible_derivatives,
     ISA_implements_var_tex_buf_source_format, ISA_implements_wait_resource, Reserved_64, MultiDrawIndirect,
     MultiviewIDVS, NoGeometryGlobalAttributeOffset, SubpassFusion});
constexpr cmpbep_hw_features kHazel = kKelmarr.with(
    {Arch_TLSInterleave128, Arch_VertexEpilogueV9, ISA_implements_i64_saturate, ISA_implements_instruction_tex_weights,
     ISA_implements_jump_relative, ISA_implements_large_cvt_unit, ISA_implements_tex_weights_footprints,
     ISA_implements_texture_flexible_derivatives, ISA_implements_var_tex_buf_source_format,
     ISA_implements_wait_resource, Reserved_64, MultiviewIDVS, SubpassFusion});
constexpr cmpbep_hw_features kMaple = kKelmarr.with({Arch_TLSInterleave32,
                                                     Arch_VertexEpilogueV11,
                                                     ISA_implements_clper_cvt,
                                                     ISA_implements_convert_f32_narrow,
                                                     ISA_implements_dest_width_16_bit_replication,
                                                     ISA_implements_fadd_imm_narrow,
                                                     ISA_implements_fround_f32_in_fma,
                                                     ISA_implements_fround_f32_narrow,
                                                     ISA_implements_instruction_logic_imm,
                                                     ISA_implements_last_write_hint,
                                                     ISA_implements_ld_var_buf_offset_11,
                                                     ISA_implements_ldexp_narrow,
                                                     ISA_implements_ldexp_widen,
                                                     ISA_implements_shift_logic_i32_cvt,
                                                     ISA_implements_texture_flexible_derivatives,
                                                     ISA_implements_var_tex_buf_source_format,
                                                     ISA_implements_wait_resource,
                                                     ISA_implements_z_last_read,
                                                     Reserved_64,
                                                     MultiDrawIndirect,
                                                     MultiviewIDVS,
                                                     NoGeometryGlobalAttributeOffset,
                                                     SubpassFusion});
constexpr cmpbep_hw_features kLarch = kMaple.with({ISA_implements_texture_projection});

template <typename... Issues>
constexpr uint32_t issue_set(Issues... issues) {
  return (0u | ... | (1u << static_cast<unsigned>(issues)));
}

constexpr uint32_t kVestrelIssues = issue_set(ExplicitCoverageDiscard, MaskedTileRead, LineFragCoord);
constexpr uint32_t kTernIssues = kVestrelIssues | issue_set(SplitSkippedMessages);
constexpr uint32_t kMerlinIssues = kTernIssues | issue_set(IrreversibleConditions);
constexpr uint32_t kPetrelIssues =
    kMerlinIssues | issue_set(PackedTexelOffsets, UnhandledFirstProductFault, NoSampleModeReuse, HelperSideEffects,
                              DivergentLibraryCalls, UnitWorkgroupDimension, NegativeTexelCoordinates,
                              UnhandledFirstProductLimit, FirstClauseMessages, TwoElementAttributeAccess);
constexpr uint32_t kLannerIssues = kVestrelIssues | issue_set(CostlyBranchFolding, FarFragCoordW);
constexpr uint32_t kSakerIssues = kLannerIssues | issue_set(SplitSkippedMessages);
constexpr uint32_t kCedarIssues = issue_set(LineFragCoord);
constexpr uint32_t kHazelIssues = issue_set(KelmarrCodegenFault);
constexpr uint32_t kDogwoodIssues = kCedarIssues | kHazelIssues;
constexpr uint32_t kAlderIssues = kDogwoodIssues | issue_set(CostlyBranchFolding, ExplicitCoverageDiscard);
constexpr uint32_t kNoIssues = issue_set();

#define REVISION(product, name, major, minor, features, issues) \
  { make_gpu_id(Product::product, major, minor), name, name ".r" #major "p" #minor, features, issues }

constexpr ProductRevision kRevisions[] = {
    REVISION(Petrel, "petrel", 0, 0, kPetrel, kPetrelIssues),
    REVISION(Petrel, "petrel", 0, 1, kPetrel, kPetrelIssues),
    REVISION(Tern, "tern", 0, 0, kTernR0, kTernIssues),
    REVISION(Tern, "tern", 0, 1, kTernR0, kTernIssues),
    REVISION(Tern, "tern", 1, 0, kTernR1, kTernIssues),
    REVISION(Tern, "tern", 1, 1, kTernR1, kTernIssues),
    REVISION(Merlin, "merlin", 0, 0, kMerlin, kMerlinIssues),
    REVISION(Merlin, "merlin", 0, 1, kMerlin, kMerlinIssues),
    REVISION(Merlin, "merlin", 0, 2, kMerlin, kMerlinIssues),
    REVISION(Merlin, "merlin", 0, 3, kMerlin, kMerlinIssues),
    REVISION(Saker, "saker", 0, 0, kSaker, kSakerIssues),
    REVISION(Lanner, "lanner", 0, 0, kSaker, kSakerIssues),
    REVISION(Lanner, "lanner", 1, 0, kSaker, kLannerIssues),
    REVISION(Harrier, "harrier", 0, 0, kTernR1, kTernIssues),
    REVISION(Alder, "alder", 0, 0, kAlder, kAlderIssues),
    REVISION(Alder, "alder", 0, 1, kAlder, kAlderIssues),
    REVISION(Alder, "alder", 0, 2, kAlder, kAlderIssues),
    REVISION(Birch, "birch", 0, 0, kAlder, kAlderIssues),
    REVISION(Birch, "birch", 0, 1, kAlder, kAlderIssues),
    REVISION(Cedar, "cedar", 0, 0, kCedar, kCedarIssues),
    REVISION(Cedar, "cedar", 1, 0, kCedar, kCedarIssues),
    REVISION(Dogwood, "dogwood", 0, 0, kCedar, kDogwoodIssues),
    REVISION(Dogwood, "dogwood", 0, 1, kCedar, kDogwoodIssues),
    REVISION(Dogwood, "dogwood", 1, 0, kCedar, kDogwoodIssues),
    REVISION(Dogwood, "dogwood", 1, 1, kCedar, kDogwoodIssues),
    REVISION(Elm, "elm", 0, 0, kElm, kNoIssues),
    REVISION(Fir, "fir", 0, 0, kElm, kNoIssues),
    REVISION(Hazel, "hazel", 0, 0, kHazel, kHazelIssues),
    REVISION(Juniper, "juniper", 0, 0, kElm, kHazelIssues),
    REVISION(Larch, "larch", 0, 0, kLarch, kNoIssues),
    REVISION(Maple, "maple", 0, 0, kMaple, kNoIssues),
};

#undef REVISION

}  // namespace

std::span<const ProductRevision> product_revisions() { return kRevisions; }

const ProductRevision* find_product_revision(uint32_t gpu_id) {
  if (gpu_id == 0) gpu_id = kDefaultGpuId;
  for (const ProductRevision& revision : kRevisions) {
    if (revision.gpu_id == gpu_id) return &revision;
  }
  return nullptr;
}

const char* cmpbep_hw_get_revision_name(uint32_t gpu_id) {
  const ProductRevision* revision = find_product_revision(gpu_id);
  return revision ? revision->name : "";
}

bool cmpbep_hw_has_issue(uint32_t gpu_id, HwIssue issue) {
  const ProductRevision* revision = find_product_revision(gpu_id);
  return revision && revision->has_issue(issue);
}

}  // namespace quor::gpu
