// Envelope, errors, request context and route registration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "app.hpp"
#include "http_server.hpp"
#include "util.hpp"

namespace qs {

// A failure answered to the caller; `code` equals the HTTP status.
struct ApiError : std::exception {
  ApiError(int s, std::string m) : status(s), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int status;
  std::string message;
};

[[noreturn]] inline void fail(int status, std::string message) {
  throw ApiError(status, std::move(message));
}

// A list answer holds as many records as fit in this size (and at most its limit).
constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// Set on a page of a list when more records follow: the offset to ask for next.
constexpr const char* kNextOffsetHeader = "X-Next-Offset";
// Bodies nested deeper, or holding more values, are refused before they are parsed.
constexpr size_t kMaxJsonDepth = 64;
constexpr size_t kMaxJsonValues = 20000;
// Largest body any route takes (the avatar upload).
constexpr size_t kMaxUploadBody = 5 * 1024 * 1024 + 64 * 1024;

// Replaces a message that holds a word the page takes for a lost network.
std::string safe_message(const std::string& message);

void write_envelope(httplib::Response& res, int status, const std::string& message,
                    const json& data);
// Sets the body without copying it.
void set_body(httplib::Response& res, std::string&& body, const char* content_type);

struct AuthInfo {
  std::string user_id;
  std::string session_id;
  std::string role;  // "GUEST", "USER" or "ADMIN"
};

enum class Access { Public, User, Admin };

class Ctx {
 public:
  Ctx(App& a, const httplib::Request& rq, httplib::Response& rs) : app(a), req(rq), res(rs) {}

  App& app;
  const httplib::Request& req;
  httplib::Response& res;
  std::optional<AuthInfo> auth;
  // Set when the handler wrote the response itself (stream, page, file).
  bool raw = false;

  const AuthInfo& user() const { return *auth; }
  // For large answers written as text: start with data_prefix(), append the JSON
  // of the data, then hand the whole text to send_data_text().
  static std::string data_prefix();
  void send_data_text(std::string&& envelope_without_end);
  // The JSON object of the body; an empty body counts as {}.
  const json& body();
  // Path capture `index` as a lower-case UUID; 400 when it is not one.
  std::string path_id(int index, const char* what) const;
  std::optional<std::string> query(const char* name) const;
  int64_t query_int(const char* name, int64_t fallback, int64_t min, int64_t max) const;
  // Query value as an ISO instant, when given.
  std::optional<std::string> query_date(const char* name) const;

  int64_t now() const { return app.clock.now_ms(); }
  std::string now_iso() const { return format_iso(now()); }

 private:
  std::optional<json> body_;
};

using RouteFn = std::function<json(Ctx&)>;

class Router {
 public:
  Router(HttpServer& svr, App& app) : svr_(svr), app_(app) {}

  void get(const std::string& pattern, Access access, RouteFn fn,
           AnswerSize answer = AnswerSize::Small);
  void post(const std::string& pattern, Access access, RouteFn fn);
  // A POST whose body is a multipart form (any content type reaches the handler).
  void upload(const std::string& pattern, Access access, RouteFn fn, size_t max_body);
  void put(const std::string& pattern, Access access, RouteFn fn);
  void patch(const std::string& pattern, Access access, RouteFn fn);
  void del(const std::string& pattern, Access access, RouteFn fn);

 private:
  enum class Body { Json, Form };
  HttpServer::Handler wrap(Access access, RouteFn fn, Body kind);
  HttpServer& svr_;
  App& app_;
};

// True when the media type is application/json (parameters such as charset allowed).
bool is_json_content_type(const std::string& content_type);

// Checks the bearer token; fills ctx.auth or throws 401 (and 403 for Admin).
void authenticate(Ctx& ctx, Access access);

}  // namespace qs
