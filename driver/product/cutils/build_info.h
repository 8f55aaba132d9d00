// Who made this driver, and which build it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor {

inline constexpr char kVendorName[] = "Quor";
inline constexpr char kSupportAddress[] = "support@quor.example";
inline constexpr uint32_t kVendorId = 0x1F0A5;

inline constexpr size_t kBuildDateLength = 19;
inline constexpr size_t kBuildVersionLength = 72;

// "YYYY-MM-DD_hh:mm:ss".
const char* cutils_build_date();
// Release, window system, GPU, CPU, source revision, variant and a digest of the sources. Caches hash both texts, so
// that binaries never cross from one build to another.
const char* cutils_build_version();

}  // namespace quor
