#include "http_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "util.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWorkerLinger = std::chrono::seconds(30);
constexpr int kPollSliceMs = 100;
constexpr int kCrowdedGraceMs = 1000;
constexpr uint64_t kLargeBody = 64 * 1024;

void endpoint_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// 1 when ready, 0 on time-out, -1 on error or hang-up without data.
int wait_for(socket_t sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return rc;
  if (p.revents & events) return 1;
  return -1;
}

int ms_until(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// The connection as the library reads it: the request head has already been read and
// checked here, bodies are counted against their limit, and bytes of a following
// request stay buffered for the next round.
class GuardedStream : public httplib::Stream {
 public:
  enum class Head { Ready, Closed, TooLarge };

  GuardedStream(socket_t sock, const ConnectionLimits& limits, time_t read_timeout_s,
                time_t write_timeout_s)
      : sock_(sock),
        limits_(limits),
        read_timeout_ms_(static_cast<int>(read_timeout_s * 1000)),
        write_timeout_ms_(static_cast<int>(write_timeout_s * 1000)) {}

  // Waits up to `idle_ms` for the next request (less when `give_up`, asked with the
  // time waited so far, says so), then reads its head.
  Head next_head(int idle_ms, const std::function<bool(int)>& give_up) {
    buf_.erase(0, pos_);
    pos_ = 0;
    const auto idle_end = Clock::now() + std::chrono::milliseconds(idle_ms);
    while (buf_.empty()) {
      const int left = ms_until(idle_end);
      if (give_up(idle_ms - left)) return Head::Closed;
      if (left == 0) return Head::Closed;
      const int ready = wait_for(sock_, POLLIN, std::min(left, kPollSliceMs));
      if (ready < 0) return Head::Closed;
      if (ready > 0 && !fill()) return Head::Closed;
    }
    const auto head_end = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
    size_t scanned = 0;
    for (;;) {
      const size_t at = buf_.find("\r\n\r\n", scanned);
      if (at != std::string::npos) return take_head(at + 4);
      if (buf_.size() > limits_.max_head_bytes) return Head::TooLarge;
      scanned = buf_.size() >= 3 ? buf_.size() - 3 : 0;
      const int left = ms_until(head_end);
      if (left == 0 || wait_for(sock_, POLLIN, left) <= 0 || !fill()) return Head::Closed;
    }
  }

  // Whether the library read the whole body of the last request; when not, what is left
  // on the connection is no request, and the connection must end.
  bool body_consumed() const {
    if (chunked_) return body_read_ > 0;
    return body_read_ >= content_length_;
  }

  // Reads and drops what is left of a declared body that was answered unread, so the
  // answer reaches the client and the connection can go on; false when that is too
  // much or does not come.
  bool drain_body() {
    if (chunked_ || content_length_ > limits_.max_body_bytes) return false;
    char sink[16 * 1024];
    while (body_read_ < content_length_) {
      const size_t want = std::min<uint64_t>(sizeof sink, content_length_ - body_read_);
      if (read(sink, want) <= 0) return false;
    }
    return true;
  }

  // Memory the body of the current request may take, when it is a large one.
  size_t large_body_bytes() const {
    const uint64_t n = chunked_ ? limits_.max_body_bytes : content_length_;
    if (n < kLargeBody) return 0;
    return 4 * static_cast<size_t>(std::min<uint64_t>(n, limits_.max_body_bytes));
  }

  // Answers with an envelope before the library has seen the request; the connection
  // then ends.
  void refuse(int status, const char* reason, const char* message) {
    const std::string body = dump(json{{"code", status}, {"message", message}, {"data", nullptr}});
    const std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n"
        "Content-Type: application/json; charset=utf-8\r\n"
        "Content-Length: " + std::to_string(body.size()) + "\r\n"
        "Connection: close\r\n\r\n" + body;
    size_t off = 0;
    while (off < text.size()) {
      const ssize_t n = write(text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }

  bool is_readable() const override {
    return pos_ < buf_.size() || wait_for(sock_, POLLIN, read_timeout_ms_) > 0;
  }

  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      if (head_left_ == 0 && body_read_ >= limits_.max_body_bytes) return -1;
      buf_.clear();
      pos_ = 0;
      if (wait_for(sock_, POLLIN, read_timeout_ms_) <= 0 || !fill()) return -1;
    }
    size_t n = std::min(size, buf_.size() - pos_);
    if (head_left_ > 0) {
      n = std::min(n, head_left_);
      head_left_ -= n;
    } else {
      n = std::min(n, limits_.max_body_bytes - body_read_);
      if (n == 0) return -1;
      body_read_ += n;
    }
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (wait_for(sock_, POLLOUT, write_timeout_ms_) <= 0) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    endpoint_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    endpoint_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool fill() {
    char chunk[16 * 1024];
    ssize_t n;
    do {
      n = ::recv(sock_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  Head take_head(size_t length) {
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i)
      if (buf_[i] == '\n') ++lines;
    if (lines > limits_.max_header_lines + 2) return Head::TooLarge;
    head_left_ = length;
    body_read_ = 0;
    content_length_ = 0;
    chunked_ = false;
    // Only to tell afterwards whether the body was read; the library parses the head.
    const std::string head = to_lower(std::string_view(buf_).substr(0, length));
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
      content_length_ = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    if (size_t at = head.find("\r\ntransfer-encoding:"); at != std::string::npos)
      chunked_ = head.find("chunked", at) < head.find("\r\n", at + 2);
    return Head::Ready;
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  int read_timeout_ms_, write_timeout_ms_;
  std::string buf_;
  size_t pos_ = 0;
  size_t head_left_ = 0;  // bytes of the current head the library has yet to read
  size_t body_read_ = 0;
  uint64_t content_length_ = 0;
  bool chunked_ = false;
};

}  // namespace

bool ByteBudget::take(size_t bytes, int wait_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return free_ >= bytes; }))
    return false;
  free_ -= bytes;
  return true;
}

void ByteBudget::give(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_ += bytes;
  }
  cv_.notify_all();
}

