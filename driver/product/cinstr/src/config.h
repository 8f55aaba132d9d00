// Instrumentation's settings, read by the first device-wide context of the process and cleared with the last.
#pragma once

#include <cstdint>
#include <string_view>

#include "cdbg/settings.h"
#include "cutils/flags.h"

namespace quor {

enum class TimelineRole : uint32_t { KernelLatency = 1 << 2, OpenCl = 1 << 3 };
QUOR_FLAG_ENUM(TimelineRole);

struct cinstr_config {
  char test_name[256];
  char output_dir[512];
  bool lossless;  // Wait for the tool instead of dropping data.
  uint32_t autoflush_ms;
  char outfile_prefix[kMaxSettingLength + 1];
  Flags<TimelineRole> roles;
};

// These two want OSUP_MUTEX_INSTRUMENTATION.
const cinstr_config& cinstr_read_config();
void cinstr_release_config();

// BadInput for a name that is no role.
Result cinstr_parse_role(std::string_view name, Flags<TimelineRole>& roles);

}  // namespace quor
