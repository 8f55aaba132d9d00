// The module-table entries CDEPS and CFRAME, and the services that belong to no single frame.
#pragma once

#include <cstdint>

namespace quor {

struct cctx_context;

bool cdeps_module_init(cctx_context& context);
void cdeps_module_term(cctx_context& context);

bool cframe_module_init(cctx_context& context);
// Waits until every frame has been deleted and its work has completed.
void cframe_module_term(cctx_context& context);

// A number that no earlier call has returned.
uint32_t cframe_next_id(cctx_context& context);
// Lets the shared scratch buffer shed its workgroup memory. For the destruction of a GLES context.
void cframe_scratch_forget_workgroup(cctx_context& context);

}  // namespace quor
