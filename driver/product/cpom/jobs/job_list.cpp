/*
 * Keeps the jobs of a list in an array, in which a job is known by its index, and lets them be
 * rearranged. Adding a job returns the index that later calls use to record dependencies.
 * Reordering moves the entries and then renumbers the stored indices, so indices that a caller
 * still holds from before are out of date.
 */
#include "cpom/job_list.h"

#include "cutils/assert.h"

namespace quor {

void gles_job_list_reset(gles_job_list& list) {
  list.box = {};
  list.written = list.read = list.vertex_count = list.local_storage_size = 0;
  list.flags = {};
  list.uses_second_pool = list.per_layer = false;
  list.last_tiler_job = kJobBeforeList;
  list.storage = {};
  list.blend_shader_count = list.job_count = 0;
}

gles_job_index gles_job_list_add_job(gles_job_list& list, JobRole role, gpu::JobHeader& descriptor,
                                     gles_job_storage storage) {
  QUOR_ASSERT(list.job_count < list.entries.size());
  list.entries[list.job_count] = {.role = role, .descriptor = &descriptor};
  list.storage.raise_to(storage);
  return list.job_count++;
}

void gles_job_list_add_dependency(gles_job_list& list, gles_job_index job, gles_job_index other) {
  for (gles_job_index& dependency : list.entries[job].dependencies) {
    if (dependency == kNoJob) dependency = other;
    if (dependency == other) return;
  }
}

void gles_job_list_reorder(gles_job_list& list, std::span<const gles_job_index> positions) {
  auto renumber = [positions](gles_job_index& job) {
    if (job >= 0) job = positions[job];
  };
  std::array<gles_job_index, gles_job_list::kMaxJobs> pending;
  std::ranges::copy(positions, pending.begin());
  for (uint32_t i = 0; i < list.job_count; ++i) {
    // Follows each cycle of the permutation until the right entry sits at i. With positions {2, 0,
    // 1}, the entries A B C become C B A and then B C A, so A ends at 2 as asked.
    while (pending[i] != static_cast<gles_job_index>(i)) {
      std::swap(list.entries[i], list.entries[pending[i]]);
      std::swap(pending[i], pending[pending[i]]);
    }
  }
  for (gles_job_entry& entry : list.jobs()) std::ranges::for_each(entry.dependencies, renumber);
  renumber(list.last_tiler_job);
}

}  // namespace quor
