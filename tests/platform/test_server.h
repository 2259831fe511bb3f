// A tiny HTTP/1.1 server on a loopback port for the HTTP client's tests:
// one thread per connection, one request per connection, handlers write
// the raw answer so that they control when each byte goes out.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class TestServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of a header, by case-insensitive name, or "".
    std::string header(std::string_view name) const;
  };

  class Connection {
   public:
    explicit Connection(int fd) : fd_(fd) {}
    // Raw bytes; false once the peer is gone.
    bool write(std::string_view bytes);
    // A whole answer with Content-Length.
    bool respond(int status, const std::string& reason, const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body);
    // A chunked answer: its head, then chunks, then the end.
    bool begin_chunked(int status, const std::vector<std::pair<std::string, std::string>>& headers);
    bool chunk(std::string_view data);
    bool end_chunks();

   private:
    int fd_;
  };

  using Handler = std::function<void(const Request&, Connection&)>;

  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() { stop(); }

  // Routes by exact path (query stripped); "*" catches the rest.
  void route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
  // Listens on 127.0.0.1 at a free port; returns the port.
  int start();
  void stop();
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  void serve(int fd);

  std::map<std::string, Handler> routes_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace testsupport
