// The work-item functions. Ids come from the GPU, which counts them within one piece of the launch; the sizes and
// offsets come from the launch values. A dimension at or above get_work_dim() has size 1 and id 0.

#include "library.h"

// A dimension past the third has the value that is_size gives: 1 for a size, 0 for an offset.
static size_t value_of(const __vesl_launch_value launch, uint dimension) {
  switch (dimension) {
    case 0: return launch.value[0];
    case 1: return launch.value[1];
    case 2: return launch.value[2];
    default: return launch.is_size;
  }
}

static bool in_range(uint dimension) { return dimension < __vesl_work_dim; }

static size_t size_in(const __vesl_launch_value launch, uint dimension) {
  return in_range(dimension) ? value_of(launch, dimension) : 1;
}

static size_t offset_in(const __vesl_launch_value launch, uint dimension) {
  return in_range(dimension) ? value_of(launch, dimension) : 0;
}

uint OVERLOADABLE get_work_dim(void) { return __vesl_work_dim; }

size_t OVERLOADABLE get_global_size(uint dimension) { return size_in(__vesl_global_size, dimension); }
size_t OVERLOADABLE get_local_size(uint dimension) { return size_in(__vesl_local_size, dimension); }
size_t OVERLOADABLE get_enqueued_local_size(uint dimension) {
  return size_in(__vesl_enqueued_local_size, dimension);
}
size_t OVERLOADABLE get_num_groups(uint dimension) { return size_in(__vesl_num_groups, dimension); }
size_t OVERLOADABLE get_global_offset(uint dimension) { return offset_in(__vesl_global_offset, dimension); }

size_t OVERLOADABLE get_global_id(uint dimension) {
  if (!in_range(dimension)) return 0;
  size_t id = __vestrel_get_global_id(dimension);
  if (__vesl_needs_offset) id += value_of(__vesl_global_offset_plus_hdsdv_offset, dimension);
  return id;
}

size_t OVERLOADABLE get_group_id(uint dimension) {
  if (!in_range(dimension)) return 0;
  return __vestrel_get_workgroup_id(dimension) + value_of(__vesl_group_id_hardware_subdivision_offset, dimension);
}

size_t OVERLOADABLE get_local_id(uint dimension) {
  if (!in_range(dimension)) return 0;
  switch (dimension) {
    case 0: return __vestrel_get_local_id_01().x;
    case 1: return __vestrel_get_local_id_01().y;
    default: return __vestrel_get_local_id_2f().x;
  }
}

size_t OVERLOADABLE get_global_linear_id(void) {
  size_t x = get_global_id(0) - get_global_offset(0);
  size_t y = get_global_id(1) - get_global_offset(1);
  size_t z = get_global_id(2) - get_global_offset(2);
  return (z * get_global_size(1) + y) * get_global_size(0) + x;
}

size_t OVERLOADABLE get_local_linear_id(void) {
  return (get_local_id(2) * get_local_size(1) + get_local_id(1)) * get_local_size(0) + get_local_id(0);
}
