/* The OpenCL C prelude: the types, constants and macros of the language, and the names that the built-in
 * declarations use. It follows the shared header in front of every source. */
#define NULL ((void*)0)
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long ulong;
typedef __typeof__(((int*)0) - ((int*)0)) ptrdiff_t;
typedef half half2 __attribute__((ext_vector_type(2)));
typedef half half3 __attribute__((ext_vector_type(3)));
typedef half half4 __attribute__((ext_vector_type(4)));
typedef half half8 __attribute__((ext_vector_type(8)));
typedef half half16 __attribute__((ext_vector_type(16)));
typedef float float2 __attribute__((ext_vector_type(2)));
typedef float float3 __attribute__((ext_vector_type(3)));
typedef float float4 __attribute__((ext_vector_type(4)));
typedef float float8 __attribute__((ext_vector_type(8)));
typedef float float16 __attribute__((ext_vector_type(16)));
typedef char char2 __attribute__((ext_vector_type(2)));
typedef char char3 __attribute__((ext_vector_type(3)));
typedef char char4 __attribute__((ext_vector_type(4)));
typedef char char8 __attribute__((ext_vector_type(8)));
typedef char char16 __attribute__((ext_vector_type(16)));
typedef uchar uchar2 __attribute__((ext_vector_type(2)));
typedef uchar uchar3 __attribute__((ext_vector_type(3)));
typedef uchar uchar4 __attribute__((ext_vector_type(4)));
typedef uchar uchar8 __attribute__((ext_vector_type(8)));
typedef uchar uchar16 __attribute__((ext_vector_type(16)));
typedef short short2 __attribute__((ext_vector_type(2)));
typedef short short3 __attribute__((ext_vector_type(3)));
typedef short short4 __attribute__((ext_vector_type(4)));
typedef short short8 __attribute__((ext_vector_type(8)));
typedef short short16 __attribute__((ext_vector_type(16)));
typedef ushort ushort2 __attribute__((ext_vector_type(2)));
typedef ushort ushort3 __attribute__((ext_vector_type(3)));
typedef ushort ushort4 __attribute__((ext_vector_type(4)));
typedef ushort ushort8 __attribute__((ext_vector_type(8)));
typedef ushort ushort16 __attribute__((ext_vector_type(16)));
typedef int int2 __attribute__((ext_vector_type(2)));
typedef int int3 __attribute__((ext_vector_type(3)));
typedef int int4 __attribute__((ext_vector_type(4)));
typedef int int8 __attribute__((ext_vector_type(8)));
typedef int int16 __attribute__((ext_vector_type(16)));
typedef uint uint2 __attribute__((ext_vector_type(2)));
typedef uint uint3 __attribute__((ext_vector_type(3)));
typedef uint uint4 __attribute__((ext_vector_type(4)));
typedef uint uint8 __attribute__((ext_vector_type(8)));
typedef uint uint16 __attribute__((ext_vector_type(16)));
typedef long long2 __attribute__((ext_vector_type(2)));
typedef long long3 __attribute__((ext_vector_type(3)));
typedef long long4 __attribute__((ext_vector_type(4)));
typedef long long8 __attribute__((ext_vector_type(8)));
typedef long long16 __attribute__((ext_vector_type(16)));
typedef ulong ulong2 __attribute__((ext_vector_type(2)));
typedef ulong ulong3 __attribute__((ext_vector_type(3)));
typedef ulong ulong4 __attribute__((ext_vector_type(4)));
typedef ulong ulong8 __attribute__((ext_vector_type(8)));
typedef ulong ulong16 __attribute__((ext_vector_type(16)));
typedef half __clcc_half;
typedef float __clcc_float;
typedef char __clcc_char;
typedef bool __clcc_bool;
typedef short __clcc_short;
typedef int __clcc_int;
typedef long __clcc_long;
typedef void __clcc_void;
typedef void* __clcc_block_void_t;
typedef void* __clcc_block_t;
typedef read_only image2d_t __clcc_image2d_ro_t;
typedef write_only image2d_t __clcc_image2d_wo_t;
typedef read_write image2d_t __clcc_image2d_rw_t;
typedef read_only image3d_t __clcc_image3d_ro_t;
#if __OPENCL_C_VERSION__ >= CL_VERSION_1_2
typedef read_only image1d_t __clcc_image1d_ro_t;
typedef write_only image1d_t __clcc_image1d_wo_t;
typedef read_write image1d_t __clcc_image1d_rw_t;
typedef read_only image1d_array_t __clcc_image1d_array_ro_t;
typedef write_only image1d_array_t __clcc_image1d_array_wo_t;
typedef read_write image1d_array_t __clcc_image1d_array_rw_t;
typedef read_only image2d_array_t __clcc_image2d_array_ro_t;
typedef write_only image2d_array_t __clcc_image2d_array_wo_t;
typedef read_write image2d_array_t __clcc_image2d_array_rw_t;
typedef read_only image1d_buffer_t __clcc_image1d_buffer_ro_t;
typedef write_only image1d_buffer_t __clcc_image1d_buffer_wo_t;
typedef read_write image1d_buffer_t __clcc_image1d_buffer_rw_t;
#endif
#ifdef cl_khr_3d_image_writes
#pragma OPENCL EXTENSION cl_khr_3d_image_writes : enable
typedef write_only image3d_t __clcc_image3d_wo_t;
typedef read_write image3d_t __clcc_image3d_rw_t;
#pragma OPENCL EXTENSION cl_khr_3d_image_writes : disable
#endif
#if __OPENCL_C_VERSION__ >= CL_VERSION_2_0
typedef read_only image2d_depth_t __clcc_image2d_depth_ro_t;
typedef write_only image2d_depth_t __clcc_image2d_depth_wo_t;
typedef read_write image2d_depth_t __clcc_image2d_depth_rw_t;
typedef read_only image2d_array_depth_t __clcc_image2d_array_depth_ro_t;
typedef write_only image2d_array_depth_t __clcc_image2d_array_depth_wo_t;
typedef read_write image2d_array_depth_t __clcc_image2d_array_depth_rw_t;
#endif
typedef sampler_t __clcc_sampler_t;
typedef event_t __clcc_event_t;
#if __OPENCL_C_VERSION__ >= CL_VERSION_2_0
typedef reserve_id_t __clcc_reserve_id_t;
typedef read_only pipe int __clcc_pipe_t;
#endif
#if __OPENCL_C_VERSION__ >= CL_VERSION_2_0 || defined(__CLCC_ENABLE_CL20_ATOMICS__)
#if __OPENCL_C_VERSION__ < CL_VERSION_2_0
typedef _Atomic(int) atomic_int;
typedef _Atomic(unsigned int) atomic_uint;
typedef _Atomic(long) atomic_long;
typedef _Atomic(unsigned long) atomic_ulong;
typedef _Atomic(float) atomic_float;
typedef _Atomic(intptr_t) atomic_intptr_t;
typedef _Atomic(uintptr_t) atomic_uintptr_t;
typedef _Atomic(size_t) atomic_size_t;
typedef _Atomic(ptrdiff_t) atomic_ptrdiff_t;
typedef _Atomic(int) atomic_flag;
#endif
#define ATOMIC_VAR_INIT(value) (value)
#ifndef __ATOMIC_RELAXED
#define __ATOMIC_RELAXED 0
#endif
#ifndef __ATOMIC_CONSUME
#define __ATOMIC_CONSUME 1
#endif
#ifndef __ATOMIC_ACQUIRE
#define __ATOMIC_ACQUIRE 2
#endif
#ifndef __ATOMIC_RELEASE
#define __ATOMIC_RELEASE 3
#endif
#ifndef __ATOMIC_ACQ_REL
#define __ATOMIC_ACQ_REL 4
#endif
#ifndef __ATOMIC_SEQ_CST
#define __ATOMIC_SEQ_CST 5
#endif
typedef enum memory_order {
  memory_order_relaxed = __ATOMIC_RELAXED,
  memory_order_acquire = __ATOMIC_ACQUIRE,
  memory_order_release = __ATOMIC_RELEASE,
  memory_order_acq_rel = __ATOMIC_ACQ_REL,
  memory_order_seq_cst = __ATOMIC_SEQ_CST,
} memory_order;
typedef enum memory_scope {
  memory_scope_work_item,
  memory_scope_work_group,
  memory_scope_device,
  memory_scope_all_svm_devices,
} memory_scope;
#define ATOMIC_FLAG_INIT 0
#endif
#define __kernel_exec(X, typen) \
  __kernel __attribute__((work_group_size_hint(X, 1, 1))) __attribute__((vec_type_hint(typen)))
