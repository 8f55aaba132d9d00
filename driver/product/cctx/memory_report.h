// The memory-usage report: one thread turns the usage channels of each context into a histogram for the kernel driver.
#pragma once

#include <string>

#include "base/device_context.h"

namespace quor {

// Both take a reference to the report, and start it when it is not running. It stops with its last reference, or when
// the library is unloaded.
void cctx_memreport_init();
bool cctx_memreport_start();
void cctx_memreport_release();
// Whoever still holds a reference. The contexts of pending requests are let go.
void cctx_memreport_stop();

// Queues the context for a report. Requests that come faster than reports are written are dropped.
void cctx_memreport_request(cctx_context& context);

std::string cctx_memreport_format(const cctx_context& context);

// For a forked child, with OSUP_MUTEX_MEMORY_REPORT held: the parent's report has no thread here, and is left as it is.
void cctx_memreport_forget_in_child();

}  // namespace quor
