// A service that accepts connections and never answers: a socket listening
// on a free port of 127.0.0.1 that nobody reads. The kernel completes the
// connections, so a client sends its request and then waits for a reply that
// never comes. SERVER_URL points at it while the object lives.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quillory::testing {

class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api";
    ::setenv("SERVER_URL", url_.c_str(), 1);
  }
  ~SilentService() {
    ::unsetenv("SERVER_URL");
    if (fd_ >= 0) ::close(fd_);
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

}  // namespace quillory::testing
