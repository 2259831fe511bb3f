/*
 * Runs the service binary as a child process and talks to it over HTTP on behalf of the tests.
 * ServiceProcess forks the program, learns its port from the line it prints, and must have started
 * before a client can be built from that port. Api sends JSON requests over a kept connection and
 * turns each result into a Resp, while RawConnection writes plain bytes to a socket for requests
 * an HTTP client would not produce. The free functions at the end build on Api to sign in, move
 * the clock and create tasks, and record a test failure when the status is not 200.
 */
#include "service_harness.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef QUILLET_SERVICE_BINARY
#error "QUILLET_SERVICE_BINARY must name the program under test"
#endif

namespace svc {

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

ServiceProcess::ServiceProcess(Options options) : options_(std::move(options)) {
  // A refused upload may close the connection while the client still writes.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a given folder a temporary one is made, and own_dir_ marks it for removal; a folder
  // passed in by the caller is left alone. mkdtemp writes the final name into tmpl itself.
  if (options_.data_dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-svc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    options_.data_dir = tmpl;
    own_dir_ = true;
  }
  start();
}

ServiceProcess::~ServiceProcess() {
  // The process has to end before its folder is removed. The error code keeps remove_all from
  // throwing inside a destructor.
  stop();
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(options_.data_dir, ec);
  }
}

// Does nothing while a process is held. After stop() it can be called again and reuses options_,
// so the new process gets the same data folder.
void ServiceProcess::start() {
  if (pid_ > 0) return;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Port 0 lets the system pick a free port, so services running side by side do not collide.
  std::vector<std::string> args{QUILLET_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--data-dir",
                                options_.data_dir};
  if (options_.test_control) args.push_back("--test-control");
  for (const auto& a : options_.args) args.push_back(a);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // The child gets a fixed time zone and none of these settings from the shell that runs the
    // tests.
    setenv("TZ", "UTC", 1);
    unsetenv("QUILLET_SERVICE_LISTEN");
    unsetenv("QUILLET_SERVICE_DATA");
    unsetenv("QUILLET_SERVICE_SMTP_URL");
    unsetenv("QUILLET_SERVICE_ADMIN_EMAILS");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the closed pipe then ends the parent's wait.
    _exit(127);
  }
  // The parent's write end must be closed, or read() would never report end of file when the child
  // dies early.
  close(fds[1]);
  // Set before the wait, so that stop() can end the child if the start line does not come.
  pid_ = pid;

  // The one start line names the address.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The line may arrive in pieces, so reading goes on until a newline, the deadline, an error or
  // the end of the output.
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const std::string marker = "listening on http://127.0.0.1:";
  const size_t at = out.find(marker);
  if (at == std::string::npos) {
    stop();
    throw std::runtime_error("quillet-service did not start: " + out);
  }
  port_ = std::atoi(out.c_str() + at + marker.size());
}

void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // The service ends within a few seconds of SIGTERM; one that does not is a fault,
  // reported rather than waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With WNOHANG, waitpid returns 0 while the child runs; its pid, once reaped, or an error ends
  // the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "quillet-service did not end within 10 s of SIGTERM";
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block without a deadline.
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(20 * 1000);
  }
  // Makes a second stop() do nothing and allows start() to run again.
  pid_ = -1;
}

bool ServiceProcess::alive() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

// VmHWM is the kernel's record of the highest resident memory, so a short peak between two calls
// still counts. The process must still be running; -1 means the line was not found.
long ServiceProcess::peak_memory_kib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

Api::Api(int port) : cli_("127.0.0.1", port) {
  cli_.set_read_timeout(30, 0);
  cli_.set_keep_alive(true);
  cli_.set_tcp_nodelay(true);
}

httplib::Headers Api::headers(const std::string& token) {
  httplib::Headers h{{"Content-Type", "application/json"}};
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}

