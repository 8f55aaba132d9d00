// This driver's own additions to the OpenCL API: the names of the vendor's extensions.
#pragma once

#include <CL/cl.h>

// cl_oxu_core_id
#define CL_DEVICE_COMPUTE_UNITS_BITFIELD_OXU 0x40BF

// cl_oxu_printf: context properties.
#define CL_PRINTF_CALLBACK_OXU 0x40B0
#define CL_PRINTF_BUFFERSIZE_OXU 0x40B1

// cl_oxu_import_memory: properties of clImportMemoryOXU.
#define CL_IMPORT_TYPE_OXU 0x40B2
#define CL_IMPORT_TYPE_HOST_OXU 0x40B3
#define CL_IMPORT_TYPE_DMA_BUF_OXU 0x40B4
#define CL_IMPORT_DMA_BUF_DATA_CONSISTENCY_WITH_HOST_OXU 0x41E3

typedef cl_bitfield cl_import_properties_oxu;

// Called with each piece of a kernel's printf output as (text, length, final, user data).
typedef void(CL_CALLBACK* cl_printf_callback_oxu)(const char* buffer, size_t length, size_t final, void* user_data);

extern "C" CL_API_ENTRY cl_mem CL_API_CALL clImportMemoryOXU(cl_context context, cl_mem_flags flags,
                                                             const cl_import_properties_oxu* properties, void* memory,
                                                             size_t size, cl_int* errcode_ret);
