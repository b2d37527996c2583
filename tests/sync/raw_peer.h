// A one-shot HTTP peer on loopback for tests where the wire itself matters (header order, broken
// bodies, redirects, a transfer that stalls).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quelto::sync::testing {

// Accepts one connection, keeps the request head it receives and answers with fixed bytes; then closes
// the connection, or with `hold_open` keeps it until the client goes away (a transfer that stalls).
class RawPeer {
 public:
  explicit RawPeer(std::string reply, bool hold_open = false) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, hold_open] {
      const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      char buffer[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head_.append(buffer, static_cast<size_t>(got));
      }
      send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      while (hold_open && recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      close(peer);
    });
  }
  ~RawPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head; complete once the client has its answer.
  const std::string& head() const { return head_; }

 private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::string head_;
  std::thread thread_;
};

// A content answer that announces `announced` bytes and carries only `sent` of them.
inline std::string partial_content_reply(std::size_t announced, std::size_t sent) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(announced) + "\r\n\r\n" + std::string(sent, 'x');
}

}  // namespace quelto::sync::testing
