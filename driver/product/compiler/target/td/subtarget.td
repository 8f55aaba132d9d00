// The features in which the GPUs of the Vestrel generation differ, and the GPUs themselves. Each feature sets one flag
// of the subtarget; a feature string ("+name,-name") changes what a GPU's row implies. The rows must agree with the
// product table of the hardware description, which a test compares them with.

class VestrelFeature<string name, string flag, string description = "">
    : SubtargetFeature<name, flag, "true", description>;

def FeatureArchFAUSize64 : VestrelFeature<"arch_fausize64", "Flags.ArchFAUSize64">;
def FeatureArchTLSInterleave128 : VestrelFeature<"arch_tlsinterleave128", "Flags.ArchTLSInterleave128">;
def FeatureArchWarpWidth4 : VestrelFeature<"arch_warpwidth4", "Flags.ArchWarpWidth4">;
def FeatureArchWarpWidth8 : VestrelFeature<"arch_warpwidth8", "Flags.ArchWarpWidth8">;
def FeatureFamilyVestrel : VestrelFeature<"family_vestrel", "Flags.FamilyVestrel">;
def FeatureFlushToZeroDX11 : VestrelFeature<"flush-to-zero-dx11", "FlushToZeroDX11", "Flush-to-zero mode for DX11 ">;

// The instructions and encodings that only some GPUs have.
def FeatureIsa64BitClauses : VestrelFeature<"isa_implements_64_bit_clauses", "Flags.Isa64BitClauses">;
def FeatureIsaExtendZ0S1 : VestrelFeature<"isa_implements_extend_z0_s1", "Flags.IsaExtendZ0S1">;
def FeatureIsaClper : VestrelFeature<"isa_implements_instruction_clper", "Flags.IsaClper">;
def FeatureIsaCsel64 : VestrelFeature<"isa_implements_instruction_csel_64", "Flags.IsaCsel64">;
def FeatureIsaDavg : VestrelFeature<"isa_implements_instruction_davg", "Flags.IsaDavg">;
def FeatureIsaDelta : VestrelFeature<"isa_implements_instruction_delta", "Flags.IsaDelta">;
def FeatureIsaFaddAscale : VestrelFeature<"isa_implements_instruction_fadd_ascale", "Flags.IsaFaddAscale">;
def FeatureIsaFmaMscale : VestrelFeature<"isa_implements_instruction_fma_mscale", "Flags.IsaFmaMscale">;
def FeatureIsaFmaPipeLdexp : VestrelFeature<"isa_implements_instruction_fma_pipe_ldexp", "Flags.IsaFmaPipeLdexp">;
def FeatureIsaFmaPipeMux : VestrelFeature<"isa_implements_instruction_fma_pipe_mux", "Flags.IsaFmaPipeMux">;
def FeatureIsaFmaPipeSwz : VestrelFeature<"isa_implements_instruction_fma_pipe_swz", "Flags.IsaFmaPipeSwz">;
def FeatureIsaFrexpeDe : VestrelFeature<"isa_implements_instruction_frexpe_de", "Flags.IsaFrexpeDe">;
def FeatureIsaIdp : VestrelFeature<"isa_implements_instruction_idp", "Flags.IsaIdp">;
def FeatureIsaImuld : VestrelFeature<"isa_implements_instruction_imuld", "Flags.IsaImuld">;
def FeatureIsaPermute : VestrelFeature<"isa_implements_instruction_permute", "Flags.IsaPermute">;
def FeatureIsaVnAsst3 : VestrelFeature<"isa_implements_instruction_vn_asst3", "Flags.IsaVnAsst3">;
def FeatureIsaAddPipeCompareAndAdditions
    : VestrelFeature<"isa_implements_instructions_add_pipe_compare_and_additions",
                     "Flags.IsaAddPipeCompareAndAdditions">;
def FeatureIsaAddPipeShiftLogic
    : VestrelFeature<"isa_implements_instructions_add_pipe_shift_logic", "Flags.IsaAddPipeShiftLogic">;
def FeatureIsaFmaPipeAllComparisons
    : VestrelFeature<"isa_implements_instructions_fma_pipe_all_comparisons", "Flags.IsaFmaPipeAllComparisons">;
def FeatureIsaFmaPipeAllConversions
    : VestrelFeature<"isa_implements_instructions_fma_pipe_all_conversions", "Flags.IsaFmaPipeAllConversions">;
def FeatureIsaFmaPipeIntegerAdditions
    : VestrelFeature<"isa_implements_instructions_fma_pipe_integer_additions", "Flags.IsaFmaPipeIntegerAdditions">;
def FeatureIsaFmaPipeLogbIlogb
    : VestrelFeature<"isa_implements_instructions_fma_pipe_logb_ilogb", "Flags.IsaFmaPipeLogbIlogb">;
