#include "cinstr/src/endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quor {
namespace {

UniqueFd open_socket() { return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

// The name is padded with zeros to the whole length of the address.
template <auto kCall>
bool at_abstract_address(const UniqueFd& socket, std::string_view name) {
  sockaddr_un address{AF_UNIX};
  name.copy(address.sun_path + 1, name.size());
  return socket && kCall(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

UniqueFd take_connection(const cinstr_endpoint& endpoint) {
  return UniqueFd(accept4(endpoint.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool is_same_user(const UniqueFd& connection) {
  ucred peer;
  socklen_t size = sizeof peer;
  return getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

Result cinstr_endpoint_listen(cinstr_endpoint& endpoint) {
  UniqueFd listener = open_socket();
  if (!at_abstract_address<bind>(listener, "quor_thirdparty_server") || listen(listener.get(), 1) != 0)
    return Result::BadInput;
  endpoint.listener = std::move(listener);
  UniqueFd knock = open_socket();
  if (at_abstract_address<connect>(knock, "quor_thirdparty_client")) shutdown(knock.get(), SHUT_RDWR);
  return Result::Ok;
}

bool cinstr_endpoint_accept(cinstr_endpoint& endpoint) {
  UniqueFd connection = take_connection(endpoint);
  if (!connection || endpoint.tool || !is_same_user(connection)) return false;
  endpoint.tool = std::move(connection);
  return true;
}

void cinstr_endpoint_reject_extra(cinstr_endpoint& endpoint) { take_connection(endpoint); }

bool cinstr_endpoint_send(cinstr_endpoint& endpoint, std::span<const uint8_t> data) {
  while (endpoint.tool && !data.empty()) {
    ssize_t sent = send(endpoint.tool.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0)
      data = data.subspan(sent);
    else if (errno != EINTR)
      endpoint.tool = UniqueFd();
  }
  return data.empty();
}

void cinstr_endpoint_close(cinstr_endpoint& endpoint) { endpoint = cinstr_endpoint(); }

}  // namespace quor
