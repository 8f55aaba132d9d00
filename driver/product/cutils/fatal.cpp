#include "cutils/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quor {
namespace {

void print_plainly(const char* function, const char* text, const CallSite&) {
  std::fprintf(stderr, "%s: %s\n", function, text);
}

std::atomic<cutils_fatal_reporter> fatal_reporter = print_plainly;

}  // namespace

void cutils_abort() { std::abort(); }

void cutils_set_fatal_reporter(cutils_fatal_reporter reporter) { fatal_reporter = reporter; }

void cutils_fatal(const char* function, const char* text, const CallSite& where) {
  fatal_reporter.load()(function, text, where);
  cutils_abort();
}

}  // namespace quor