WorkerPool::WorkerPool(size_t core, size_t max) : core_(core), max_(std::max(core, max)) {}

void WorkerPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(fn));
  if (jobs_.size() > idle_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (jobs_.empty() && !stop_) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, kWorkerLinger, [&] { return !jobs_.empty() || stop_; });
      --idle_;
      if (!woken && threads_ > core_) {
        --threads_;
        gone_.notify_all();
        return;
      }
    }
    if (jobs_.empty()) break;  // stopping
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    busy_.fetch_add(1);
    fn();
    busy_.fetch_sub(1);
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

void WorkerPool::shutdown() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

bool WorkerPool::crowded() const { return busy_.load() * 4 >= max_ * 3; }

HttpServer::HttpServer(ConnectionLimits limits) : limits_(limits), bodies_(limits.body_budget) {
  new_task_queue = [this] {
    auto* pool = new WorkerPool(limits_.core_workers, limits_.max_workers);
    pool_.store(pool);
    return pool;
  };
}

void HttpServer::widen_backlog() {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, 1024);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  GuardedStream strm(sock, limits_, read_timeout_sec_, write_timeout_sec_);
  WorkerPool* pool = pool_.load();
  bool ret = false;
  bool first = true;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    // A new connection has the head time-out to send its first request, a kept-alive
    // one the idle time-out for the next; while workers are short, a kept-alive one
    // goes at once and a new one after a moment.
    const int grace_ms = first ? kCrowdedGraceMs : 0;
    const auto give_up = [&](int waited_ms) {
      return svr_sock_ == INVALID_SOCKET ||
             (waited_ms >= grace_ms && pool != nullptr && pool->crowded());
    };
    const int idle_ms =
        first ? limits_.head_timeout_ms : static_cast<int>(keep_alive_timeout_sec_ * 1000);
    first = false;
    const auto head = strm.next_head(idle_ms, give_up);
    if (head == GuardedStream::Head::Closed) break;
    if (head == GuardedStream::Head::TooLarge) {
      strm.refuse(431, "Request Header Fields Too Large", "请求头过大");
      break;
    }
    const size_t body_bytes = strm.large_body_bytes();
    if (body_bytes > 0 && !bodies_.take(body_bytes, limits_.body_wait_ms)) {
      strm.refuse(503, "Service Unavailable", "服务繁忙，请稍后再试");
      break;
    }
    struct GiveBack {
      ByteBudget& budget;
      size_t bytes;
      ~GiveBack() {
        if (bytes > 0) budget.give(bytes);
      }
    } give_back{bodies_, body_bytes};
    bool closed = false;
    ret = process_request(strm, left == 1, closed, nullptr);
    if (!ret || closed || !(strm.body_consumed() || strm.drain_body())) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace qs