def FeatureIsaFp64 : VestrelFeature<"isa_implements_instructions_fp64", "Flags.IsaFp64">;
def FeatureIsaInsertExtract : VestrelFeature<"isa_implements_instructions_insert_extract", "Flags.IsaInsertExtract">;
def FeatureIsaRot32 : VestrelFeature<"isa_implements_instructions_rot_32", "Flags.IsaRot32">;
def FeatureIsaShiftAdd : VestrelFeature<"isa_implements_instructions_shift_add", "Flags.IsaShiftAdd">;
def FeatureIsaTable2 : VestrelFeature<"isa_implements_instructions_table2", "Flags.IsaTable2">;
def FeatureIsaWarpLaneMask : VestrelFeature<"isa_implements_instructions_warp_lane_mask", "Flags.IsaWarpLaneMask">;
def FeatureIsaSampleLocationMessagePreloads
    : VestrelFeature<"isa_implements_sample_location_message_preloads", "Flags.IsaSampleLocationMessagePreloads">;

def FeatureSuppressInfAndNan : VestrelFeature<"suppress-inf-and-nan", "SuppressInfAndNan", "Suppress Inf and NaN">;
def FeatureLimitedModifiersWithFMAtoADDTemporaries
    : VestrelFeature<"limitedmodifierswithfmatoaddtemporaries", "Flags.LimitedModifiersWithFMAtoADDTemporaries">;
def FeatureMessagePreloadDescriptor : VestrelFeature<"messagepreloaddescriptor", "Flags.MessagePreloadDescriptor">;
def FeatureNumRegsVsNumThreads : VestrelFeature<"numregsvsnumthreads", "Flags.NumRegsVsNumThreads">;
def FeaturePixelFormatDescriptorV7 : VestrelFeature<"pixelformatdescriptor_v7", "Flags.PixelFormatDescriptorV7">;
def FeaturePointers32 : VestrelFeature<"pointers32", "Pointers32", "32-bit bit pointers">;
def FeaturePositionVariantEpilogue : VestrelFeature<"positionvariantepilogue", "Flags.PositionVariantEpilogue">;
def FeaturePrimaryShaderWait67 : VestrelFeature<"primaryshaderwait67", "Flags.PrimaryShaderWait67">;
def FeatureTLSAddressHashing : VestrelFeature<"tlsaddresshashing", "Flags.TLSAddressHashing">;

// The hardware issues, numbered from 1 in the order of the hardware description's issues; the tag is the first
// product of the generation that has the issue.
class HwIssueFeature<string product, int number>
    : VestrelFeature<"hw_issue_" # product # "_" # number, "Flags.HwIssues[" # !sub(number, 1) # "]">;
def FeatureHwIssue1 : HwIssueFeature<"saker", 1>;
def FeatureHwIssue2 : HwIssueFeature<"petrel", 2>;
def FeatureHwIssue3 : HwIssueFeature<"petrel", 3>;
def FeatureHwIssue4 : HwIssueFeature<"petrel", 4>;
def FeatureHwIssue5 : HwIssueFeature<"petrel", 5>;
def FeatureHwIssue6 : HwIssueFeature<"petrel", 6>;
def FeatureHwIssue7 : HwIssueFeature<"petrel", 7>;
def FeatureHwIssue8 : HwIssueFeature<"petrel", 8>;
def FeatureHwIssue9 : HwIssueFeature<"petrel", 9>;
def FeatureHwIssue10 : HwIssueFeature<"petrel", 10>;
def FeatureHwIssue11 : HwIssueFeature<"petrel", 11>;
def FeatureHwIssue12 : HwIssueFeature<"petrel", 12>;
def FeatureHwIssue13 : HwIssueFeature<"petrel", 13>;
def FeatureHwIssue14 : HwIssueFeature<"petrel", 14>;
def FeatureHwIssue15 : HwIssueFeature<"petrel", 15>;
def FeatureHwIssue16 : HwIssueFeature<"saker", 16>;
def FeatureHwIssue17 : HwIssueFeature<"petrel", 17>;

// One model for every GPU: in order, one instruction at a time. No instruction names an itinerary class, so the
// itineraries hold no stages.
def VestrelItineraries : ProcessorItineraries<[], [], []>;
def VestrelModel : SchedMachineModel {
  let IssueWidth = 1;
  let MicroOpBufferSize = 0;
  let LoopMicroOpBufferSize = 0;
  let LoadLatency = 1;
  let HighLatency = 10;
  let MispredictPenalty = 10;
  let PostRAScheduler = false;
  let CompleteModel = false;
  let Itineraries = VestrelItineraries;
}

