// Opening files on the user's behalf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "cutils/result.h"

namespace quor {

enum class FileLocation {
  Data,  // This and the next: below the current directory, and the name cannot leave it.
  Output,
  Configuration,  // Only the path given to cutils_cfile_set_configuration_path.
  Anywhere,
};

enum class FileMode { Read, Write, Append };

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Failure when the name is refused, names a directory or cannot be opened.
Result cutils_cfile_open(UniqueFile& file, FileLocation location, const char* name, FileMode mode);
// The text must outlive its use. The settings layer calls this with its mutex held.
void cutils_cfile_set_configuration_path(const char* path);

}  // namespace quor
