/*
 * Fills one constant table of entry point addresses in the order of an included list, with null
 * for slots without a function.
 */
#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_ext.h>

#include "cl/object.h"

namespace quor {

const qcl_icd_dispatch_table qcl_dispatch_table = {{
#define QCL_SLOT(name) reinterpret_cast<void*>(&name),
#define QCL_NO_SLOT(name) nullptr,
#include "cl/src/icd_slots.def"
#undef QCL_SLOT
#undef QCL_NO_SLOT
}};

}  // namespace quor
