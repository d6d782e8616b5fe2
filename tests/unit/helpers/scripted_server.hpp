#pragma once
// A scripted loopback HTTP server for client tests: it records the raw bytes of every
// request and answers, in order, with raw scripted replies (one connection at a time).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirelo::http_test {

struct Reply {
  std::string raw;
  std::chrono::milliseconds delay{0};
  bool close_after = false;
  // Sent after `raw`, one byte per `pause` (a server that trickles).
  std::string trickle{};
  std::chrono::milliseconds pause{0};
  // Sent after that again and again until the client goes away (a body without an end).
  std::string forever{};
  // Run once the request's head has arrived, before the server reads on (the client may be
  // held up sending the body meanwhile).
  std::function<void()> on_head{};
};

inline std::string reply(int status, std::string_view reason, std::string_view body,
                         std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// Answers requests in order with the scripted replies, one connection at a time.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(std::string_view path = "/x") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  bool wait_readable(int descriptor) {
    pollfd poll_entry{descriptor, POLLIN, 0};
    while (!stop_)
      if (::poll(&poll_entry, 1, 20) > 0) return true;
    return false;
  }

  // Reads one request (head and a Content-Length body); empty when the peer closed.
  std::string read_request(int client, std::string& pending, const std::function<void()>& on_head) {
    char buffer[65536];
    bool head_seen = false;
    for (;;) {
      const auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        if (!head_seen && on_head) on_head();
        head_seen = true;
        std::size_t body_length = 0;
        const auto at = pending.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) body_length = std::stoul(pending.substr(at + 16));
        const std::size_t total = head_end + 4 + body_length;
        if (pending.size() >= total) {
          std::string request = pending.substr(0, total);
          pending.erase(0, total);
          return request;
        }
      }
      if (!wait_readable(client)) return {};
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return {};
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Sends all of `data` unless the client has gone away or the server is stopping.
  bool send_all(int client, std::string_view data) {
    while (!data.empty()) {
      pollfd poll_entry{client, POLLOUT, 0};
      if (stop_) return false;
      if (::poll(&poll_entry, 1, 20) <= 0) continue;
      const ssize_t sent = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool pause_for(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(20)));
    return !stop_;
  }

  bool send_reply(int client, const Reply& current) {
    if (!pause_for(current.delay) || !send_all(client, current.raw)) return false;
    for (const char byte : current.trickle)
      if (!pause_for(current.pause) || !send_all(client, std::string_view(&byte, 1))) return false;
    while (!current.forever.empty())
      if (!send_all(client, current.forever)) return false;
    return true;
  }

  void serve() {
    std::size_t next = 0;
    while (!stop_ && wait_readable(listener_)) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      std::string pending;
      for (;;) {
        const Reply current = next < replies_.size() ? replies_[next] : Reply{reply(500, "Unscripted", "")};
        std::string request = read_request(client, pending, current.on_head);
        if (request.empty()) break;
        ++next;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(request));
        }
        if (!send_reply(client, current) || current.close_after) break;
      }
      ::close(client);
    }
  }

  std::vector<Reply> replies_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port that nothing listens on.
inline int closed_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace mirelo::http_test
