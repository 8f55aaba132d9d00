// The table of the OpenCL extensions that the front end knows, and which of them a device supports for a version.

#include "compiler/opencl/frontend/extensions.h"

#include "compiler/opencl/options.h"
#include "compiler/opencl/target_desc.h"

namespace quor {
namespace {

using gpu::Feature;

// Keeps, for each extension, whether the device supports it and from which language versions it is
// available and core. The constructor fills the table from the known list with support off, and
// clcc_set_device_extensions then switches on what the device's features and the version allow.
// Later calls of set_support override earlier ones, so individual switches must come after the
// device defaults to have effect. The built-in declarations, the macro text and the check of calls
// all ask is_supported, which combines the support flag with the version.
struct KnownExtension {
  const char* name;
  uint32_t available_from;
  uint32_t core_from;
};

constexpr KnownExtension kKnownExtensions[] = {
    {"cl_khr_3d_image_writes", 100, 200},
    {"cl_khr_select_fprounding_mode", 100, 110},
    {"cl_khr_byte_addressable_store", 100, 110},
    {"cl_khr_fp16", 100, kNeverCore},
    {"cl_khr_fp64", 100, 120},
    {"cl_khr_global_int32_base_atomics", 100, 110},
    {"cl_khr_global_int32_extended_atomics", 100, 110},
    {"cl_khr_local_int32_base_atomics", 100, 110},
    {"cl_khr_local_int32_extended_atomics", 100, 110},
    {"cl_khr_int64_base_atomics", 100, kNeverCore},
    {"cl_khr_int64_extended_atomics", 100, kNeverCore},
    {"cl_khr_gl_sharing", 100, kNeverCore},
    {"cl_khr_icd", 100, kNeverCore},
    {"cl_khr_gl_event", 110, kNeverCore},
    {"cl_khr_d3d10_sharing", 110, kNeverCore},
    {"cles_khr_int64", 110, kNeverCore},
    {"cl_khr_context_abort", 120, kNeverCore},
    {"cl_khr_d3d11_sharing", 120, kNeverCore},
    {"cl_khr_depth_images", 120, kNeverCore},
    {"cl_khr_dx9_media_sharing", 120, kNeverCore},
    {"cl_khr_image2d_from_buffer", 120, kNeverCore},
    {"cl_khr_initialize_memory", 120, kNeverCore},
    {"cl_khr_gl_depth_images", 120, kNeverCore},
    {"cl_khr_gl_msaa_sharing", 120, kNeverCore},
    {"cl_khr_spir", 120, kNeverCore},
    {"cl_khr_egl_event", 200, kNeverCore},
    {"cl_khr_egl_image", 200, kNeverCore},
    {"cl_khr_mipmap_image", 200, kNeverCore},
    {"cl_khr_srgb_image_writes", 200, kNeverCore},
    {"cl_khr_subgroups", 200, 200},
    {"cl_khr_terminate_context", 200, kNeverCore},
    {"cl_clang_storage_class_specifiers", 100, kNeverCore},
    {"cl_amd_media_ops", 100, kNeverCore},
    {"cl_amd_media_ops2", 100, kNeverCore},
    {"cl_oxu_clock_sample", 120, kNeverCore},
    {"cl_oxu_core_id", 100, kNeverCore},
    {"cl_oxu_printf", 100, kNeverCore},
    {"cl_oxu_thread_limit_hint", 100, kNeverCore},
    {"cl_oxu_streaming", 100, kNeverCore},
    {"cl_oxu_integer_dot_product_int8", 120, kNeverCore},
    {"cl_oxu_integer_dot_product_accumulate_int8", 120, kNeverCore},
    {"cl_oxu_integer_dot_product_accumulate_int16", 120, kNeverCore},
    {"cl_oxu_integer_dot_product_accumulate_saturate_int8", 120, kNeverCore},
    {"cl_intel_subgroups", 120, kNeverCore},
    {"cl_intel_subgroups_short", 120, kNeverCore},
    {"cl_intel_device_side_avc_motion_estimation", 120, kNeverCore},
};

// Supported by every device.
constexpr const char* kAlwaysSupported[] = {
    "cl_khr_3d_image_writes",
    "cl_khr_byte_addressable_store",
    "cl_khr_fp16",
    "cl_khr_global_int32_base_atomics",
    "cl_khr_global_int32_extended_atomics",
    "cl_khr_int64_base_atomics",
    "cl_khr_int64_extended_atomics",
    "cl_khr_local_int32_base_atomics",
    "cl_khr_local_int32_extended_atomics",
    "cl_oxu_core_id",
    "cl_oxu_printf",
    "cl_oxu_thread_limit_hint",
    "cl_oxu_clock_sample",
    "cl_khr_depth_images",
};

// In the order of their macros.
constexpr std::string_view kMacroExtensions[] = {
    "cl_khr_fp64",
    "cl_khr_int64_base_atomics",
    "cl_khr_int64_extended_atomics",
    "cl_khr_global_int32_base_atomics",
    "cl_khr_global_int32_extended_atomics",
    "cl_khr_local_int32_base_atomics",
    "cl_khr_local_int32_extended_atomics",
    "cl_khr_byte_addressable_store",
    "cl_khr_depth_images",
    "cl_khr_subgroups",
    "cl_oxu_clock_sample",
    "cl_oxu_core_id",
    "cl_oxu_printf",
    "cl_oxu_thread_limit_hint",
    "cl_oxu_streaming",
    "cl_khr_gl_msaa_sharing",
    "cl_oxu_integer_dot_product_int8",
    "cl_oxu_integer_dot_product_accumulate_int8",
    "cl_oxu_integer_dot_product_accumulate_int16",
    "cl_oxu_integer_dot_product_accumulate_saturate_int8",
    "cl_khr_fp16",
    "cl_khr_3d_image_writes",
    "cl_clang_storage_class_specifiers",
};

// These must be spelled exactly as in the known list: set_support would add a separate entry for a
// different spelling.
constexpr const char* kDotInt8 = "cl_oxu_integer_dot_product_int8";
constexpr const char* kDotAccumulateInt8 = "cl_oxu_integer_dot_product_accumulate_int8";
constexpr const char* kDotAccumulateInt16 = "cl_oxu_integer_dot_product_accumulate_int16";
constexpr const char* kDotAccumulateSaturateInt8 = "cl_oxu_integer_dot_product_accumulate_saturate_int8";

// The version must equal kOpenClC20; a higher one does not qualify. A vestrel device also needs
// both the clper and the warp lane mask features, while the kelmarr family alone is enough.
bool subgroups_supported(const gpu::cmpbep_hw_features& features, uint32_t version) {
  if (version != kOpenClC20) return false;
  if (features.has(Feature::Family_vestrel) && features.has(Feature::ISA_implements_instruction_clper) &&
      features.has(Feature::ISA_implements_instructions_warp_lane_mask))
    return true;
  return features.has(Feature::Family_kelmarr);
}

// Works out three flags and writes them even when false, so earlier settings of those extensions
// are replaced. The saturating form is written only for kelmarr and otherwise keeps its value.
void set_dot_products(clcc_extension_table& table, const gpu::cmpbep_hw_features& features) {
  bool int8 = false;
  bool accumulate_int8 = false;
  bool accumulate_int16 = false;
  if (features.has(Feature::Family_vestrel)) {
    // The idp test comes first: a vestrel device with both features gets the plain int8 product
    // without the accumulating forms, and one with only the integer additions gets all three.
    if (features.has(Feature::ISA_implements_instruction_idp)) {
      int8 = true;
    } else if (features.has(Feature::ISA_implements_instructions_fma_pipe_integer_additions)) {
      int8 = accumulate_int8 = accumulate_int16 = true;
    }
  } else if (features.has(Feature::Family_kelmarr)) {
    int8 = accumulate_int8 = true;
    table.set_support(kDotAccumulateSaturateInt8, true);
  }
  table.set_support(kDotInt8, int8);
  table.set_support(kDotAccumulateInt8, accumulate_int8);
  table.set_support(kDotAccumulateInt16, accumulate_int16);
}

}  // namespace

clcc_extension_table::clcc_extension_table() {
  for (const KnownExtension& known : kKnownExtensions) {
    // Support starts out false, so an extension stays off until set_support names it or "all".
    entries_[known.name] = {false, false, known.available_from, known.core_from};
  }
}

void clcc_extension_table::set_support(std::string_view name, bool value) {
  // A sign in the name overrides the argument: "-cl_khr_fp16" switches the extension off even when
  // value is true.
  if (name.starts_with('+') || name.starts_with('-')) {
    value = name.front() == '+';
    name.remove_prefix(1);
  }
  if (name == "all") {
    // "all" reaches the entries present at this moment, whatever their version; is_supported still
    // applies the version limit afterwards.
    for (auto& entry : entries_) entry.second.supported = value;
    return;
  }
  // A name that is not in the table gets a new entry here.
  entries_[llvm::StringRef(name.data(), name.size())].supported = value;
}

bool clcc_extension_table::is_supported(std::string_view name, uint32_t version) const {
  auto found = entries_.find(llvm::StringRef(name.data(), name.size()));
  // An unknown name is simply unsupported, and find adds no entry for it. After "+all",
  // cl_khr_subgroups is still unsupported under 120, because it is available from 200.
  return found != entries_.end() && found->second.supported && found->second.available_from <= version;
}

llvm::StringMap<bool> clcc_extension_table::supported_map() const {
  llvm::StringMap<bool> map;
  for (const auto& entry : entries_) {
    // Goes by the support flag alone: no version is given, so the map can hold extensions that
    // is_supported would refuse for an older version.
    if (entry.second.supported) map[entry.first()] = true;
  }
  return map;
}

void clcc_set_device_extensions(clcc_extension_table& table, const clcc_target_desc& target, uint32_t version) {
  for (const char* name : kAlwaysSupported) table.set_support(name, true);
  // Written explicitly, so that support set before this call does not survive it.
  table.set_support("cl_khr_fp64", false);
  // The only setting here that depends on the version; the others rely on is_supported to apply
  // it.
  table.set_support("cl_khr_subgroups", subgroups_supported(target.features, version));
  set_dot_products(table, target.features);
  if (target.features.has(Feature::Family_kelmarr)) table.set_support("cl_oxu_streaming", true);
}

std::string clcc_extension_macros(const clcc_extension_table& table, uint32_t version) {
  std::string text;
  // Following the array keeps the order of the text fixed, which iterating over the hash map would
  // not. A supported cl_khr_fp16 adds the line "#define cl_khr_fp16 1".
  for (std::string_view name : kMacroExtensions) {
    if (table.is_supported(name, version)) text += "#define " + std::string(name) + " 1\n";
  }
  return text;
}

// clcc_builtin_declare uses this to decide whether lack of support hides an overload. For a name
// outside the list, such as cl_khr_mipmap_image, the overload is declared anyway and the check of
// calls reports its use.
bool clcc_is_macro_extension(std::string_view name) {
  for (std::string_view known : kMacroExtensions) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace quor
