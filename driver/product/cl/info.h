// How every clGet*Info answers: a value too large for the caller's buffer fails and writes nothing.
#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include "cl/status.h"

namespace quor {

inline qcl_status qcl_answer_bytes(const void* data, size_t data_size, size_t size, void* value, size_t* size_ret) {
  if (value) {
    if (size < data_size) return QCL_INVALID_VALUE;
    if (data_size) std::memcpy(value, data, data_size);
  }
  if (size_ret) *size_ret = data_size;
  return QCL_SUCCESS;
}

template <typename T>
requires std::is_trivially_copyable_v<T> qcl_status qcl_answer(const T& data, size_t size, void* value,
                                                               size_t* size_ret) {
  return qcl_answer_bytes(&data, sizeof(T), size, value, size_ret);
}

// With its terminating zero.
inline qcl_status qcl_answer_string(std::string_view text, size_t size, void* value, size_t* size_ret) {
  if (value && size < text.size() + 1) return QCL_INVALID_VALUE;
  if (value) {
    std::memcpy(value, text.data(), text.size());
    static_cast<char*>(value)[text.size()] = '\0';
  }
  if (size_ret) *size_ret = text.size() + 1;
  return QCL_SUCCESS;
}

}  // namespace quor
