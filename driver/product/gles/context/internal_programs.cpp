/*
 * A program is looked up by the address of its source in two steps: first in the context's own map
 * of states, which takes no lock, then in a map of linked programs that belongs to the device and
 * is guarded by its mutex. The context's map must have been made by
 * gles_internal_programs_context_init before the first lookup, which uses it unchecked.
 */
#include "gles/context/internal_programs.h"

#include <map>

#include "cpom/program_stages.h"
#include "gles/context/context.h"
#include "gles/context/modules.h"

namespace quor {

// Both go by the address of the source.
struct gles_internal_binaries {
  std::map<const char*, RefPtr<gles_linked_program>> by_source;
};
struct gles_internal_programs {
  std::map<const char*, RefPtr<gles_program_state>> by_source;
};

namespace {

RefPtr<gles_linked_program> device_program(cctx_context& device, ProgramStage stage, std::string_view source) {
  gles_device& shared = *device.gles;
  std::scoped_lock lock(shared.mutex);
  if (!shared.internal_binaries) shared.internal_binaries = std::make_shared<gles_internal_binaries>();
  // Indexing enters a null program first, so a failed build leaves an empty entry and the next
  // call tries again. The lock stays held during the build, so a second context waits for the
  // result.
  RefPtr<gles_linked_program>& program = shared.internal_binaries->by_source[source.data()];
  if (!program) program = gles_internal_program_build(device, {{stage, source}});
  return program;
}

}  // namespace

Result gles_internal_programs_context_init(gles_context& ctx) {
  ctx.internal_programs = cmem_new<gles_internal_programs>(ctx.heap);
  return ctx.internal_programs ? Result::Ok : Result::OutOfMemory;
}

void gles_internal_programs_context_term(gles_context& ctx) {
  cmem_delete(std::exchange(ctx.internal_programs, nullptr));
}

gles_program_state* gles_internal_program_get(gles_context& ctx, ProgramStage stage, std::string_view source) {
  RefPtr<gles_program_state>& state = ctx.internal_programs->by_source[source.data()];
  if (!state) state = gles_program_state_for(ctx.device, device_program(ctx.device, stage, source));
  if (!state) gles_report_failure(ctx, Result::OutOfMemory);
  return state.get();
}

}  // namespace quor
