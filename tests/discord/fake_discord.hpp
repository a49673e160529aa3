// A stand-in for the Discord desktop client: a local socket that takes one connection, reads the
// handshake, answers it as scripted and records every frame it receives.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/unique_fd.hpp"

namespace orlek::test {

class FakeDiscord {
 public:
  enum class Answer {
    ready,          // a READY dispatch
    error,          // an ERROR dispatch
    close,          // a close frame
    truncated,      // a header announcing more than follows, then the connection ends
    oversized,      // a header announcing a payload far too large
    none,           // nothing at all
    ready_then_go,  // READY, then the connection ends
  };

  struct Frame {
    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
    std::string payload;
  };

  FakeDiscord(const std::filesystem::path& socket_path, Answer answer) : answer_(answer) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      throw std::runtime_error("cannot listen on " + socket_path.string());
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeDiscord() {
    stop_ = true;
    thread_.join();
  }

  // The frames received so far, after waiting up to a while for at least `count` of them.
  std::vector<Frame> frames(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= count; });
    return frames_;
  }

  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  static std::string header(std::uint32_t opcode, std::uint32_t length) {
    std::string bytes;
    for (std::uint32_t value : {opcode, length}) {
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
  }

  static std::string frame(std::uint32_t opcode, const std::string& payload) {
    return header(opcode, static_cast<std::uint32_t>(payload.size())) + payload;
  }

  // Waits for the socket to be readable, giving up when the peer is stopped.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, 20) > 0) return true;
    }
    return false;
  }

  bool read_exact(int fd, char* into, std::size_t size) {
    while (size > 0) {
      if (!wait_readable(fd)) return false;
      ssize_t got = ::recv(fd, into, size, 0);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool read_frame(int fd) {
    char head[8];
    if (!read_exact(fd, head, 8)) return false;
    Frame frame;
    for (int i = 3; i >= 0; --i) frame.opcode = (frame.opcode << 8) | static_cast<unsigned char>(head[i]);
    for (int i = 7; i >= 4; --i) frame.length = (frame.length << 8) | static_cast<unsigned char>(head[i]);
    frame.payload.resize(frame.length);
    if (!read_exact(fd, frame.payload.data(), frame.length)) return false;
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
  }

  void send_all(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  void serve() {
    if (!wait_readable(listener_.get())) return;
    files::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    if (!read_frame(connection.get())) return;
    const std::string ready = R"({"cmd":"DISPATCH","data":{"v":1,"user":{"id":"1"}},"evt":"READY","nonce":null})";
    switch (answer_) {
      case Answer::ready:
      case Answer::ready_then_go:
        send_all(connection.get(), frame(1, ready));
        break;
      case Answer::error:
        send_all(connection.get(), frame(1, R"({"cmd":"DISPATCH","data":{"code":4000},"evt":"ERROR"})"));
        break;
      case Answer::close:
        send_all(connection.get(), frame(2, R"({"code":4000,"message":"Invalid Client ID"})"));
        break;
      case Answer::truncated:
        send_all(connection.get(), header(1, 100) + R"({"cmd":)");
        return;
      case Answer::oversized:
        send_all(connection.get(), header(1, 0x7FFFFFFF) + ready);
        break;
      case Answer::none:
        break;
    }
    if (answer_ == Answer::ready_then_go) return;
    while (read_frame(connection.get())) {
    }
  }

  Answer answer_;
  files::UniqueFd listener_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace orlek::test
