// The HTTP server: CORS, envelope for every failure, and all routes.
#pragma once

#include "app.hpp"
#include "http_server.hpp"

namespace qs {

class Server {
 public:
  explicit Server(App& app);

  // Binds the listen address; fills app.bound_port. Throws on failure.
  void bind();
  // Serves until stop().
  void run();
  void stop();

 private:
  void install_handlers();
  App& app_;
  HttpServer svr_;
};

}  // namespace qs
