/* What the OpenCL runtime and OpenCL C code on the GPU must agree on. The same text compiles in both: the compiler
 * puts it in front of every OpenCL C source, and the runtime includes it, with its own u32, u64 and s16. */
#ifndef QUOR_CLCC_SHARED_H_
#define QUOR_CLCC_SHARED_H_

#ifdef __OPENCL_C_VERSION__
#define u64 unsigned long
#define u32 unsigned int
#define s16 short
#define CLCC_APPLY_PREFIX(x) __##x
#define NDRANGE_RENAME(x) x##_t
#define ENUM_PREFIX_CL(x) CL_##x
#define CL_VERSION_1_0 100
#define CL_VERSION_1_1 110
#define CL_VERSION_1_2 120
#define CL_VERSION_2_0 200
#define __CLK_CHANNEL_ORDER_OFFSET 0x10B0
#define __CLK_CHANNEL_TYPE_OFFSET 0x10D0
#define CLCC_GLOBAL __global
#else
#define CLCC_APPLY_PREFIX(x) qcl_##x
#define NDRANGE_RENAME(x) clcc_##x
#define ENUM_PREFIX_CL(x) QCL_##x
#define CLCC_GLOBAL
#endif

typedef enum clcc_channel_order {
  CLCC_R,
  CLCC_A,
  CLCC_RG,
  CLCC_RA,
  CLCC_RGB,
  CLCC_RGBA,
  CLCC_BGRA,
  CLCC_ARGB,
  CLCC_INTENSITY,
  CLCC_LUMINANCE,
  CLCC_Rx,
  CLCC_RGx,
  CLCC_RGBx,
#if defined(__OPENCL_C_VERSION__) || QUOR_CL_2_0 == 1
  CLCC_DEPTH,
  CLCC_DEPTH_STENCIL,
  CLCC_sRGB,
  CLCC_sRGBx,
  CLCC_sRGBA,
  CLCC_sBGRA,
  CLCC_ABGR,
#endif
#if !defined(__OPENCL_C_VERSION__) && QUOR_CL_2_0 != 1
  CLCC_CHANNEL_ORDER_COUNT = CLCC_RGBx + 1
#else
  CLCC_CHANNEL_ORDER_COUNT
#endif
} clcc_channel_order;

typedef enum clcc_channel_type {
  CLCC_SNORM_INT8,
  CLCC_SNORM_INT16,
  CLCC_UNORM_INT8,
  CLCC_UNORM_INT16,
  CLCC_UNORM_SHORT_565,
  CLCC_UNORM_SHORT_555,
  CLCC_UNORM_INT_101010,
  CLCC_SIGNED_INT8,
  CLCC_SIGNED_INT16,
  CLCC_SIGNED_INT32,
  CLCC_UNSIGNED_INT8,
  CLCC_UNSIGNED_INT16,
  CLCC_UNSIGNED_INT32,
  CLCC_HALF_FLOAT,
  CLCC_FLOAT,
  CLCC_CHANNEL_TYPE_COUNT
} clcc_channel_type;

#if !defined(__OPENCL_C_VERSION__) || __OPENCL_C_VERSION__ >= CL_VERSION_2_0

/* The launch shape: ndrange_t on the GPU, clcc_ndrange in the runtime. */
typedef struct NDRANGE_RENAME(ndrange) {
  u32 work_dim;
  size_t global_work_size[3];
  size_t local_work_size[3];
  size_t global_work_offset[3];
} NDRANGE_RENAME(ndrange);

typedef struct clcc_reserve_id {
  char is_committed; /* The reserved window has been read or written. */
  u32 index;         /* Its first element. */
  s16 count;         /* Its size. */
} clcc_reserve_id;

/* The control block of a pipe. */
typedef struct clcc_pipe {
  u32 max_num_packets;
  u32 packet_size;
  volatile u32 count;
  volatile u32 reservation_count;
  volatile u32 read_start;
  volatile u32 read_end;
  volatile u32 write_start;
  volatile u32 write_end;
#ifdef __OPENCL_C_VERSION__
  volatile atomic_flag mutex;
#else
  volatile u32 mutex;
#endif
  volatile u32 read_count; /* For logging only. */
  volatile u32 write_count;
} clcc_pipe;

#ifdef __OPENCL_C_VERSION__
typedef clcc_pipe __pipe_t;
typedef clcc_reserve_id __reserve_id_t;
#endif

enum {
  ENUM_PREFIX_CL(COMPLETE) = 0,
  ENUM_PREFIX_CL(RUNNING) = 1,
  ENUM_PREFIX_CL(SUBMITTED) = 2,
  ENUM_PREFIX_CL(QUEUED) = 3,
};

enum {
  ENUM_PREFIX_CL(KERNEL_ARG_TYPE_QUAL_NONE) = 0,
  ENUM_PREFIX_CL(KERNEL_ARG_TYPE_QUAL_CONST) = 1,
  ENUM_PREFIX_CL(KERNEL_ARG_TYPE_QUAL_RESTRICT) = 2,
  ENUM_PREFIX_CL(KERNEL_ARG_TYPE_QUAL_VOLATILE) = 4,
  ENUM_PREFIX_CL(KERNEL_ARG_TYPE_QUAL_PIPE) = 8,
};

/* The queue of device-side enqueues. Space is taken by an atomic add on `alloc`; `commit` moves by compare and
 * exchange over entries that are completely filled in, so that every entry below it is ready. The host keeps its own
 * read index and consumes entries up to `commit`; once it has taken them all while no kernel that may enqueue runs,
 * it clears the room and both offsets. */
