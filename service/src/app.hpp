// The state every request handler shares.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clock.hpp"
#include "config.hpp"
#include "db.hpp"

namespace qs {

// A scripted answer for the next AI request (test control).
struct AiScript {
  std::string kind;     // "error", "non_json", "no_json", "unsuccessful", "unauthorized", "data", "slow"
  int status = 0;       // HTTP status for "error" and "non_json"
  std::string message;  // message of "error" and "unsuccessful"
  std::string text;     // prose of "no_json"
  std::string data;     // JSON text answered as the result's `data` ("data")
  int delay_ms = 0;     // pause between the stream's pieces ("slow")
  std::string route;    // only the next request of this AI route, when set
  std::string user_id;  // only this user's next request, when set
};

class App {
 public:
  explicit App(Settings settings);

  Settings settings;
  Clock clock;
  std::unique_ptr<Db> db;
  // 32-byte key for secrets kept at rest, from the data folder.
  std::string secret_key;
  // Port actually bound (differs from settings.port when that is 0).
  int bound_port = 0;

  // http://host:port of this service.
  std::string base_url() const;
  std::string outbox_path() const;
  std::string uploads_dir() const;

  // Test control: scripted AI answers.
  void push_ai_script(AiScript script);
  // The next script for this user and AI route ("chat", "parse", "stream", ...).
  std::optional<AiScript> take_ai_script(const std::string& user_id, const std::string& route);

  // Asks the reminder worker to look at due reminders now.
  void wake_worker();
  // The worker waits here between rounds; returns false when stopping.
  bool wait_worker(int64_t max_ms);
  void stop_worker();

 private:
  std::mutex ai_mu_;
  std::deque<AiScript> ai_scripts_;

  std::mutex worker_mu_;
  std::condition_variable worker_cv_;
  bool worker_wake_ = false;
  bool worker_stop_ = false;
};

}  // namespace qs