#define kernel_exec(X, typen) __kernel_exec(X, typen)
#define NAN __builtin_nanf("")
#define INFINITY __builtin_inff()
#define HUGE_VALF __builtin_inff()
#define MAXFLOAT 0x1.fffffep127f
#define FLT_DIG 6
#define FLT_MANT_DIG 24
#define FLT_MAX_10_EXP +38
#define FLT_MAX_EXP +128
#define FLT_MIN_10_EXP -37
#define FLT_MIN_EXP -125
#define FLT_RADIX 2
#define FLT_MAX 0x1.fffffep127f
#define FLT_MIN 0x1.0p-126f
#define FLT_EPSILON 0x1.0p-23f
#define FP_ILOGBNAN 0x7fffffff
#define FP_ILOGB0 0x80000000
#define M_E_F 0x1.5bf0a80000000p+1f
#define M_LOG2E_F 0x1.7154760000000p+0f
#define M_LOG10E_F 0x1.bcb7b20000000p-2f
#define M_LN2_F 0x1.62e4300000000p-1f
#define M_LN10_F 0x1.26bb1c0000000p+1f
#define M_PI_F 0x1.921fb60000000p+1f
#define M_PI_2_F 0x1.921fb60000000p+0f
#define M_PI_4_F 0x1.921fb60000000p-1f
#define M_1_PI_F 0x1.45f3060000000p-2f
#define M_2_PI_F 0x1.45f3060000000p-1f
#define M_2_SQRTPI_F 0x1.20dd760000000p+0f
#define M_SQRT2_F 0x1.6a09e60000000p+0f
#define M_SQRT1_2_F 0x1.6a09e60000000p-1f
#ifdef cl_khr_fp16
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#define HALF_DIG 3
#define HALF_MANT_DIG 11
#define HALF_MAX_10_EXP +4
#define HALF_MAX_EXP +16
#define HALF_MIN_10_EXP -4
#define HALF_MIN_EXP -13
#define HALF_RADIX 2
#define HALF_MAX ((half)0x1.ffcp15h)
#define HALF_MIN ((half)0x1.0p-14h)
#define HALF_EPSILON ((half)0x1.0p-10h)
#define M_E_H ((half)0x1.5c00000000000p+1h)
#define M_LOG2E_H ((half)0x1.7140000000000p+0h)
#define M_LOG10E_H ((half)0x1.bcc0000000000p-2h)
#define M_LN2_H ((half)0x1.6300000000000p-1h)
#define M_LN10_H ((half)0x1.26c0000000000p+1h)
#define M_PI_H ((half)0x1.9200000000000p+1h)
#define M_PI_2_H ((half)0x1.9200000000000p+0h)
#define M_PI_4_H ((half)0x1.9200000000000p-1h)
#define M_1_PI_H ((half)0x1.4600000000000p-2h)
#define M_2_PI_H ((half)0x1.4600000000000p-1h)
#define M_2_SQRTPI_H ((half)0x1.20c0000000000p+0h)
#define M_SQRT2_H ((half)0x1.6a00000000000p+0h)
#define M_SQRT1_2_H ((half)0x1.6a00000000000p-1h)
#pragma OPENCL EXTENSION cl_khr_fp16 : disable
#endif
#ifdef cl_oxu_clock_sample
#pragma OPENCL EXTENSION cl_oxu_clock_sample : enable
typedef enum clock_source_oxu { system_timestamp_oxu = 0, cycle_counter_oxu = 1 } clock_source_oxu;
#pragma OPENCL EXTENSION cl_oxu_clock_sample : disable
#endif
#define CHAR_BIT 8
#define CHAR_MAX SCHAR_MAX
#define CHAR_MIN SCHAR_MIN
#define INT_MAX 2147483647
#define INT_MIN (-2147483647 - 1)
#define LONG_MAX 0x7fffffffffffffffL
#define LONG_MIN (-0x7fffffffffffffffL - 1)
#define SCHAR_MAX 127
#define SCHAR_MIN (-127 - 1)
#define SHRT_MAX 32767
#define SHRT_MIN (-32767 - 1)
#define UCHAR_MAX 255
#define USHRT_MAX 65535
#define UINT_MAX 0xffffffff
#define UINT_MIN 0u
#define ULONG_MAX 0xffffffffffffffffUL
#define ULONG_MIN 0u
typedef uint cl_mem_fence_flags;
#define CLK_LOCAL_MEM_FENCE 1
#define CLK_GLOBAL_MEM_FENCE 2
#define CLK_IMAGE_MEM_FENCE 4
#define CLK_NORMALIZED_COORDS_TRUE 1
#define CLK_NORMALIZED_COORDS_FALSE 0
#define CLK_ADDRESS_NONE 0
#define CLK_ADDRESS_CLAMP 4
#define CLK_ADDRESS_CLAMP_TO_EDGE 2
#define CLK_ADDRESS_REPEAT 6
#define CLK_ADDRESS_MIRRORED_REPEAT 8
#define CLK_FILTER_NEAREST 0x10
#define CLK_FILTER_LINEAR 0x20
#define CLK_SNORM_INT8 (CLCC_SNORM_INT8 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_SNORM_INT16 (CLCC_SNORM_INT16 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNORM_INT8 (CLCC_UNORM_INT8 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNORM_INT16 (CLCC_UNORM_INT16 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNORM_SHORT_565 (CLCC_UNORM_SHORT_565 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNORM_SHORT_555 (CLCC_UNORM_SHORT_555 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNORM_INT_101010 (CLCC_UNORM_INT_101010 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_SIGNED_INT8 (CLCC_SIGNED_INT8 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_SIGNED_INT16 (CLCC_SIGNED_INT16 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_SIGNED_INT32 (CLCC_SIGNED_INT32 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNSIGNED_INT8 (CLCC_UNSIGNED_INT8 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNSIGNED_INT16 (CLCC_UNSIGNED_INT16 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_UNSIGNED_INT32 (CLCC_UNSIGNED_INT32 + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_HALF_FLOAT (CLCC_HALF_FLOAT + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_FLOAT (CLCC_FLOAT + __CLK_CHANNEL_TYPE_OFFSET)
#define CLK_R (CLCC_R + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_A (CLCC_A + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RG (CLCC_RG + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RA (CLCC_RA + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RGB (CLCC_RGB + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RGBA (CLCC_RGBA + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_BGRA (CLCC_BGRA + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_ARGB (CLCC_ARGB + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_INTENSITY (CLCC_INTENSITY + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_LUMINANCE (CLCC_LUMINANCE + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_Rx (CLCC_Rx + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RGx (CLCC_RGx + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_RGBx (CLCC_RGBx + __CLK_CHANNEL_ORDER_OFFSET)
#if __OPENCL_C_VERSION__ >= CL_VERSION_2_0
#define CLK_DEPTH (CLCC_DEPTH + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_DEPTH_STENCIL (CLCC_DEPTH_STENCIL + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_sRGB (CLCC_sRGB + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_sRGBx (CLCC_sRGBx + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_sRGBA (CLCC_sRGBA + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_sBGRA (CLCC_sBGRA + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_ABGR (CLCC_ABGR + __CLK_CHANNEL_ORDER_OFFSET)
#define CLK_NULL_RESERVE_ID NULL
extern __global int* __global __pipe_log_buffer;
#define CLK_SUCCESS 0
#define CLK_ENQUEUE_FAILURE -1
#define CLK_NULL_EVENT (__builtin_astype((void*)(__SIZE_MAX__), clk_event_t))
#define CLK_NULL_QUEUE NULL
#define CLK_ENQUEUE_FLAGS_NO_WAIT 0
#define CLK_ENQUEUE_FLAGS_WAIT_KERNEL 1
#define CLK_ENQUEUE_FLAGS_WAIT_WORK_GROUP 2
typedef enum clk_profiling_info { CLK_PROFILING_COMMAND_EXEC_TIME = 1 } clk_profiling_info;
#endif
#pragma OPENCL EXTENSION all : disable
#if __OPENCL_C_VERSION__ >= CL_VERSION_2_0
#pragma OPENCL EXTENSION cl_khr_3d_image_writes : enable
#endif