typedef struct CLCC_APPLY_PREFIX(device_command_queue) {
  u32 size;        /* Bytes of the room that follows the header. */
  u32 alloc;       /* The first byte not taken. */
  u32 commit;      /* Everything before it is filled in. */
  uintptr_t queue; /* The host queue that this one stands for; not used on the GPU. */
  char buffer[];
} CLCC_APPLY_PREFIX(device_command_queue);

typedef enum qcl_enqueue_errcodes {
  QCL_ENQUEUE_NO_ERROR,
  QCL_ENQUEUE_ERR_TOO_LARGE_CAPTURE, /* The captured variables do not fit the block context. */
  QCL_ENQUEUE_ERR_TOO_LONG_NAME,
  QCL_ENQUEUE_ERR_EMPTY_NAME,
  QCL_ENQUEUE_ERR_TOO_MANY_LOCALS,
  QCL_ENQUEUE_ERR_NO_EVENTS, /* No event could be had. */
} qcl_enqueue_errcodes;

#define QCL_MAX_LOCALS 3u
#define QCL_QCONT_MAX_NAME_LEN 128

/* One entry of the queue: 400 bytes with a 64-bit size_t. */
typedef struct CLCC_APPLY_PREFIX(device_queue_content) {
  u32 status; /* A qcl_enqueue_errcodes value. */
  char name[QCL_QCONT_MAX_NAME_LEN];
  char block_context[128]; /* 32 bytes of fixed block data, then up to 96 of captured arguments. */
  NDRANGE_RENAME(ndrange) ndrange;
  uintptr_t queue;         /* The queue to enqueue onto. */
  uintptr_t owner_payload; /* The payload of the kernel that enqueues. */
  u32 num_locals;
  size_t locals[QCL_MAX_LOCALS];
  u32 magic; /* Marks the end of the entry. */
} CLCC_APPLY_PREFIX(device_queue_content);

/* An entry's block context holds the block of the enqueue as the enqueuing kernel made it, so that the child kernel,
 * which takes the context as its first argument, reads its captured values where it expects them: the block's size,
 * alignment and invoke function, then the captured values. The last 16 bytes are the enqueue's own. The kernel that
 * the entry names runs after every child that its owner enqueued before it, whatever the wait list: the entry has
 * none. */
#define QCL_BLOCK_CONTEXT_SIZE 128u
#define QCL_BLOCK_LITERAL_MAX 112u  /* Bytes of the block, captured values included. */
#define QCL_BLOCK_EVENT_OFFSET 112u /* The global address of the enqueue's event record, or 0. Then 8 bytes of 0. */

/* `magic` of an entry that is completely filled in. */
#define QCL_QCONT_MAGIC 0x51454e44u

/* An entry without a kernel, of enqueue_marker: its name is empty and its work dimension 0. Its event completes when
 * every child that its owner enqueued before it has completed. */
#define QCL_MARKER_WORK_DIM 0u

/* One event of device-side enqueues, in the event buffer after its admin record. The host completes the event of an
 * entry when the entry's kernel and all the kernels that it enqueued have completed: it writes the two times, then
 * `status` as CL_COMPLETE, then exchanges `profiling` for QCL_EVENT_PROFILING_DONE and, when it held an address,
 * writes the two times there as well. Kernels free an event when it is complete and its last reference is
 * released. */
#define QCL_EVENT_PROFILING_DONE (~0ul)
typedef enum qcl_clk_event_kind {
  QCL_CLK_EVENT_COMMAND, /* Of an enqueue or a marker, which the host completes. */
  QCL_CLK_EVENT_USER,    /* Of create_user_event, which kernels complete. */
} qcl_clk_event_kind;
typedef struct CLCC_APPLY_PREFIX(clk_event_record) {
  CLCC_GLOBAL void* next_free; /* While the event is free: the next free event, or null. */
  int status;                  /* CL_SUBMITTED until complete, then CL_COMPLETE or a negative error. */
  u32 references;
  u64 profiling;       /* 0, the address where capture_event_profiling_info wants the times, or _DONE. */
  u64 execution_time;  /* Nanoseconds from the start of the kernel to its end. */
  u64 completion_time; /* Nanoseconds from the start of the kernel to the end of its last child. */
  u32 kind;            /* A qcl_clk_event_kind value. */
  u32 reserved;
} CLCC_APPLY_PREFIX(clk_event_record);

/* The events of device-side enqueues. `free_list` holds the address of a free event, whose first word points to the
 * next, in its low QCL_EVENT_ADDRESS_BITS bits, 0 when none is free, and above them how many times an event was taken
 * from the list, modulo 2^16. A kernel that read the head and the event after it before others took both and gave
 * the head back finds the word changed, and does not make the taken event the head. The runtime places the event
 * buffer below 2^QCL_EVENT_ADDRESS_BITS. */
#define QCL_EVENT_ADDRESS_BITS 48u
#define QCL_EVENT_ADDRESS_MASK ((1ul << QCL_EVENT_ADDRESS_BITS) - 1)
#define QCL_EVENT_TAKEN_ONCE (1ul << QCL_EVENT_ADDRESS_BITS)
typedef struct CLCC_APPLY_PREFIX(clk_event_admin) {
  u64 free_list;
  CLCC_GLOBAL void* first_event;
  CLCC_GLOBAL void* last_event;
  CLCC_GLOBAL void* next_unused; /* The first event never used. */
} CLCC_APPLY_PREFIX(clk_event_admin);

#endif

#undef u64
#undef u32
#undef s16
#undef CLCC_GLOBAL

#endif
