// Test doubles for the framework services: a minimal App, an invocation
// that records its answer, and a scope policy for one origin.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

using platform::Json;

// Allows URLs of one origin ("http://127.0.0.1:1234"), any path.
class OriginPolicy : public platform::AccessPolicy {
 public:
  explicit OriginPolicy(std::string origin) : origin_(std::move(origin)) {}
  bool allows(const std::string&, const std::string&, bool) const override { return true; }
  bool url_in_scope(const std::string& url) const override {
    if (url.compare(0, origin_.size(), origin_) != 0) return false;
    return url.size() == origin_.size() || url[origin_.size()] == '/' || url[origin_.size()] == '?';
  }

 private:
  std::string origin_;
};

class TestApp : public platform::App {
 public:
  TestApp() {
    context_.product_name = "Quillet";
    context_.version = "0.2.0";
    context_.identifier = "com.quillet.test";
    context_.plugin_config = Json{{"deep-link", {{"desktop", {{"schemes", {"com.quillet.app"}}}}}}};
  }
  const platform::Context& context() const override { return context_; }
  platform::Context& mutable_context() { return context_; }
  void set_launch_args(std::vector<std::string> args) { args_ = std::move(args); }

  platform::WindowPtr get_window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  platform::Status emit(const std::string&, const Json&) override { return platform::Ok(); }
  platform::Status emit_to(const std::string&, const std::string&, const Json&) override { return platform::Ok(); }
  std::optional<platform::Monitor> primary_monitor() override { return std::nullopt; }
  platform::Result<std::filesystem::path> data_dir() override { return std::filesystem::temp_directory_path(); }
  void spawn(std::function<void()> task) override { task(); }
  void later(int, std::function<void()> task) override { task(); }
  platform::Status relabel_window(const std::string&, const std::string&) override {
    return platform::Error{"no windows"};
  }
  platform::Result<platform::WindowPtr> build_window(const platform::WindowConfig&) override {
    return platform::Error{"no windows in tests"};
  }
  platform::Status create_tray(platform::TrayConfig) override { return platform::Error{"no tray in tests"}; }
  platform::Result<std::shared_ptr<platform::ShortcutService>> add_shortcut_service(platform::ShortcutHandler) override {
    return platform::Error{"no shortcuts in tests"};
  }
  void notify(const std::string&, const std::string&, std::function<void(platform::Status)> done) override {
    done(platform::Ok());
  }
  std::vector<std::string> launch_args() const override { return args_; }
  void exit(int) override {}

 private:
  platform::Context context_;
  std::vector<std::string> args_;
};

// Records its one answer; wait() blocks until it came (or gives up after a
// long guard so that a hang fails the test instead of stalling it).
class Call : public platform::Invocation {
 public:
  Call(std::string command, Json args, std::string window = "main")
      : command_(std::move(command)), args_(std::move(args)), window_(std::move(window)) {}
  static std::shared_ptr<Call> make(std::string command, Json args, std::string window = "main") {
    return std::make_shared<Call>(std::move(command), std::move(args), std::move(window));
  }

  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const std::string& window_label() const override { return window_; }
  void resolve(Json value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answers_;
    resolved_ = std::move(value);
    cv_.notify_all();
  }
  void reject(std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answers_;
    rejected_ = std::move(message);
    cv_.notify_all();
  }

  bool wait(std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, guard, [this] { return answers_ > 0; });
  }
  bool answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_ > 0;
  }
  int answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  std::optional<Json> resolved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resolved_;
  }
  std::optional<std::string> rejected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
  }

 private:
  std::string command_;
  Json args_;
  std::string window_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int answers_ = 0;
  std::optional<Json> resolved_;
  std::optional<std::string> rejected_;
};

// The folder the whole test binary uses as its XDG home folders.
const std::filesystem::path& test_root();
// Where the fake default handler writes the address it was asked to open.
std::filesystem::path opened_address_file();
// Address of the private session bus started for the tests, or empty.
const std::string& test_bus_address();
// Whether GTK could be initialised (needs an X display).
bool have_display();

// Runs the default main context until `done` holds (or a long guard ends).
template <class F>
bool spin_until(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
