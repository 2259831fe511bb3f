/*
 * Turns route functions into HTTP handlers that answer in one JSON envelope of code, message and
 * data. Router registers a function through wrap(), which builds a Ctx per request, checks content
 * type and access, runs the function and wraps its result. Ctx reads body, path and query values
 * on demand and rejects bad ones with fail(); wrap() catches that and writes the error envelope.
 */
#include "http.hpp"

#include <cstdio>
#include <string_view>

namespace qs {

std::string safe_message(const std::string& message) {
  static const char* const kNetworkWords[] = {
      "network error", "failed to fetch", "connection", "offline", "dns",
      "unreachable",   "timed out",       "timeout",    "error sending request"};
  // Matching is by substring in lower case, so "Connection lost" is replaced, and so is a message
  // where "dns" is part of a longer word.
  const std::string lower = to_lower(message);
  for (const char* w : kNetworkWords)
    if (lower.find(w) != std::string::npos) return "请求参数有误";
  return message.empty() ? std::string("请求失败") : message;
}

void write_envelope(httplib::Response& res, int status, const std::string& message,
                    const json& data) {
  json env;
  env["code"] = status;
  env["message"] = status == 200 ? message : safe_message(message);
  env["data"] = data;
  res.status = status;
  set_body(res, dump(env), "application/json; charset=utf-8");
}

void set_body(httplib::Response& res, std::string&& body, const char* content_type) {
  res.body = std::move(body);
  // httplib keeps headers in a multimap and set_header adds to it, so an earlier Content-Type
  // would otherwise remain beside the new one.
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", content_type);
}

std::string Ctx::data_prefix() { return "{\"code\":200,\"message\":\"success\",\"data\":"; }

// Closes the object that data_prefix() opened: the prefix, "[]" and this brace make a full
// envelope. `raw` then stops wrap() from writing its own over it.
void Ctx::send_data_text(std::string&& text) {
  text.push_back('}');
  res.status = 200;
  set_body(res, std::move(text), "application/json; charset=utf-8");
  raw = true;
}

// Parsed on first use and kept, so later calls return the same object. body_ is set only once the
// checks have passed.
const json& Ctx::body() {
  if (!body_) {
    if (trim(req.body).empty()) {
      body_ = json::object();
    } else {
      // Deep nesting would make every later walk over the value recurse without end.
      const JsonShape shape = json_shape(req.body);
      if (shape.depth > kMaxJsonDepth) fail(400, "请求体嵌套层级过深");
      if (shape.values > kMaxJsonValues) fail(400, "请求体包含的数据过多");
      json parsed = json::parse(req.body, nullptr, false);
      if (parsed.is_discarded()) fail(400, "请求体不是有效的 JSON");
      if (!parsed.is_object()) fail(400, "请求体必须是 JSON 对象");
      body_ = std::move(parsed);
    }
  }
  return *body_;
}

std::string Ctx::path_id(int index, const char* what) const {
  // Capture 0 is the whole match, so the first group in the pattern has index 1.
  const std::string raw = req.matches[static_cast<size_t>(index)].str();
  if (!is_uuid(raw)) fail(400, std::string("无效的") + what + " ID");
  return to_lower(raw);
}

std::optional<std::string> Ctx::query(const char* name) const {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

// An absent or empty value gives the fallback, which is not checked against min and max.
int64_t Ctx::query_int(const char* name, int64_t fallback, int64_t min, int64_t max) const {
  auto v = query(name);
  if (!v || v->empty()) return fallback;
  const std::string& t = *v;
  // The limit of 12 characters keeps std::stoll within range. "-5" passes; a lone "-" or "+5" does
  // not.
  bool digits = !t.empty() && t.size() <= 12;
  for (size_t i = 0; i < t.size() && digits; ++i)
    digits = (t[i] >= '0' && t[i] <= '9') || (i == 0 && t[i] == '-' && t.size() > 1);
  if (!digits) fail(400, std::string("查询参数 ") + name + " 必须是整数");
  const int64_t n = std::stoll(t);
  if (n < min || n > max)
    fail(400, std::string("查询参数 ") + name + " 必须在 " + std::to_string(min) + " 到 " +
                  std::to_string(max) + " 之间");
  return n;
}

std::optional<std::string> Ctx::query_date(const char* name) const {
  auto v = query(name);
  if (!v || v->empty()) return std::nullopt;
  auto ms = parse_iso(*v);
  if (!ms) fail(400, std::string("查询参数 ") + name + " 不是有效的日期时间");
  // Written back from milliseconds, so different spellings of one instant yield the same text.
  return format_iso(*ms);
}

// "Application/JSON; charset=utf-8" is cut at the semicolon, trimmed and lowered to
// "application/json".
bool is_json_content_type(const std::string& content_type) {
  const std::string media = to_lower(trim(content_type.substr(0, content_type.find(';'))));
  return media == "application/json";
}

HttpServer::Handler Router::wrap(Access access, RouteFn fn, Body kind) {
  // The router is short-lived; handlers keep only the application.
  return [&app = app_, access, fn = std::move(fn), kind](const httplib::Request& req,
                                                         httplib::Response& res) {
    Ctx ctx(app, req, res);
    try {
      // A form or text body (which any web page can send) never reaches a JSON route.
      if (kind == Body::Json && (!req.body.empty() || req.is_multipart_form_data()) &&
          !is_json_content_type(req.get_header_value("Content-Type")))
        fail(415, "请求体必须是 JSON（Content-Type: application/json）");
      // Runs before fn, so a handler on a User or Admin route can call ctx.user(), which
      // dereferences auth without a check.
      if (access != Access::Public) authenticate(ctx, access);
      json data = fn(ctx);
      if (!ctx.raw) write_envelope(res, 200, "success", data);
    } catch (const ApiError& e) {
      // ApiError derives from std::exception, so its handler has to come first for the status to
      // reach the caller.
      write_envelope(res, e.status, e.message, nullptr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quillet-service: %s %s failed: %s\n", req.method.c_str(),
                   req.path.c_str(), e.what());
      // The exception text goes to the log alone; the caller gets a fixed message.
      write_envelope(res, 500, "服务器内部错误，请稍后重试", nullptr);
    }
  };
}

void Router::get(const std::string& p, Access a, RouteFn fn, AnswerSize answer) {
  svr_.Get(p, wrap(a, std::move(fn), Body::Json), answer);
}
void Router::post(const std::string& p, Access a, RouteFn fn) {
  svr_.Post(p, wrap(a, std::move(fn), Body::Json));
}
void Router::upload(const std::string& p, Access a, RouteFn fn, size_t max_body) {
  // Registered as a POST like the others, but Body::Form skips the JSON content type check, and
  // the route brings its own body limit.
  svr_.Post(p, wrap(a, std::move(fn), Body::Form), max_body);
}
void Router::put(const std::string& p, Access a, RouteFn fn) {
  svr_.Put(p, wrap(a, std::move(fn), Body::Json));
}
void Router::patch(const std::string& p, Access a, RouteFn fn) {
  svr_.Patch(p, wrap(a, std::move(fn), Body::Json));
}
void Router::del(const std::string& p, Access a, RouteFn fn) {
  svr_.Delete(p, wrap(a, std::move(fn), Body::Json));
}

}  // namespace qs
