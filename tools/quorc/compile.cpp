#include <cstdio>

#include "tools/quorc/stages.h"

namespace quor::quorc {

ExitStatus compile(const Shader&, const Request&) {
  std::fputs("quorc: only --stop-after=check is built so far\n", stderr);
  return ExitStatus::BadUsage;
}

}  // namespace quor::quorc