// What every GPU of the generation has.
defvar Vestrel = [FeatureArchFAUSize64, FeatureArchTLSInterleave128, FeatureFamilyVestrel,
                  FeaturePositionVariantEpilogue, FeatureHwIssue2, FeatureHwIssue5, FeatureHwIssue17];
defvar Merlin = !listconcat(Vestrel, [FeatureArchWarpWidth4, FeatureIsa64BitClauses, FeatureIsaClper,
                                      FeatureIsaTable2, FeatureLimitedModifiersWithFMAtoADDTemporaries,
                                      FeatureHwIssue3, FeatureHwIssue4]);
defvar TernR0 = !listconcat(Vestrel, [FeatureArchWarpWidth4, FeatureIsa64BitClauses, FeatureIsaClper,
                                      FeatureIsaTable2, FeatureLimitedModifiersWithFMAtoADDTemporaries,
                                      FeatureMessagePreloadDescriptor, FeatureNumRegsVsNumThreads,
                                      FeaturePixelFormatDescriptorV7, FeatureHwIssue3]);
defvar TernR1 = !listconcat(TernR0, [FeaturePrimaryShaderWait67]);
defvar LannerR1 = !listconcat(Vestrel, [FeatureArchWarpWidth8, FeatureIsaExtendZ0S1, FeatureIsaClper, FeatureIsaIdp,
                                        FeatureIsaImuld, FeatureIsaTable2, FeatureIsaWarpLaneMask,
                                        FeatureIsaSampleLocationMessagePreloads,
                                        FeatureLimitedModifiersWithFMAtoADDTemporaries,
                                        FeatureMessagePreloadDescriptor, FeatureNumRegsVsNumThreads,
                                        FeaturePixelFormatDescriptorV7, FeaturePrimaryShaderWait67,
                                        FeatureTLSAddressHashing, FeatureHwIssue1, FeatureHwIssue16]);
defvar Saker = !listconcat(LannerR1, [FeatureHwIssue3]);
defvar Petrel = !listconcat(Vestrel, [
  FeatureArchWarpWidth4, FeatureIsa64BitClauses, FeatureIsaExtendZ0S1, FeatureIsaCsel64, FeatureIsaDavg,
  FeatureIsaDelta, FeatureIsaFaddAscale, FeatureIsaFmaMscale, FeatureIsaFmaPipeLdexp, FeatureIsaFmaPipeMux,
  FeatureIsaFmaPipeSwz, FeatureIsaFrexpeDe, FeatureIsaPermute, FeatureIsaVnAsst3,
  FeatureIsaAddPipeCompareAndAdditions, FeatureIsaAddPipeShiftLogic, FeatureIsaFmaPipeAllComparisons,
  FeatureIsaFmaPipeAllConversions, FeatureIsaFmaPipeIntegerAdditions, FeatureIsaFmaPipeLogbIlogb, FeatureIsaFp64,
  FeatureIsaInsertExtract, FeatureIsaRot32, FeatureIsaShiftAdd, FeatureHwIssue3, FeatureHwIssue4, FeatureHwIssue6,
  FeatureHwIssue7, FeatureHwIssue8, FeatureHwIssue9, FeatureHwIssue10, FeatureHwIssue11, FeatureHwIssue12,
  FeatureHwIssue13, FeatureHwIssue14, FeatureHwIssue15]);

// A product's bare name stands for its first revision.
class VestrelGpu<string name, list<SubtargetFeature> features> : ProcessorModel<name, VestrelModel, features>;
def : VestrelGpu<"harrier", TernR1>;
def : VestrelGpu<"harrier.r0p0", TernR1>;
def : VestrelGpu<"lanner", Saker>;
def : VestrelGpu<"lanner.r0p0", Saker>;
def : VestrelGpu<"lanner.r1p0", LannerR1>;
def : VestrelGpu<"merlin", Merlin>;
def : VestrelGpu<"merlin.r0p0", Merlin>;
def : VestrelGpu<"merlin.r0p1", Merlin>;
def : VestrelGpu<"merlin.r0p2", Merlin>;
def : VestrelGpu<"merlin.r0p3", Merlin>;
def : VestrelGpu<"petrel", Petrel>;
def : VestrelGpu<"petrel.r0p0", Petrel>;
def : VestrelGpu<"petrel.r0p1", Petrel>;
def : VestrelGpu<"saker", Saker>;
def : VestrelGpu<"saker.r0p0", Saker>;
def : VestrelGpu<"tern", TernR0>;
def : VestrelGpu<"tern.r0p0", TernR0>;
def : VestrelGpu<"tern.r0p1", TernR0>;
def : VestrelGpu<"tern.r1p0", TernR1>;
def : VestrelGpu<"tern.r1p1", TernR1>;
