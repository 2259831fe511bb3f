/*
 * Serves HTTP on libmicrohttpd: event threads read requests and send answers, while a worker pool
 * runs the route handlers. MhdGlue receives the library's callbacks and drives one Exchange per
 * request through its phases, from head checks to body, handler and answer. Two budgets bound
 * memory, one for large bodies and one for answers; a request that finds no room is suspended and
 * queued until another gives some back or run() refuses it. While a connection is suspended its
 * Exchange stays alive, so workers may use it, and resuming hands it back to the event thread. The
 * order of calls is bind, then run, with stop ending run.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "util.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker above the core number waits without work before it ends.
constexpr auto kWorkerLinger = std::chrono::seconds(30);
// Bodies expected to be smaller than this take nothing from the body budget and are never made to
// wait for it.
constexpr uint64_t kLargeBody = 64 * 1024;
// A refused body up to this size is read and dropped, so the client, which may be
// sending it whole before it reads, gets the answer; a larger one ends the connection.
constexpr uint64_t kDrainLimit = 8 * 1024 * 1024;
// What a stream may hold for a client that reads slower than the answer is made.
constexpr size_t kStreamBuffer = 256 * 1024;

// Accepts a dotted IPv4 address or an IPv6 one in brackets, as a Host header writes it: for
// "[::1]" the inner "::1" is what gets parsed. The buffer has the size of an IPv6 address, so
// either kind fits.
bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
}

// The value of `name` among the `; name=value` parameters of a header, unquoted.
std::string header_param(const std::string& value, const std::string& name) {
  // `name` must be given in lower case, since the header's own names are lowered before they are
  // compared. In `form-data; name="file"; filename="a.txt"` the name "filename" fails at the first
  // semicolon, matches at the second and yields a.txt.
  size_t at = 0;
  while ((at = value.find(';', at)) != std::string::npos) {
    ++at;
    const size_t eq = value.find('=', at);
    if (eq == std::string::npos) break;
    if (to_lower(trim(value.substr(at, eq - at))) != name) continue;
    // Without a further semicolon find gives npos, and the huge length that results makes substr
    // run to the end of the header.
    std::string v = trim(value.substr(eq + 1, value.find(';', eq) - eq - 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  // An absent parameter and an empty one look the same to the caller.
  return "";
}

// Splits a multipart/form-data body into its parts; false when it is not one.
bool parse_multipart(const std::string& content_type, const std::string& body,
                     httplib::MultipartFormDataMap& files) {
  const std::string boundary = header_param(content_type, "boundary");
  // 70 characters is the longest boundary the multipart standard permits.
  if (boundary.empty() || boundary.size() > 70) return false;
  const std::string dash = "--" + boundary;
  if (body.compare(0, dash.size(), dash) != 0) return false;
  // From here on `pos` stands just behind a boundary at the top of the loop, so it is at most
  // body.size() and the compare calls cannot throw.
  size_t pos = dash.size();
  for (;;) {
    if (body.compare(pos, 2, "--") == 0) return true;  // the closing boundary
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return false;
    httplib::MultipartFormData part;
    bool form_data = false;
    size_t line = pos;
    while (line < head_end) {
      size_t eol = body.find("\r\n", line);
      // The last header line ends where the blank line begins, so the search must not run past
      // head_end into the content.
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      const std::string text = body.substr(line, eol - line);
      const size_t colon = text.find(':');
      if (colon != std::string::npos) {
        const std::string key = to_lower(trim(text.substr(0, colon)));
        const std::string value = trim(text.substr(colon + 1));
        if (key == "content-disposition") {
          // A part whose disposition is something else, or is missing, makes the whole body count
          // as malformed further down.
          form_data = to_lower(value.substr(0, 9)) == "form-data";
          part.name = header_param(value, "name");
          part.filename = header_param(value, "filename");
        } else if (key == "content-type") {
          part.content_type = value;
        }
      }
      line = eol + 2;
    }
    const size_t content = head_end + 4;
    // The line break before a boundary belongs to the boundary, not to the content, so a file that
    // ends in its own line break keeps it. A part with no boundary after it was cut short.
    const size_t next = body.find("\r\n" + dash, content);
    if (next == std::string::npos || !form_data) return false;
    part.content = body.substr(content, next - content);
    // The map's key is copied from part.name before the part itself is moved into the value.
    // Several parts with one name are all kept, as the map is a multimap.
    files.emplace(part.name, std::move(part));
    pos = next + 2 + dash.size();
  }
}

}  // namespace

// One request on its way: what was read of it, its route and its answer.
struct HttpServer::Exchange {
  // Waiting: for body memory; Granted: got it, the head is offered once more;
  // Draining: refused, the body is read and dropped so that the answer can be read.
  enum class Phase { Head, Waiting, Granted, Body, Draining, Running, Answer, Refused, Done };
  std::string raw_uri;
  // Kept so that a worker, or a request giving budget back, can resume this connection from
  // another thread.
  MHD_Connection* conn = nullptr;
  Phase phase = Phase::Head;
  httplib::Request req;
  httplib::Response res;
  const Route* route = nullptr;
  // Set by a grant of body memory and given back in on_completed, so it stays held while the
  // handler runs and the answer is sent.
  size_t reserved = 0;  // body budget held
  int64_t answer_held = 0;  // answer budget held, until the answer goes to the library
  size_t wanted = 0;    // body budget asked for while waiting
  // Counts refused bytes actually read, which is what limits a chunked body that declares no
  // length.
  uint64_t drained = 0;
  uint64_t declared = 0;  // Content-Length, when given
  bool has_body = false;
  // Start of whatever is being timed now: the wait for body memory, the arrival of the body (set
  // again on a grant), or the wait for answer memory.
  Clock::time_point since;
  // Shared by the worker that fills it and the library that empties it; whichever lets go last
  // frees it.
  std::shared_ptr<Stream> stream;
};

// An answer written while it is made: the worker adds text, the event thread sends it
// as the client takes it, and pauses the connection while there is none.
struct HttpServer::Stream {
  HttpServer* server = nullptr;
  int64_t held = 0;  // answer budget, given back when the library lets the answer go
  std::mutex mu;
  std::condition_variable cv;
  std::string buf;
  // These flags are guarded by `mu`. `paused` is set together with the suspension of the
  // connection, and once `gone` is set `conn` must not be touched, as the library has finished
  // with the answer.
  bool done = false, failed = false, gone = false, paused = false;
  MHD_Connection* conn = nullptr;
  unsigned idle_timeout_s = 15;

  // Blocks the worker while the buffer is full, for at most the idle timeout per call. The limit
  // is tested before appending, so one write may carry the buffer past 256 KiB by its own size.
  // False means the client is gone or too slow.
  bool write(const char* data, size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(idle_timeout_s),
                     [&] { return gone || buf.size() < kStreamBuffer; }))
      return false;
    if (gone) return false;
    buf.append(data, n);
    wake();
    return true;
  }
  // Text still in the buffer is sent first, because read_stream looks at these flags once the
  // buffer is empty.
  void finish(bool ok) {
    std::lock_guard<std::mutex> lock(mu);
    (ok ? done : failed) = true;
    wake();
  }
  // With the lock held.
  void wake() {
    // Resumes just once per suspension: clearing `paused` keeps a second write from resuming a
    // connection that is already running.
    if (paused && !gone) {
      paused = false;
      MHD_resume_connection(conn);
    }
  }
};

// A whole answer handed to the library, with the answer budget it holds.
struct HeldText {
  HttpServer* server;
  std::string text;
  int64_t held;
};

// Static callbacks for the library, which knows the server as `cls` and the request's Exchange as
// `*con_cls`.
struct MhdGlue {
  // Runs before the headers are parsed; the pointer returned here is what the later callbacks find
  // in `*con_cls`. It keeps the URI as sent, with its query and escapes.
  static void* on_uri(void*, const char* uri, MHD_Connection* conn) {
    auto* ex = new HttpServer::Exchange;
    ex->raw_uri = uri ? uri : "";
    ex->conn = conn;
    return ex;
  }

  // The one place where an Exchange is deleted. It returns the body memory, and also any answer
  // memory that was not passed on to a response object.
  static void on_completed(void* cls, MHD_Connection*, void** con_cls,
                           enum MHD_RequestTerminationCode) {
    auto* self = static_cast<HttpServer*>(cls);
    auto* ex = static_cast<HttpServer::Exchange*>(*con_cls);
    if (!ex) return;
    *con_cls = nullptr;
    if (ex->reserved > 0) self->give_budget(ex->reserved);
    if (ex->answer_held > 0) self->give_answer_budget(ex->answer_held);
    delete ex;
  }

  // The library calls this once for the head, then with pieces of the body, then with size 0 at
  // the end. Setting *upload_size to 0 marks a piece as taken. The phase, not the arguments, tells
  // which call this is.
  static enum MHD_Result on_access(void* cls, MHD_Connection* conn, const char*,
                                   const char* method, const char* version,
                                   const char* upload, size_t* upload_size, void** con_cls) {
    auto* self = static_cast<HttpServer*>(cls);
    auto* ex = static_cast<HttpServer::Exchange*>(*con_cls);
    if (!ex) *con_cls = ex = static_cast<HttpServer::Exchange*>(on_uri(nullptr, "", conn));
    using Phase = HttpServer::Exchange::Phase;
    switch (ex->phase) {
      case Phase::Head:
        self->on_head(*ex, conn, method, version);
        break;
      case Phase::Granted:
        ex->phase = Phase::Body;
        // Size 0 here is the head offered again after the wait, not the end of the body. Taken as
        // the end, it would start the handler with an empty body.
        if (*upload_size == 0) break;
        [[fallthrough]];
      case Phase::Body:
        if (*upload_size > 0) {
          self->on_body(*ex, upload, *upload_size);
          *upload_size = 0;
        } else {
          self->start_handler(*ex, conn);
        }
        break;
      case Phase::Draining:
        if (*upload_size == 0) {
          ex->phase = Phase::Refused;
          break;
        }
        ex->drained += *upload_size;
        *upload_size = 0;
        // Past the limit the answer is sent although the body goes on, which ends the connection.
        if (ex->drained > kDrainLimit) ex->phase = Phase::Refused;
        break;
      case Phase::Waiting:
      case Phase::Running:
        break;
      case Phase::Answer:
      case Phase::Refused:
        *upload_size = 0;
        return self->queue_answer(*ex, conn) ? MHD_YES : MHD_NO;
      case Phase::Done:
        *upload_size = 0;  // what is left of a refused body
        break;
    }
    // Reached when a step above has just refused the request or finished draining it, so the
    // answer goes out in this same call.
    if (ex->phase == Phase::Refused) return self->queue_answer(*ex, conn) ? MHD_YES : MHD_NO;
    return MHD_YES;
  }

  // Called on the event thread whenever the client can take more. Whatever is buffered goes out
  // first, then the end or failure is reported, and only an empty, unfinished stream pauses the
  // connection.
  static ssize_t read_stream(void* cls, uint64_t, char* out, size_t max) {
    auto& s = **static_cast<std::shared_ptr<HttpServer::Stream>*>(cls);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.buf.empty()) {
      const size_t n = std::min(max, s.buf.size());
      std::memcpy(out, s.buf.data(), n);
      s.buf.erase(0, n);
      // Wakes a worker that waits in Stream::write for space.
      s.cv.notify_all();
      return static_cast<ssize_t>(n);
    }
    if (s.done) return MHD_CONTENT_READER_END_OF_STREAM;
    // An error ends the connection, so the client can tell a broken answer from a complete one.
    if (s.failed) return MHD_CONTENT_READER_END_WITH_ERROR;
    // Set under the same lock that wake() needs, so a write cannot slip in between the empty check
    // and the suspension and leave the connection asleep.
    s.paused = true;
    MHD_suspend_connection(s.conn);
    return 0;
  }

  // The library is done with the answer, sent or not. Setting `gone` makes a waiting worker give
  // up, and the budget is returned after the lock is released, since that may queue other
  // handlers.
  static void free_stream(void* cls) {
    auto* holder = static_cast<std::shared_ptr<HttpServer::Stream>*>(cls);
    int64_t held = 0;
    {
      std::lock_guard<std::mutex> lock((*holder)->mu);
      (*holder)->gone = true;
      (*holder)->cv.notify_all();
      held = std::exchange((*holder)->held, 0);
    }
    // Read before the holder is deleted, as it may be the last owner of the stream.
    HttpServer* server = (*holder)->server;
    delete holder;
    if (held > 0) server->give_answer_budget(held);
  }

  // Frees the text that the library was sending from, then returns its share of the answer budget,
  // which may start waiting requests.
  static void free_text(void* cls) {
    auto* answer = static_cast<HeldText*>(cls);
    HttpServer* server = answer->server;
    const int64_t held = answer->held;
    delete answer;
    if (held > 0) server->give_answer_budget(held);
  }
};

// A `max` below `core` is raised to `core`. No thread starts until there is a job.
WorkerPool::WorkerPool(size_t core, size_t max) : core_(core), max_(std::max(core, max)) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(fn));
  // Compares with the number of queued jobs because a worker that was notified still counts as
  // idle until it gets the lock. With one idle worker and one job already meant for it, a second
  // job makes 2 > 1 and starts a thread.
  if (jobs_.size() > idle_ && threads_ < max_) {
    ++threads_;
    // Detached threads cannot be joined; shutdown() waits for `threads_` to reach zero instead.
    std::thread([this] { work(); }).detach();
  } else {
    wake_.notify_one();
  }
}

// Holds the lock except while a job runs. Core workers whose wait times out simply wait again, and
// extra ones leave.
void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (jobs_.empty() && !stop_) {
      ++idle_;
      const bool woken =
          wake_.wait_for(lock, kWorkerLinger, [&] { return !jobs_.empty() || stop_; });
      --idle_;
      if (!woken && threads_ > core_) {
        --threads_;
        gone_.notify_all();
        return;
      }
    }
    // The loop above ends with no job only when stopping, so jobs already queued are run before
    // the workers leave.
    if (jobs_.empty()) break;  // stopping
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

// Blocks until the last worker has left, so it must not be called from a job. A second call, such
// as the destructor's after run(), finds no threads and returns at once.
void WorkerPool::shutdown() {
  std::unique_lock<std::mutex> lock(mu_);
  stop_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

HttpServer::HttpServer(ConnectionLimits limits)
    : limits_(limits),
      pool_(std::make_unique<WorkerPool>(limits.core_workers, limits.max_workers)),
      budget_free_(limits.body_budget),
      answer_free_(static_cast<int64_t>(limits.answer_budget)) {}

// Cleans up what run() did not: the socket is still owned here if the daemon never started, and
// the daemon if run() did not reach its end.
HttpServer::~HttpServer() {
  if (daemon_) MHD_stop_daemon(daemon_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HttpServer::add(const char* method, const std::string& pattern, Handler h, size_t max_body,
                     AnswerSize answer) {
  // Add routes before run(): event threads read this vector without a lock, and each Exchange
  // keeps a pointer into it that a growing vector would invalidate. A malformed pattern throws
  // here.
  routes_.push_back(Route{method, std::regex(pattern), std::move(h), max_body, answer});
}

void HttpServer::Get(const std::string& p, Handler h, AnswerSize answer) {
  add("GET", p, std::move(h), kMaxJsonBody, answer);
}
void HttpServer::Post(const std::string& p, Handler h, size_t m) { add("POST", p, std::move(h), m); }
void HttpServer::Put(const std::string& p, Handler h, size_t m) { add("PUT", p, std::move(h), m); }
void HttpServer::Patch(const std::string& p, Handler h, size_t m) { add("PATCH", p, std::move(h), m); }
void HttpServer::Delete(const std::string& p, Handler h, size_t m) { add("DELETE", p, std::move(h), m); }

// The first match in order of registration wins, so specific patterns must be added before general
// ones. HEAD uses the GET routes. `matches` points into `path`, which must stay unchanged and
// alive as long as the matches are used.
const HttpServer::Route* HttpServer::find_route(const std::string& method, const std::string& path,
                                                httplib::Match& matches) const {
  const std::string want = method == "HEAD" ? std::string("GET") : method;
  for (const auto& r : routes_)
    if (r.method == want && std::regex_match(path, matches, r.pattern)) return &r;
  return nullptr;
}

bool HttpServer::host_allowed(const std::string& host) const {
  if (hosts_.count(to_lower(host))) return true;
  if (!any_ip_host_) return false;
  const std::string suffix = ":" + std::to_string(port_);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return is_ip_literal(host.substr(0, host.size() - suffix.size()));
}

int HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("cannot resolve " + host);
  int fd = -1;
  // Tries the resolved addresses in turn and keeps the first that both binds and listens.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // Rebind at once after a restart (connections of the last run may linger in
    // TIME_WAIT), but never share the port with another running service.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port, so the real one is read back; the Host check depends on
  // it.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  listen_fd_ = fd;

  // Requests are taken only under the service's own names, so a page whose name was
  // pointed at this address cannot reach it.
  const std::string suffix = ":" + std::to_string(port_);
  for (const std::string& h : {to_lower(host), std::string("127.0.0.1"), std::string("localhost"),
                               std::string("[::1]")})
    hosts_.insert((h.find(':') != std::string::npos && h.front() != '[' ? "[" + h + "]" : h) + suffix);
  any_ip_host_ = host == "0.0.0.0" || host == "::" || host.empty();
  return port_;
}

void HttpServer::run() {
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr,
      reinterpret_cast<MHD_AccessHandlerCallback>(&MhdGlue::on_access), this,
      MHD_OPTION_LISTEN_SOCKET, listen_fd_,
      MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_timeout_s,
      MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory,
      MHD_OPTION_THREAD_POOL_SIZE, limits_.event_threads,
      MHD_OPTION_URI_LOG_CALLBACK, &MhdGlue::on_uri, this,
      MHD_OPTION_NOTIFY_COMPLETED, &MhdGlue::on_completed, this,
      MHD_OPTION_END);
  if (!daemon_) throw std::runtime_error("cannot start the HTTP server");
  listen_fd_ = -1;  // the library closes it when it stops
  std::unique_lock<std::mutex> lock(run_mu_);
  while (!stopping_) {
    run_cv_.wait_for(lock, std::chrono::milliseconds(250));
    lock.unlock();
    expire_waiters();
    lock.lock();
  }
  lock.unlock();
  // Every paused connection goes on before the library stops: the waiting ones are
  // refused, the running ones finish.
  {
    std::lock_guard<std::mutex> budget(budget_mu_);
    refuse_waiting(waiters_, Clock::time_point::max());
  }
  {
    std::lock_guard<std::mutex> answers(answer_mu_);
    refuse_waiting(answer_waiters_, Clock::time_point::max());
  }
  pool_->shutdown();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void HttpServer::stop() {
  std::lock_guard<std::mutex> lock(run_mu_);
  stopping_ = true;
  run_cv_.notify_all();
}

void HttpServer::refuse(Exchange& ex, int status) {
  ex.res.status = status;
  ex.res.body.clear();
  if (refusal_) refusal_(status, ex.res);
  if (status == 503) ex.res.set_header("Retry-After", "1");
  ex.phase = Exchange::Phase::Refused;
}

void HttpServer::refuse_head(Exchange& ex, int status) {
  refuse(ex, status);
  if (ex.has_body && ex.declared <= kDrainLimit) ex.phase = Exchange::Phase::Draining;
}

void HttpServer::on_head(Exchange& ex, MHD_Connection* conn, const char* method,
                         const char* version) {
  httplib::Request& req = ex.req;
  req.method = method;
  req.version = version;
  req.target = ex.raw_uri;
  const size_t q = ex.raw_uri.find('?');
  req.path = httplib::detail::decode_url(ex.raw_uri.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(ex.raw_uri.substr(q + 1), req.params);
  size_t head_bytes = req.method.size() + 1 + ex.raw_uri.size() + 1 + req.version.size() + 4;
  MHD_get_connection_values_n(
      conn, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
         size_t value_size) -> MHD_Result {
        auto* r = static_cast<httplib::Request*>(cls);
        r->headers.emplace(std::string(key, key_size), std::string(value ? value : "", value_size));
        return MHD_YES;
      },
      &req);
  for (const auto& [k, v] : req.headers) head_bytes += k.size() + 2 + v.size() + 2;
  if (auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      info && info->client_addr) {
    char ip[INET6_ADDRSTRLEN] = "";
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
      req.remote_port = ntohs(in->sin_port);
    } else if (sa->sa_family == AF_INET6) {
      auto* in = reinterpret_cast<const sockaddr_in6*>(sa);
      inet_ntop(AF_INET6, &in->sin6_addr, ip, sizeof ip);
      req.remote_port = ntohs(in->sin6_port);
    }
    req.remote_addr = ip;
  }
  req.local_port = port_;

  ex.declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
  ex.has_body = req.has_header("Transfer-Encoding") || ex.declared > 0;
  if (head_bytes > limits_.max_head_bytes || req.headers.size() > limits_.max_header_lines)
    return refuse_head(ex, 431);
  if (!host_allowed(req.get_header_value("Host"))) return refuse_head(ex, 421);
  // Bodies are taken as sent: a packed one could unpack to any size.
  const std::string encoding = to_lower(trim(req.get_header_value("Content-Encoding")));
  if (!encoding.empty() && encoding != "identity") return refuse_head(ex, 415);

  if (pre_routing_ && pre_routing_(req, ex.res) == PreRouting::Handled) {
    if (ex.res.status == -1) ex.res.status = 200;
    ex.phase = ex.has_body ? Exchange::Phase::Draining : Exchange::Phase::Refused;
    return;
  }
  ex.route = find_route(req.method, req.path, req.matches);
  if (!ex.route) return refuse_head(ex, 404);

  const bool chunked = req.has_header("Transfer-Encoding");
  uint64_t length = 0;
  if (req.has_header("Content-Length")) {
    const std::string text = trim(req.get_header_value("Content-Length"));
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
      return refuse_head(ex, 400);
    length = std::stoull(text);
  }
  if (length > ex.route->max_body) return refuse_head(ex, 413);
  const uint64_t expected = chunked ? ex.route->max_body : length;
  ex.since = Clock::now();
  ex.phase = Exchange::Phase::Body;
  if (expected >= kLargeBody) {
    ex.wanted = 4 * static_cast<size_t>(expected);
    take_budget(ex, conn);
  }
}

void HttpServer::on_body(Exchange& ex, const char* data, size_t size) {
  if (ex.req.body.size() + size > ex.route->max_body) {
    refuse(ex, 413);
    std::string().swap(ex.req.body);
    ex.phase = Exchange::Phase::Draining;
    return;
  }
  if (ex.reserved > 0 &&
      Clock::now() - ex.since > std::chrono::milliseconds(limits_.body_deadline_ms))
    return refuse(ex, 408);
  ex.req.body.append(data, size);
}

bool HttpServer::take_budget(Exchange& ex, MHD_Connection* conn) {
  std::lock_guard<std::mutex> lock(budget_mu_);
  if (waiters_.empty() && budget_free_ >= ex.wanted) {
    budget_free_ -= ex.wanted;
    ex.reserved = ex.wanted;
    return true;
  }
  // Not read until there is room: the body waits in the client's socket.
  ex.phase = Exchange::Phase::Waiting;
  waiters_.push_back(&ex);
  MHD_suspend_connection(conn);
  return false;
}

void HttpServer::give_budget(size_t bytes) {
  std::lock_guard<std::mutex> lock(budget_mu_);
  budget_free_ += bytes;
  while (!waiters_.empty() && budget_free_ >= waiters_.front()->wanted) {
    Exchange* ex = waiters_.front();
    waiters_.pop_front();
    budget_free_ -= ex->wanted;
    ex->reserved = ex->wanted;
    ex->since = Clock::now();
    ex->phase = Exchange::Phase::Granted;
    MHD_resume_connection(ex->conn);
  }
}

void HttpServer::refuse_waiting(std::deque<Exchange*>& waiting, std::chrono::steady_clock::time_point since) {
  while (!waiting.empty() && waiting.front()->since < since) {
    Exchange* ex = waiting.front();
    waiting.pop_front();
    refuse(*ex, 503);
    MHD_resume_connection(ex->conn);
  }
}

void HttpServer::expire_waiters() {
  {
    std::lock_guard<std::mutex> lock(budget_mu_);
    refuse_waiting(waiters_, Clock::now() - std::chrono::milliseconds(limits_.body_wait_ms));
  }
  std::lock_guard<std::mutex> lock(answer_mu_);
  refuse_waiting(answer_waiters_, Clock::now() - std::chrono::milliseconds(limits_.answer_wait_ms));
}

int64_t HttpServer::answer_reserve(const Exchange& ex) const {
  return static_cast<int64_t>(ex.route->answer == AnswerSize::Large ? limits_.large_answer_reserve
                                                                     : limits_.small_answer_reserve);
}

void HttpServer::run_when_room(Exchange& ex, MHD_Connection* conn) {
  {
    std::lock_guard<std::mutex> lock(answer_mu_);
    const int64_t reserve = answer_reserve(ex);
    if (!answer_waiters_.empty() || answer_free_ < reserve) {
      ex.since = Clock::now();
      answer_waiters_.push_back(&ex);
      return;
    }
    answer_free_ -= reserve;
    ex.answer_held = reserve;
  }
  enqueue_handler(ex, conn);
}

void HttpServer::give_answer_budget(int64_t bytes) {
  std::vector<Exchange*> ready;
  {
    std::lock_guard<std::mutex> lock(answer_mu_);
    answer_free_ += bytes;
    while (!answer_waiters_.empty() && answer_free_ >= answer_reserve(*answer_waiters_.front())) {
      Exchange* ex = answer_waiters_.front();
      answer_waiters_.pop_front();
      ex->answer_held = answer_reserve(*ex);
      answer_free_ -= ex->answer_held;
      ready.push_back(ex);
    }
  }
  for (Exchange* ex : ready) enqueue_handler(*ex, ex->conn);
}

void HttpServer::start_handler(Exchange& ex, MHD_Connection* conn) {
  ex.phase = Exchange::Phase::Running;
  MHD_suspend_connection(conn);
  run_when_room(ex, conn);
}

void HttpServer::enqueue_handler(Exchange& ex, MHD_Connection* conn) {
  pool_->enqueue([this, &ex, conn] {
    run_handler(ex);
    std::shared_ptr<Stream> stream;
    httplib::ContentProvider provider;
    if (ex.res.content_provider_) {
      stream = std::make_shared<Stream>();
      stream->conn = conn;
      stream->idle_timeout_s = limits_.idle_timeout_s;
      stream->server = this;
      provider = std::move(ex.res.content_provider_);
      ex.res.content_provider_ = nullptr;
      ex.stream = stream;
    }
    // From the reserve to what the answer holds until it is sent.
    const auto size = static_cast<int64_t>(stream ? kStreamBuffer : ex.res.body.capacity());
    give_answer_budget(ex.answer_held - size);
    ex.answer_held = size;
    ex.phase = Exchange::Phase::Answer;
    // From here on the exchange belongs to the event thread again.
    MHD_resume_connection(conn);
    if (!stream) return;
    httplib::DataSink sink;
    bool more = true;
    size_t offset = 0;
    sink.write = [&](const char* d, size_t n) {
      if (!stream->write(d, n)) return false;
      offset += n;
      return true;
    };
    sink.is_writable = [&] {
      std::lock_guard<std::mutex> lock(stream->mu);
      return !stream->gone;
    };
    sink.done = [&] { more = false; };
    bool ok = true;
    try {
      while (more && ok) ok = provider(offset, 0, sink);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quillet-service: stream failed: %s\n", e.what());
      ok = false;
    }
    stream->finish(ok);
  });
}

void HttpServer::run_handler(Exchange& ex) {
  httplib::Request& req = ex.req;
  try {
    if (req.is_multipart_form_data()) {
      if (!parse_multipart(req.get_header_value("Content-Type"), req.body, req.files))
        return refuse(ex, 400);
      std::string().swap(req.body);
    } else if (to_lower(req.get_header_value("Content-Type"))
                   .rfind("application/x-www-form-urlencoded", 0) == 0) {
      httplib::detail::parse_query_text(req.body, req.params);
    }
    ex.route->handler(req, ex.res);
    if (ex.res.status == -1) ex.res.status = 200;
    if (ex.res.status >= 400 && ex.res.body.empty() && !ex.res.content_provider_)
      refuse(ex, ex.res.status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-service: %s %s failed: %s\n", req.method.c_str(),
                 req.path.c_str(), e.what());
    refuse(ex, 500);
  } catch (...) {
    refuse(ex, 500);
  }
}

bool HttpServer::queue_answer(Exchange& ex, MHD_Connection* conn) {
  httplib::Response& res = ex.res;
  MHD_Response* out;
  if (ex.stream) {
    {
      std::lock_guard<std::mutex> lock(ex.stream->mu);
      ex.stream->held = std::exchange(ex.answer_held, 0);
    }
    out = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &MhdGlue::read_stream,
                                            new std::shared_ptr<Stream>(ex.stream),
                                            &MhdGlue::free_stream);
  } else {
    auto* answer = new HeldText{this, std::move(res.body), std::exchange(ex.answer_held, 0)};
    std::string& text = answer->text;
    out = MHD_create_response_from_buffer_with_free_callback_cls(
        text.size(), text.data(), &MhdGlue::free_text, answer);
    if (!out) {
      ex.answer_held = answer->held;
      answer->held = 0;
      delete answer;
    }
  }
  if (!out) return false;
  for (const auto& [k, v] : res.headers) {
    const std::string key = to_lower(k);
    if (key == "content-length" || key == "transfer-encoding" || key == "connection") continue;
    MHD_add_response_header(out, k.c_str(), v.c_str());
  }
  // An answer queued before the body was read ends the connection (the library
  // drops the rest of the body).
  const int status = res.status > 0 ? res.status : 200;
  const MHD_Result queued = MHD_queue_response(conn, static_cast<unsigned>(status), out);
  MHD_destroy_response(out);
  ex.phase = Exchange::Phase::Done;
  return queued == MHD_YES;
}

}  // namespace qs
