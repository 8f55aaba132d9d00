#include "cutils/file.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "cutils/cstr.h"

namespace quor {
namespace {

constexpr size_t kPathSize = 512;
constexpr const char* kModes[] = {"rb", "wb", "ab"};

std::atomic<const char*> configuration_path;

bool stays_below_directory(std::string_view name) {
  for (std::string_view escape : {"./", "..", "//"}) {
    if (name.find(escape) != name.npos) return false;
  }
  return name.find_first_of("\\:*?\"<>|^[]") == name.npos && !name.ends_with('.') && !name.ends_with('/');
}

bool is_confined(FileLocation location) { return location == FileLocation::Data || location == FileLocation::Output; }

bool accepts(FileLocation location, const char* name) {
  if (is_confined(location)) return stays_below_directory(name);
  const char* configuration = configuration_path;
  return location == FileLocation::Anywhere || (configuration && std::strcmp(name, configuration) == 0);
}

}  // namespace

void cutils_cfile_set_configuration_path(const char* path) { configuration_path = path; }

Result cutils_cfile_open(UniqueFile& file, FileLocation location, const char* name, FileMode mode) {
  file.reset();
  if (!accepts(location, name)) return Result::Failure;
  char path[kPathSize];
  if (is_confined(location))
    cutils_cstr_snprintf(path, sizeof path, "%s/%s", ".", name);
  else
    cutils_cstr_snprintf(path, sizeof path, "%s", name);

  file.reset(std::fopen(path, kModes[static_cast<size_t>(mode)]));
  struct stat status;
  if (file && fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) file.reset();
  return file ? Result::Ok : Result::Failure;
}

}  // namespace quor
