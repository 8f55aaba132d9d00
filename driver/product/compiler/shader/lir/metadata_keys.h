// The keys of the metadata dictionaries. Their texts are part of the serialised form.
#pragma once

#include "compiler/shader/lir/metadata.h"

namespace quor::lir::key {

// Names the attributes that the metadata accessors read and write, each constant tying a text to
// the type of its value. That type picks the accessor: a BoolKey does not convert to an IntKey, so
// reading a flag as an integer does not compile. Integer keys also carry the value that an absent
// key reads as, and this decides what gets stored, since setting an absent key to its fallback
// leaves the dictionary as it was. Changing a fallback therefore changes how dictionaries without
// the key are read.
inline constexpr uint64_t kNoLocation = 0xFFFF;
// All 64 bits set, for keys where 0 has to remain a value of its own.
inline constexpr uint64_t kUnset = ~uint64_t{0};

inline constexpr BoolKey kAtestWaitOn67{"atest_wait_on_6_7"};
// Reading and writing are separate keys for each buffer, and setting one leaves the other as it
// was.
inline constexpr BoolKey kColorRead{"buffer_usage.color_read"};
inline constexpr BoolKey kColorWrite{"buffer_usage.color_write"};
inline constexpr BoolKey kDepthRead{"buffer_usage.depth_read"};
inline constexpr BoolKey kDepthWrite{"buffer_usage.depth_write"};
inline constexpr BoolKey kLocalStorageRead{"buffer_usage.local_storage_read"};
inline constexpr BoolKey kLocalStorageWrite{"buffer_usage.local_storage_write"};
inline constexpr BoolKey kStencilRead{"buffer_usage.stencil_read"};
inline constexpr BoolKey kStencilWrite{"buffer_usage.stencil_write"};
inline constexpr BoolKey kCoverageModified{"coverage_modified"};
inline constexpr BoolKey kDisableFbb{"disable_fbb"};
inline constexpr BoolKey kDisallowContract{"disallow_contract"};
inline constexpr BoolKey kDisallowRmu{"disallow_rmu"};
inline constexpr BoolKey kFragHasKill{"frag_has_kill"};
// The integer keys of geometry_info fall back to 0, so a count that was never set reads like a
// count of zero. This flag is a key of its own, and setting a count does not set it.
inline constexpr BoolKey kGeometryInfoIsPresent{"geometry_info.is_present"};
inline constexpr BoolKey kEarlyFragmentTests{"gfx.early_fragment_tests"};
inline constexpr BoolKey kGeomLayeredRendering{"gfx.geom.layered_rendering"};
// A flag in spite of its name: whatever goes through the boolean setter is kept as 0 or 1.
inline constexpr BoolKey kGeometryCount{"gfx.geometry_count"};
inline constexpr BoolKey kHasJump{"gfx.has.jumpOXU"};
inline constexpr BoolKey kHasXfbVariables{"gfx.has_xfb_variables"};
inline constexpr BoolKey kIsCombinedImageSampler{"gfx.is_combined_image_sampler"};
inline constexpr BoolKey kIsInlineBlock{"gfx.is_inline_block"};
inline constexpr BoolKey kIsInvariant{"gfx.is_invariant"};
inline constexpr BoolKey kIsNoLod{"gfx.is_no_lod"};
inline constexpr BoolKey kIsPushConstant{"gfx.is_push_constant"};
inline constexpr BoolKey kIsStorageImage{"gfx.is_storage_image"};
inline constexpr BoolKey kIsUsed{"gfx.is_used"};
inline constexpr BoolKey kIsUserDeclaredUbo{"gfx.is_user_declared_ubo"};
inline constexpr BoolKey kIsViewDependent{"gfx.is_view_dependent"};
inline constexpr BoolKey kMayReadYuv{"gfx.may_read_yuv"};
inline constexpr BoolKey kNeedsSideEffectGuard{"gfx.needs_side_effect_guard"};
inline constexpr BoolKey kPerPatch{"gfx.per_patch"};
inline constexpr BoolKey kPerSampleShading{"gfx.per_sample_shading"};
inline constexpr BoolKey kPrimitiveTypeLines{"gfx.primitive_type.lines"};
inline constexpr BoolKey kReadHelperInvocation{"gfx.read_helper_invocation"};
inline constexpr BoolKey kStructuredBuffersDisabled{"gfx.structured_buffers_disabled"};
inline constexpr BoolKey kTessPointMode{"gfx.tess.point_mode"};
inline constexpr BoolKey kUsesNoperspective{"gfx.uses_noperspective"};
// Keys are compared letter for letter, so the capitals are part of this one.
inline constexpr BoolKey kMultiviewDisablesIdvs{"gfx.vert.multiview_disables_IDVS"};
inline constexpr BoolKey kYuvOutput{"gfx.yuv_output"};
inline constexpr BoolKey kKeepSymbol{"keep_symbol"};
inline constexpr BoolKey kNonRmuBaseXRead{"non_rmu.BaseX_read"};
inline constexpr BoolKey kNonTexelFetchUse{"non_texelFetch_use"};
inline constexpr BoolKey kSymRestrict{"sym_restrict"};
inline constexpr BoolKey kUseInputStructuredBuffer{"use_input_structured_buffer"};
inline constexpr BoolKey kUseOutputStructuredBuffer{"use_output_structured_buffer"};

// In the order of the advanced blend equations.
inline constexpr BoolKey kBlendAdvanced[] = {
    {"gfx.blend_advanced.multiply"},       {"gfx.blend_advanced.screen"},    {"gfx.blend_advanced.overlay"},
    {"gfx.blend_advanced.darken"},         {"gfx.blend_advanced.lighten"},   {"gfx.blend_advanced.colordodge"},
    {"gfx.blend_advanced.colorburn"},      {"gfx.blend_advanced.hardlight"}, {"gfx.blend_advanced.softlight"},
    {"gfx.blend_advanced.difference"},     {"gfx.blend_advanced.exclusion"}, {"gfx.blend_advanced.hsl_hue"},
    {"gfx.blend_advanced.hsl_saturation"}, {"gfx.blend_advanced.hsl_color"}, {"gfx.blend_advanced.hsl_luminosity"},
};

// With all bits set as the fallback, flags of 0 are stored and can be told from flags that were
// never set.
inline constexpr IntKey kCurrentVariantFlags{"current_variant_flags", kUnset};
inline constexpr IntKey kGeometryInfoNofLayers{"geometry_info.nof_layers"};
inline constexpr IntKey kGeometryInfoNofPrimitivesGenerated{"geometry_info.nof_primitives_generated"};
inline constexpr IntKey kGeometryInfoNofVertices{"geometry_info.nof_vertices"};
// Binding 0 is a valid binding, so absence reads as 0xFFFF instead. Setting 0 differs from that
// fallback and is stored.
inline constexpr IntKey kBinding{"gfx.binding", kNoLocation};
inline constexpr IntKey kComponent{"gfx.component"};
// Here absence and set 0 read the same: setting 0 on a symbol without the key stores nothing, and
// the getter still returns 0. Code that must know whether a set was given has to ask `find`, which
// does not help if the 0 was dropped.
inline constexpr IntKey kDescriptorSet{"gfx.descriptor_set"};
// The modes are kept as plain numbers, and the one numbered 0 reads the same as no mode at all.
inline constexpr IntKey kGeomInPrimitiveMode{"gfx.geom.in_primitive_mode"};
inline constexpr IntKey kGeomInvocations{"gfx.geom.invocations"};
inline constexpr IntKey kGeomMaxVertices{"gfx.geom.max_vertices"};
inline constexpr IntKey kGeomOutPrimitiveMode{"gfx.geom.out_primitive_mode"};
inline constexpr IntKey kInputAttachmentIndex{"gfx.input_attachment_index"};
inline constexpr IntKey kLocalStorageSize{"gfx.local_storage_size"};
inline constexpr IntKey kLocation{"gfx.location", kNoLocation};
inline constexpr IntKey kReadResources{"gfx.read_resources"};
inline constexpr IntKey kSamplerAddress{"gfx.sampler_address"};
inline constexpr IntKey kTessNVertices{"gfx.tess.n_vertices"};
inline constexpr IntKey kTessOrdering{"gfx.tess.ordering"};
inline constexpr IntKey kTessPrimitiveMode{"gfx.tess.primitive_mode"};
inline constexpr IntKey kTessVertexSpacing{"gfx.tess.vertex_spacing"};
inline constexpr IntKey kUsedSets{"gfx.used_sets"};
// An absent mask reads as 0, with no bit set.
inline constexpr IntKey kDisabledViewsMask{"gfx.vert.disabled_views_mask"};
inline constexpr IntKey kNumViews{"gfx.vert.num_views"};
inline constexpr IntKey kWrittenResources{"gfx.written_resources"};
inline constexpr IntKey kXfbBinding{"gfx.xfb_binding", kNoLocation};
// On a dictionary without the key, setting 1024 stores nothing and setting 512 stores 512. Setting
// 1024 after that does store it, because the key is now present and would otherwise go on reading
// as 512.
inline constexpr IntKey kMaxNodesInBb{"max_nodes_in_bb", 1024};
inline constexpr IntKey kMrtIndex{"mrt_index"};
inline constexpr IntKey kMrtt{"mrtt"};
// Index 0 stays distinct from absence here, while `kMrtIndex` reads as 0 in both cases.
inline constexpr IntKey kSrtIndex{"srt_index", kUnset};
// The fallback is 0xFFFFFFFF widened to 64 bits, which is not equal to `kUnset`; a test for
// absence has to compare with the 32-bit value.
inline constexpr IntKey kStructuredBufferIdx{"structured_buffer_idx", UINT32_MAX};
inline constexpr IntKey kVariantKillMask{"variant_kill_mask"};
// Indexed by dimension, x first. An absent dimension reads as 0 and not 1, so a product of the
// three is 0 unless all have been set; a size of 1 is stored like any other.
inline constexpr IntKey kWorkgroupSize[] = {{"workgroup_size.x"}, {"workgroup_size.y"}, {"workgroup_size.z"}};
// The index is the number that ends the key's text, so the order of the entries must stay.
inline constexpr IntKey kXfbStride[] = {
    {"gfx.xfb_stride_0"}, {"gfx.xfb_stride_1"}, {"gfx.xfb_stride_2"}, {"gfx.xfb_stride_3"}};

// String keys have no fallback of their own: an absent key and a stored empty text both read as
// the empty string.
inline constexpr StringKey kEntryPointOutputSyms{"entry_point_output_syms"};
inline constexpr StringKey kIsNamedName{"gfx.is_named_name"};
inline constexpr StringKey kLangDesc{"gfx.lang_desc"};
inline constexpr StringKey kOutputPrecisions{"gfx.output_precisions"};
inline constexpr StringKey kSpdfScalarTypes{"gfx.spdf_scalar_types"};
inline constexpr StringKey kTargetVariantsFlags{"target_variants_flags"};

// Stored as a string entry, so 12 bytes take 1 + 2 * 12 = 25 characters. The bytes are written in
// memory order with no conversion, so counts wider than a byte keep the byte order of the machine
// that wrote them. When the key is absent, the getter returns false and leaves the caller's buffer
// untouched.
inline constexpr BlobKey kGeometryInfoIndexCounts{"geometry_info.index_counts"};

}  // namespace quor::lir::key
