// What the parts of the built-in library share: the values that the runtime writes into a kernel's symbols before each
// launch, and the GPU's operations, declared under the names of the intrinsics that carry them.
#pragma once

#define OVERLOADABLE __attribute__((overloadable))

// The vectors of the generic functions, whose 5 lanes the link makes as many as a call needs.
typedef float float5 __attribute__((ext_vector_type(5)));
typedef char char5 __attribute__((ext_vector_type(5)));
typedef uchar uchar5 __attribute__((ext_vector_type(5)));
typedef short short5 __attribute__((ext_vector_type(5)));
typedef ushort ushort5 __attribute__((ext_vector_type(5)));
typedef int int5 __attribute__((ext_vector_type(5)));
typedef uint uint5 __attribute__((ext_vector_type(5)));
typedef long long5 __attribute__((ext_vector_type(5)));
typedef ulong ulong5 __attribute__((ext_vector_type(5)));
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
typedef half half5 __attribute__((ext_vector_type(5)));

// The calls of a function declared with this name go straight to the GPU's intrinsic of that number.
#define VESTREL_INTRINSIC(number) __asm("llvm.vestrel." #number)
// And to the compiler framework's own intrinsic of that name.
#define LLVM_INTRINSIC(name) __asm("llvm." #name)

// One value of a launch for each dimension, and 1 for sizes, 0 for offsets.
typedef struct __vesl_launch_value {
  ulong value[3];
  uint is_size;
} __vesl_launch_value;
_Static_assert(sizeof(__vesl_launch_value) == 32, "the runtime writes three 64-bit values and a 32-bit flag");

// The runtime fills these by name for every piece of a launch. A piece is a part of the ND range that the GPU runs as
// one job: the remainder of a range whose size is no multiple of its work-group size, or a part of a range with more
// work groups than a job counts.
extern global const __vesl_launch_value __vesl_global_offset_plus_hdsdv_offset;       // Work-items before the piece.
extern global const __vesl_launch_value __vesl_group_id_hardware_subdivision_offset;  // Work groups before it.
extern global const __vesl_launch_value __vesl_global_offset;
extern global const __vesl_launch_value __vesl_global_size;
extern global const __vesl_launch_value __vesl_local_size;  // The piece's own.
extern global const __vesl_launch_value __vesl_enqueued_local_size;
extern global const __vesl_launch_value __vesl_num_groups;
extern global const uint __vesl_work_dim;

// 1 when the GPU's jobs start their ids at 0 whatever the offset, so that the code adds it; the compiler sets it for
// the GPU when it links the library.
extern constant int __vesl_needs_offset;

// The ids that the GPU gives a thread of a job.
uint __vestrel_get_global_id(uint dimension) VESTREL_INTRINSIC(1464);
uint __vestrel_get_workgroup_id(uint dimension) VESTREL_INTRINSIC(1480);
ushort2 __vestrel_get_local_id_01(void) VESTREL_INTRINSIC(1470);
ushort2 __vestrel_get_local_id_2f(void) VESTREL_INTRINSIC(1471);
// The element types of the collectives, each with its least and largest value: X(T, least, largest).
#define REDUCIBLE_TYPES(X)      \
  X(int, INT_MIN, INT_MAX)      \
  X(uint, 0, UINT_MAX)          \
  X(long, LONG_MIN, LONG_MAX)   \
  X(ulong, 0, ULONG_MAX)        \
  X(float, -INFINITY, INFINITY) \
  X(half, -INFINITY, INFINITY)

// Waits until every thread of the work group has come to it.
void __vestrel_barrier(void) VESTREL_INTRINSIC(1390);
