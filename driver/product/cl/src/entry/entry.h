// What the entry points share.
#pragma once

#include <CL/cl.h>

#include "cl/object.h"
#include "cl/status.h"

namespace quor {

// Where a create entry writes its one code: the application's word, or a word of its own.
class ErrorOut {
 public:
  explicit ErrorOut(cl_int* errcode_ret) : out_(errcode_ret ? errcode_ret : &local_) {}

  // Returns the handle, so that an entry can end with `return error.succeed(handle)`.
  template <typename Handle>
  Handle succeed(Handle handle) {
    *out_ = CL_SUCCESS;
    return handle;
  }
  std::nullptr_t fail(cl_int code) {
    *out_ = code;
    return nullptr;
  }
  std::nullptr_t fail(qcl_status status) { return fail(qcl_status_to_cl_error(status)); }

 private:
  cl_int* out_;
  cl_int local_ = CL_SUCCESS;
};

// clRetain* and clRelease* of an object of kind T: `invalid` when the handle is not one of T.
template <typename T>
cl_int retain_entry(const void* handle, cl_int invalid) {
  T* object = qcl_cast<T>(handle);
  if (!object) return invalid;
  qcl_retain(*object);
  return CL_SUCCESS;
}
template <typename T>
cl_int release_entry(const void* handle, cl_int invalid) {
  T* object = qcl_cast<T>(handle);
  if (!object) return invalid;
  qcl_release(object);
  return CL_SUCCESS;
}

}  // namespace quor
