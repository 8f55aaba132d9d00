/*
 * Answers from texts fixed at build time, from the dynamic loader and file system, and from
 * procfs; a failed lookup gives 0 or an empty string.
 */
#include "cutils/build_info.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cutils/build_identity.h"
#include "cutils/cstr.h"
#include "cutils/file.h"

namespace quor {

// The extra one is the terminator.
static_assert(sizeof QUOR_BUILD_DATE == kBuildDateLength + 1 && sizeof QUOR_BUILD_VERSION == kBuildVersionLength + 1);

const char* cutils_build_date() { return QUOR_BUILD_DATE; }
const char* cutils_build_version() { return QUOR_BUILD_VERSION; }

int64_t cutils_file_mtime_of_address(const void* address) {
  Dl_info object;
  struct stat status;
  return address && dladdr(address, &object) && stat(object.dli_fname, &status) == 0 ? status.st_mtime : 0;
}

std::string cutils_process_name() {
  constexpr size_t kCommandLineSize = 512;  // The longest name that it reads.
  char text[kCommandLineSize];
  cutils_cstr_snprintf(text, sizeof text, "/proc/%d/cmdline", getpid());
  UniqueFile file(std::fopen(text, "r"));
  // A null byte ends each argument in cmdline, so the text stops after the first, the program's
  // path. Until this read the buffer held the name of the file to open.
  if (!file || !std::fgets(text, sizeof text, file.get())) return {};
  const char* last_slash = std::strrchr(text, '/');
  return last_slash ? last_slash + 1 : text;
}

}  // namespace quor
