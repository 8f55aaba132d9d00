// The abstract UNIX-domain socket to which one profiling tool connects.
#pragma once

#include <span>

#include "cutils/result.h"
#include "osu/sync.h"

namespace quor {

struct cinstr_endpoint {
  UniqueFd listener;
  UniqueFd tool;
};

// Also knocks at the tool's own socket, in case it is waiting for a driver.
Result cinstr_endpoint_listen(cinstr_endpoint& endpoint);
// Records hold the process's addresses, and an abstract socket has no file permissions: only the same user is accepted.
bool cinstr_endpoint_accept(cinstr_endpoint& endpoint);
void cinstr_endpoint_reject_extra(cinstr_endpoint& endpoint);
// A failure closes the connection.
bool cinstr_endpoint_send(cinstr_endpoint& endpoint, std::span<const uint8_t> data);
void cinstr_endpoint_close(cinstr_endpoint& endpoint);

}  // namespace quor
