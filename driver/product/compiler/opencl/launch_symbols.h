// The values that the runtime writes into a kernel's symbols before each launch, by the names under which the
// built-in library declares them, in the runtime's order.
#pragma once

#include <array>
#include <cstddef>

namespace quor {

inline constexpr size_t kClccLaunchSymbolCount = 20;

inline constexpr std::array<const char*, kClccLaunchSymbolCount> kClccLaunchSymbolNames = {
    "__vesl_global_offset_plus_hdsdv_offset",
    "__vesl_group_id_hardware_subdivision_offset",
    "__vesl_global_offset",
    "__vesl_global_size",
    "__vesl_local_size",
    "__vesl_enqueued_local_size",
    "__vesl_num_groups",
    "__vesl_work_dim",
    "__vesl_local_mem_size",
    "__vesl_private_mem_size",
    "__vesl_image_properties_table_ro",
    "__vesl_image_properties_table_w",
    "__vesl_sampler_array",
    "__vesl_printf_buffer",
    "__vesl_event_buffer",
    "__vesl_psv_struct_ptr",
    "__vesl_psv_const_init",
    "__vesl_default_cmd_queue",
    "__vesl_owner_payload",
    "__vesl_dse_commit_ptr",
};

}  // namespace quor
