// Runs the real quillet-service on a free loopback port with a fresh data folder,
// and talks to it the way the page does.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace svc {

using json = nlohmann::ordered_json;

class ServiceProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // extra flags
    bool test_control = true;
    std::string data_dir;  // empty: a new temporary folder, removed at the end
  };

  ServiceProcess();
  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void start();
  // SIGTERM and wait; the data folder stays.
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  int pid() const { return pid_; }
  // True while the process runs (it has not exited or crashed).
  bool alive() const;
  // Peak resident memory of the process so far, in KiB (VmHWM).
  long peak_memory_kib() const;
  const std::string& data_dir() const { return options_.data_dir; }

 private:
  Options options_;
  bool own_dir_ = false;
  int pid_ = -1;
  int port_ = 0;
};

struct Resp {
  int status = 0;
  json body;  // parsed body; null when not JSON
  std::string raw;
  std::string content_type;
  httplib::Headers headers;

  const json& data() const { return body.at("data"); }
};

class Api {
 public:
  explicit Api(int port);

  Resp get(const std::string& path, const std::string& token = "");
  Resp post(const std::string& path, const json& body, const std::string& token = "");
  Resp post_raw(const std::string& path, const std::string& body, const std::string& token = "");
  Resp post_empty(const std::string& path, const std::string& token = "");
  Resp patch(const std::string& path, const json& body, const std::string& token = "");
  Resp put(const std::string& path, const json& body, const std::string& token = "");
  Resp del(const std::string& path, const std::string& token = "");

  // The client for a request made by hand.
  httplib::Client& client();
  static Resp wrap(const httplib::Result& r);
  static httplib::Headers headers(const std::string& token);

 private:
  httplib::Client cli_;
  // The service ends a connection idle for 15 s; one kept longer than this is
  // dropped before the next request, which would otherwise race the service's close.
  static constexpr std::chrono::seconds kKeptIdle{10};
  std::chrono::steady_clock::time_point last_use_ = std::chrono::steady_clock::now();
  httplib::Client& ready();
  Resp done(const httplib::Result& r);
};

// A plain TCP connection to the service, for requests an HTTP client would not send.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the service no longer takes data.
  bool send_all(const std::string& data);
  // One answer (head and Content-Length body); empty when none came in time.
  std::string read_answer(int timeout_ms = 10000);

 private:
  int fd_ = -1;
  std::string pending_;
};

// The Host line of a request to the service, its end included.
std::string host_line(int port);
// The status code of a raw answer, 0 when there is none.
int status_of(const std::string& answer);
// The body of a raw answer.
std::string body_of(const std::string& answer);

struct Account {
  std::string access;
  std::string refresh;
  std::string user_id;
  json user;
};

Account guest(Api& api, const std::string& device = "device-test");
// Newest code in the outbox for the address (test control).
std::string latest_code(Api& api, const std::string& email);
// Requests a code and signs in with it.
Account email_login(Api& api, const std::string& email, const std::string& device = "device-test");

// Moves the service clock (test control); reminders due by then fire.
json advance_clock(Api& api, int64_t seconds);

json new_task(Api& api, const Account& who, json fields);

// Minimal UUID that no record has.
std::string unknown_uuid();

// True when the message holds a word the page reads as a lost network.
bool has_network_word(const std::string& message);

}  // namespace svc
