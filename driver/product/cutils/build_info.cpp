#include "cutils/build_info.h"

#include "cutils/build_identity.h"

namespace quor {

static_assert(sizeof QUOR_BUILD_DATE == kBuildDateLength + 1 && sizeof QUOR_BUILD_VERSION == kBuildVersionLength + 1);

const char* cutils_build_date() { return QUOR_BUILD_DATE; }
const char* cutils_build_version() { return QUOR_BUILD_VERSION; }

}  // namespace quor
