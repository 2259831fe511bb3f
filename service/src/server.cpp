/*
 * Wires up the HTTP server: construction installs the cross-origin check, the writer for refusals
 * and the routes, after which the caller binds, runs and finally stops it. A request first meets
 * the pre-routing handler, which answers OPTIONS itself and lets other methods go on to the
 * routes.
 */
#include "server.hpp"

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

// Codes without their own text fall back by class: 502 gets the server error message, 409 the
// general request failure.
std::string status_message(int status) {
  switch (status) {
    case 400: return "请求格式有误";
    case 404: return "接口不存在";
    case 405: return "不支持该请求方法";
    case 408: return "请求超时";
    case 413: return "请求内容过大";
    case 415: return "不支持的内容类型";
    case 421: return "不接受该主机名";
    case 431: return "请求头过大";
    case 503: return "服务繁忙，请稍后再试";
    default: return status >= 500 ? "服务器内部错误，请稍后重试" : "请求失败";
  }
}

}  // namespace

Server::Server(App& app) : app_(app), svr_(ConnectionLimits{}) { install_handlers(); }

void Server::install_handlers() {
  // Captured by value below, because the handler outlives this function.
  const std::vector<std::string> origins = app_.settings.cors_origins;
  svr_.set_pre_routing_handler([origins](const httplib::Request& req,
                                                httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    const bool allowed =
        !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
      // The answer names the caller's own origin, so Vary tells caches not to reuse it for a
      // different one.
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Max-Age", "600");
      res.set_header("Access-Control-Expose-Headers", kNextOffsetHeader);
    }
    // Every OPTIONS request stops here, from a listed origin or not. Other methods from an
    // unlisted origin still go on; their answers just lack the headers a browser needs to let the
    // page read them.
    if (req.method == "OPTIONS") {
      if (allowed) write_envelope(res, 200, "success", nullptr);
      else write_envelope(res, 403, "不允许的来源", nullptr);
      return HttpServer::PreRouting::Handled;
    }
    return HttpServer::PreRouting::Unhandled;
  });

  // Requests the server refuses by itself still answer with the envelope.
  svr_.set_refusal_writer([](int status, httplib::Response& res) {
    write_envelope(res, status, status_message(status), nullptr);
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
}

// Records the port that bind returns, not the configured one.
void Server::bind() { app_.bound_port = svr_.bind(app_.settings.host, app_.settings.port); }

void Server::run() { svr_.run(); }

void Server::stop() { svr_.stop(); }

}  // namespace qs