Resp Api::wrap(const httplib::Result& r) {
  Resp out;
  // A request without an answer is recorded as a test failure, and the caller gets a default Resp
  // instead of an exception.
  if (!r) {
    ADD_FAILURE() << "no HTTP answer: " << httplib::to_string(r.error());
    return out;
  }
  out.status = r->status;
  out.raw = r->body;
  out.content_type = r->get_header_value("Content-Type");
  out.headers = r->headers;
  // Parsing without exceptions marks a body that is not JSON as discarded; it becomes null here,
  // while raw keeps the text.
  out.body = json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

httplib::Client& Api::ready() {
  const auto now = std::chrono::steady_clock::now();
  // A connection unused for kKeptIdle or longer is closed first, so the next request opens a new
  // one instead of using one the server may have dropped.
  if (now - last_use_ >= kKeptIdle) cli_.stop();
  last_use_ = now;
  return cli_;
}

httplib::Client& Api::client() { return ready(); }

Resp Api::done(const httplib::Result& r) {
  // Idle time counts from the end of the answer, so a slow request is not taken for a pause.
  last_use_ = std::chrono::steady_clock::now();
  return wrap(r);
}

Resp Api::get(const std::string& path, const std::string& token) {
  return done(ready().Get(path, headers(token)));
}

Resp Api::post(const std::string& path, const json& body, const std::string& token) {
  return done(ready().Post(path, headers(token), body.dump(), "application/json"));
}

// Sends the text as given, without dump(), so a body can also be malformed JSON.
Resp Api::post_raw(const std::string& path, const std::string& body, const std::string& token) {
  return done(ready().Post(path, headers(token), body, "application/json"));
}

Resp Api::post_empty(const std::string& path, const std::string& token) {
  return done(ready().Post(path, headers(token), "", "application/json"));
}

Resp Api::patch(const std::string& path, const json& body, const std::string& token) {
  return done(ready().Patch(path, headers(token), body.dump(), "application/json"));
}

Resp Api::put(const std::string& path, const json& body, const std::string& token) {
  return done(ready().Put(path, headers(token), body.dump(), "application/json"));
}

Resp Api::del(const std::string& path, const std::string& token) {
  return done(ready().Delete(path, headers(token)));
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // With fd_ at -1, send_all returns false and read_answer returns an empty string.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send_all(const std::string& data) {
  size_t off = 0;
  while (fd_ >= 0 && off < data.size()) {
    // send may accept only part of the data, so off moves on by n. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a signal.
    const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Returns one whole answer, head and body, and leaves further bytes in pending_ for the next call.
// A timeout, a closed connection or an error gives an empty string.
std::string RawConnection::read_answer(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string& buf = pending_;
  for (;;) {
    const size_t head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::string head = buf.substr(0, head_end);
      // Header names are case-insensitive, so the head is lowered before the search; the answer
      // itself is cut from the unchanged buffer.
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t length = 0;
      if (size_t at = head.find("content-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      // With the head ending at 40 and a length of 10, 54 bytes are needed, the blank line's 4
      // included. Without a Content-Length the answer ends after the head.
      if (buf.size() >= head_end + 4 + length) {
        std::string answer = buf.substr(0, head_end + 4 + length);
        buf.erase(0, answer.size());
        return answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (fd_ < 0 || left <= 0) return "";
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    buf.append(chunk, static_cast<size_t>(n));
  }
}

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

int status_of(const std::string& answer) {
  // In "HTTP/1.1 200" the status starts at index 9 and ends at 12 characters; anything shorter
  // gives 0.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

Account guest(Api& api, const std::string& device) {
  Resp r = api.post("/api/v1/auth/guest", {{"deviceId", device}});
  EXPECT_EQ(r.status, 200) << r.raw;
  Account a;
  a.access = r.data()["accessToken"];
  a.refresh = r.data()["refreshToken"];
  a.user = r.data()["user"];
  a.user_id = a.user["id"];
  return a;
}

std::string latest_code(Api& api, const std::string& email) {
  // The address is encoded because a plus sign in a query could be read as a space.
  Resp r = api.get("/test/outbox/latest?email=" + httplib::detail::encode_query_param(email));
  EXPECT_EQ(r.status, 200) << r.raw;
  if (r.status != 200) return "";
  return r.data()["code"];
}

Account email_login(Api& api, const std::string& email, const std::string& device) {
  // The code must be requested first, since latest_code reads it from the outbox while the login
  // body is built.
  Resp sent = api.post("/api/v1/auth/email/send-code", {{"email", email}});
  EXPECT_EQ(sent.status, 200) << sent.raw;
  Resp r = api.post("/api/v1/auth/email/login",
                    {{"email", email}, {"code", latest_code(api, email)}, {"deviceId", device}});
  EXPECT_EQ(r.status, 200) << r.raw;
  Account a;
  // A failed login gives an empty Account, as there are no tokens to read.
  if (r.status != 200) return a;
  a.access = r.data()["accessToken"];
  a.refresh = r.data()["refreshToken"];
  a.user = r.data()["user"];
  a.user_id = a.user["id"];
  return a;
}

json advance_clock(Api& api, int64_t seconds) {
  Resp r = api.post("/test/clock", {{"advanceSeconds", seconds}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body.is_object() ? r.data() : json();
}

json new_task(Api& api, const Account& who, json fields) {
  Resp r = api.post("/api/v1/tasks", fields, who.access);
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body.is_object() ? r.data() : json();
}

std::string unknown_uuid() { return "0f0e0d0c-0b0a-4908-8706-050403020100"; }

bool has_network_word(const std::string& message) {
  std::string lower = message;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // These are matched as parts of the lowered message, so new entries must be lower case;
  // "Connection refused" matches through "connection".
  for (const char* w : {"network error", "failed to fetch", "connection", "offline", "dns",
                        "unreachable", "timed out", "timeout", "error sending request"})
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace svc
