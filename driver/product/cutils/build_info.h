// Who made this driver, which build it is, and which program it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The modification time, in seconds, of the shared object that holds `address`; 0 when there is none.
int64_t cutils_file_mtime_of_address(const void* address);

// The program's file name without its directory; empty when it cannot be read.
std::string cutils_process_name();

}  // namespace quor
