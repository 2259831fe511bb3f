#include "server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "admin.hpp"
#include "legal.hpp"
#include "ai.hpp"
#include "auth_routes.hpp"
#include "http.hpp"
#include "lists.hpp"
#include "notifications.hpp"
#include "pomodoros.hpp"
#include "task_extras.hpp"
#include "tasks.hpp"
#include "test_control.hpp"
#include "users.hpp"
#include "wechat.hpp"

namespace qs {

namespace {

std::string status_message(int status) {
  switch (status) {
    case 400: return "请求格式有误";
    case 404: return "接口不存在";
    case 405: return "不支持该请求方法";
    case 413: return "请求内容过大";
    case 414: return "请求地址过长";
    case 415: return "不支持的内容类型";
    case 431: return "请求头过大";
    default: return status >= 500 ? "服务器内部错误，请稍后重试" : "请求失败";
  }
}

}  // namespace

namespace {

ConnectionLimits connection_limits() {
  ConnectionLimits limits;
  limits.max_body_bytes = kMaxUploadBody;
  return limits;
}

}  // namespace

Server::Server(App& app) : app_(app), svr_(connection_limits()) {
  svr_.set_keep_alive_max_count(10000);
  svr_.set_keep_alive_timeout(5);
  svr_.set_read_timeout(30);
  svr_.set_write_timeout(30);
  svr_.set_tcp_nodelay(true);
  // Rebind at once after a restart (connections of the last run may linger
  // in TIME_WAIT), but never share the port with another running service.
  svr_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Bodies up to this size are read; each route then applies its own limit.
  svr_.set_payload_max_length(kMaxUploadBody);
  install_handlers();
}

void Server::install_handlers() {
  const std::vector<std::string> origins = app_.settings.cors_origins;
  svr_.set_pre_routing_handler([this, origins](const httplib::Request& req,
                                                httplib::Response& res) {
    // A body-less POST or DELETE may come without Content-Length; the library would
    // refuse it, so it is read as an empty body. The request object itself is not const.
    if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
         req.method == "DELETE") &&
        !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
      const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
    // A body too large for its route is refused before it is read.
    const uint64_t length = req.get_header_value<uint64_t>("Content-Length");
    if (length > kMaxUploadBody ||
        (length > kMaxJsonBody &&
         std::none_of(upload_routes_.begin(), upload_routes_.end(),
                      [&](const std::regex& re) { return std::regex_match(req.path, re); }))) {
      write_envelope(res, 413, status_message(413), nullptr);
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    const bool allowed =
        !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Max-Age", "600");
    }
    if (req.method == "OPTIONS") {
      if (allowed) write_envelope(res, 200, "success", nullptr);
      else write_envelope(res, 403, "不允许的来源", nullptr);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Unknown routes and the library's own refusals still answer with the envelope.
  svr_.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        write_envelope(res, res.status, status_message(res.status), nullptr);
        return httplib::Server::HandlerResponse::Handled;
      }));

  svr_.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "quillet-service: %s %s failed: %s\n", req.method.c_str(),
                 req.path.c_str(), what.c_str());
    write_envelope(res, 500, "服务器内部错误，请稍后重试", nullptr);
  });

  Router r(svr_, app_);
  register_auth_routes(r);
  register_wechat_routes(r, svr_, app_);
  register_user_routes(r, svr_, app_);
  register_task_routes(r);
  register_task_extra_routes(r);
  register_list_routes(r);
  register_pomodoro_routes(r);
  register_notification_routes(r);
  register_ai_routes(r);
  register_admin_routes(r);
  register_legal_routes(r);
  if (app_.settings.test_control) register_test_control_routes(r);
  for (const auto& p : r.upload_patterns()) upload_routes_.emplace_back(p);
}

void Server::bind() {
  const std::string& host = app_.settings.host;
  if (app_.settings.port == 0) {
    const int port = svr_.bind_to_any_port(host);
    if (port <= 0) throw std::runtime_error("cannot listen on " + host + " (any port)");
    app_.bound_port = port;
  } else {
    if (!svr_.bind_to_port(host, app_.settings.port))
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(app_.settings.port));
    app_.bound_port = app_.settings.port;
  }
  svr_.widen_backlog();
}

void Server::run() { svr_.listen_after_bind(); }

void Server::stop() { svr_.stop(); }

}  // namespace qs
