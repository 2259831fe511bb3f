// The listener under the routes: a worker pool that grows with the connections, and a
// connection loop that bounds request heads, bodies and idle keep-alive time before
// the HTTP library reads anything.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace qs {

struct ConnectionLimits {
  size_t max_head_bytes = 32 * 1024;  // request line and headers together
  size_t max_header_lines = 100;
  int head_timeout_ms = 10000;  // the whole head, once its first byte came
  size_t max_body_bytes = 0;    // any body, chunked ones included
  size_t core_workers = 16;     // kept while idle
  size_t max_workers = 128;     // beyond this, connections queue
  // Memory for bodies of 64 KiB and more being read and handled at once (each counts
  // four times: its text as read, and what the handler makes of it); the others wait
  // their turn.
  size_t body_budget = 64 * 1024 * 1024;
  int body_wait_ms = 10000;
};

// A store of bytes that requests take from and give back, waiting while it is short.
class ByteBudget {
 public:
  explicit ByteBudget(size_t bytes) : free_(bytes) {}
  bool take(size_t bytes, int wait_ms);
  void give(size_t bytes);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t free_;
};

// Runs each connection on a worker; starts another worker whenever none is free, up to
// a limit, and lets the extra ones go after a while without work.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t core, size_t max);
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  // True when most workers are taken: idle connections should make room.
  bool crowded() const;

 private:
  void work();

  const size_t core_, max_;
  std::mutex mu_;
  std::condition_variable wake_, gone_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stop_ = false;
  std::atomic<size_t> busy_{0};
};

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ConnectionLimits limits);
  // Lets a burst of new connections wait in the kernel's queue (after binding).
  void widen_backlog();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  ByteBudget bodies_;
  std::atomic<WorkerPool*> pool_{nullptr};
};

}  // namespace qs
