#include "cinstr/src/config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ranges>
#include <span>

#include "cutils/cstr.h"

namespace quor {
namespace {

constexpr uint32_t kDefaultAutoflushMilliseconds = 2000;

// Roles that tools may ask for, but that this driver has nothing to report for.
constexpr std::string_view kSilentRoles[] = {"vector_dump", "vulkan", "vr",   "cl_dev",  "gles",
                                             "cmem",        "cmemp",  "deps", "firmware"};

cinstr_config config;
unsigned config_users;

// A value that does not fit counts as not set.
void read_text(const char* name, std::span<char> text, const char* otherwise) {
  int length = cdbg_env_get_string(name, text.data(), text.size());
  if (length < 0 || static_cast<size_t>(length) >= text.size())
    cutils_cstr_snprintf(text.data(), text.size(), "%s", otherwise);
}

void cinstr_read_roles() {
  char list[kMaxSettingLength + 1];
  read_text("QUOR_TIMELINE_ROLES", list, "");
  cutils_cstr_split(list, ',', [](std::string_view name) { cinstr_parse_role(name, config.roles); });
}

void cinstr_read_timeline_config() {
  config.autoflush_ms = kDefaultAutoflushMilliseconds;
  cdbg_env_get_u32("QUOR_TIMELINE_AUTOFLUSH_TIME", config.autoflush_ms);
  cdbg_env_get_bool("QUOR_TIMELINE_UDS_LOSSLESS_MODE", config.lossless);
  read_text("QUOR_TIMELINE_OUTFILE_PREFIX", config.outfile_prefix, "timeline_u");
  cinstr_read_roles();
}

}  // namespace

Result cinstr_parse_role(std::string_view name, Flags<TimelineRole>& roles) {
  if (name == "cl")
    roles.set(TimelineRole::OpenCl);
  else if (!std::ranges::count(kSilentRoles, name))
    return Result::BadInput;
  return Result::Ok;
}

const cinstr_config& cinstr_read_config() {
  if (config_users++ != 0) return config;
  const char* test_name = std::getenv("TEST_NAME");
  bool has_name = test_name && std::strlen(test_name) < sizeof config.test_name;
  cutils_cstr_snprintf(config.test_name, sizeof config.test_name, "%s", has_name ? test_name : "Untitled");
  read_text("QUOR_INSTR_OUTPUT_DIR", config.output_dir, ".");
  cinstr_read_timeline_config();
  return config;
}

void cinstr_release_config() {
  if (--config_users == 0) config = {};
}

}  // namespace quor
