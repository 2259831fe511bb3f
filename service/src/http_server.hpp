// The listener under the routes: libmicrohttpd reads and writes every connection on a
// few event threads, and only a request that arrived whole takes a worker. Requests and
// answers are the HTTP library's plain types, so handlers see what they always saw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

struct MHD_Daemon;
struct MHD_Connection;

namespace qs {

// Largest JSON body, the default for a route.
constexpr size_t kMaxJsonBody = 1024 * 1024;

struct ConnectionLimits {
  size_t max_head_bytes = 32 * 1024;  // request line and headers together
  size_t max_header_lines = 100;
  unsigned idle_timeout_s = 15;       // a connection that sends and takes nothing ends
  unsigned max_connections = 4096;
  size_t connection_memory = 64 * 1024;  // per connection, for its head and buffers
  unsigned event_threads = 2;
  size_t core_workers = 16;  // kept while idle
  size_t max_workers = 128;  // beyond this, requests queue
  // Memory for bodies of 64 KiB and more being read and handled at once (each counts
  // four times: its text as read, and what the handler makes of it). The others are
  // not read until there is room, for up to `body_wait_ms`.
  size_t body_budget = 64 * 1024 * 1024;
  int body_wait_ms = 10000;
  // A large body must have arrived this long after its head.
  int body_deadline_ms = 60000;
  // Memory for answers being made and sent, shared by all requests: a handler starts
  // with a reserve of it (the large one on routes that make large answers), then holds
  // its answer's size until the answer is sent or dropped. A request that finds no room
  // waits up to `answer_wait_ms`, then gets 503.
  size_t answer_budget = 64 * 1024 * 1024;
  size_t large_answer_reserve = 2 * 1024 * 1024;
  size_t small_answer_reserve = 64 * 1024;
  int answer_wait_ms = 10000;
};

// Runs jobs on a worker; starts another worker whenever none is free, up to a limit,
// and lets the extra ones go after a while without work.
class WorkerPool {
 public:
  WorkerPool(size_t core, size_t max);
  ~WorkerPool();
  void enqueue(std::function<void()> fn);
  // Runs what is queued, then ends every worker.
  void shutdown();

 private:
  void work();

  const size_t core_, max_;
  std::mutex mu_;
  std::condition_variable wake_, gone_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stop_ = false;
};

// What a route's answers may come to: a whole page of a list, a file, or less.
enum class AnswerSize { Small, Large };

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class PreRouting { Handled, Unhandled };
  // Sees every request before its route, the body not yet read.
  using PreRoutingHandler = std::function<PreRouting(const httplib::Request&, httplib::Response&)>;
  // Fills an answer the server gives by itself (unknown route, refused request).
  using RefusalWriter = std::function<void(int status, httplib::Response&)>;

  explicit HttpServer(ConnectionLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes by method and a pattern matched against the whole path; a route takes a
  // body of at most `max_body` bytes.
  void Get(const std::string& pattern, Handler h, AnswerSize answer = AnswerSize::Small);
  void Post(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody);
  void Put(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody);
  void Patch(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody);
  void Delete(const std::string& pattern, Handler h, size_t max_body = kMaxJsonBody);

  void set_pre_routing_handler(PreRoutingHandler h) { pre_routing_ = std::move(h); }
  void set_refusal_writer(RefusalWriter w) { refusal_ = std::move(w); }

  // Binds host:port (0: any free port); returns the port. Throws on failure.
  int bind(const std::string& host, int port);
  // Serves until stop().
  void run();
  void stop();

  struct Exchange;
  struct Stream;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    size_t max_body;
    AnswerSize answer = AnswerSize::Small;
  };

  void add(const char* method, const std::string& pattern, Handler h, size_t max_body,
           AnswerSize answer = AnswerSize::Small);
  const Route* find_route(const std::string& method, const std::string& path,
                          httplib::Match& matches) const;
  bool host_allowed(const std::string& host) const;

  friend struct MhdGlue;

  void on_head(Exchange& ex, MHD_Connection* conn, const char* method, const char* version);
  void on_body(Exchange& ex, const char* data, size_t size);
  void start_handler(Exchange& ex, MHD_Connection* conn);
  void run_handler(Exchange& ex);
  bool queue_answer(Exchange& ex, MHD_Connection* conn);
  void refuse(Exchange& ex, int status);
  // Refuses before the body was read: reads and drops it first when it is not too long.
  void refuse_head(Exchange& ex, int status);

  // Body memory: taken before a large body is read, given back when its request ends.
  bool take_budget(Exchange& ex, MHD_Connection* conn);
  void give_budget(size_t bytes);
  void expire_waiters();
  // Refuses (503) the waiting requests that began to wait before `since`; lock held.
  void refuse_waiting(std::deque<Exchange*>& waiting, std::chrono::steady_clock::time_point since);
  // Answer memory: taken before a handler runs, kept for its answer until it is sent.
  void run_when_room(Exchange& ex, MHD_Connection* conn);
  int64_t answer_reserve(const Exchange& ex) const;
  void give_answer_budget(int64_t bytes);
  void enqueue_handler(Exchange& ex, MHD_Connection* conn);

  ConnectionLimits limits_;
  std::vector<Route> routes_;
  PreRoutingHandler pre_routing_;
  RefusalWriter refusal_;
  std::set<std::string> hosts_;  // accepted Host values
  bool any_ip_host_ = false;     // listening on every address: IP literals too
  int port_ = 0;
  int listen_fd_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  std::unique_ptr<WorkerPool> pool_;

  std::mutex budget_mu_;
  size_t budget_free_;
  std::deque<Exchange*> waiters_;  // suspended until their body fits the budget

  std::mutex answer_mu_;
  int64_t answer_free_;  // below zero while answers larger than their reserve are held
  std::deque<Exchange*> answer_waiters_;  // suspended until a handler may start

  std::mutex run_mu_;
  std::condition_variable run_cv_;
  bool stopping_ = false;
};

}  // namespace qs
