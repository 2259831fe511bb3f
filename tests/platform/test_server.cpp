/*
 * Serves HTTP requests on a loopback socket for tests. start() binds the socket and launches an
 * acceptor thread, which hands each accepted socket to a new thread running serve(). That thread
 * reads one request, looks up a handler by path and lets it write through a Connection, then
 * closes the socket. Connection threads read the routes without a lock, so routes are to be
 * registered before requests arrive. stop() joins the acceptor first, so no connection thread can
 * be added while it waits for the rest.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testsupport {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // std::tolower takes only unsigned char values or EOF, so a byte above 0x7F must not reach it as
  // a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string head_text(int status, const std::string& reason, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text;
}

}  // namespace

std::string TestServer::Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return "";
}

bool TestServer::Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test binary.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TestServer::Connection::respond(int status, const std::string& reason,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view body) {
  std::string head = head_text(status, reason, headers);
  // HTTP gives these statuses no body, so both the length and any body the handler passed are left
  // out.
  bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!bodiless) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return write(head) && (bodiless || write(body));
}

bool TestServer::Connection::begin_chunked(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  return write(head_text(status, "OK", headers) + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

bool TestServer::Connection::chunk(std::string_view data) {
  char size[32];
  // The size line is hexadecimal: 255 bytes give "ff". Empty data would produce "0", the same
  // bytes as end_chunks(), and so end the answer.
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return write(size) && write(data) && write("\r\n");
}

bool TestServer::Connection::end_chunks() { return write("0\r\n\r\n"); }

int TestServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    return 0;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout makes the loop look at stopping_ again even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
  return port_;
}

void TestServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop().
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TestServer::serve(int fd) {
  std::string data;
  char buf[65536];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  Request request;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The path lies between the first and last space: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  request.method = line.substr(0, sp1);
  request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      request.headers.emplace_back(h.substr(0, colon), h.substr(v));
    }
    pos = end + 2;
  }
  // The reads for the head may already have brought in some of the body; the loop below fetches
  // only what is still lacking.
  request.body = data.substr(head_end + 4);
  size_t length = request.header("Content-Length").empty() ? 0 : std::stoul(request.header("Content-Length"));
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.body.append(buf, static_cast<size_t>(n));
  }
  ++hits_;
  // The query is cut for the lookup only; the handler still sees it in request.path.
  std::string path = request.path.substr(0, request.path.find('?'));
  auto it = routes_.find(path);
  if (it == routes_.end()) it = routes_.find("*");
  Connection connection(fd);
  if (it == routes_.end()) {
    connection.respond(404, "Not Found", {}, "no route");
  } else {
    it->second(request, connection);
  }
  ::shutdown(fd, SHUT_WR);
  // Drain until the client closes, so that it sees the whole answer.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace testsupport
