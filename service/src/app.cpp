/*
 * Prepares the folders, key and database the service runs on, and holds the state shared between
 * threads. Construction goes in a fixed order: folders first, then the key and the database file
 * inside them, then the migrations. Scripted AI answers wait in a queue under one mutex; the
 * worker's wake and stop flags are kept under another.
 */
#include "app.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "migrations.hpp"

namespace qs {

namespace {

void make_dir(const std::string& path) {
  // Creates every missing level, private to the user.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // For /a/b this makes /a and then /a/b. Starting at 1 skips the empty name before a leading
    // slash.
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create folder " + part + ": " + std::strerror(errno));
    }
  }
}

std::string load_or_create_key(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string key(32, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != 32) throw std::runtime_error("the key file " + path + " is damaged");
    return key;
  }
  std::string key(32, '\0');
  randombytes_buf(key.data(), key.size());
  // O_EXCL refuses a path that already exists, so a key file that could not be opened above is
  // reported and not overwritten; a new key could not read what the old one had sealed.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create key file " + path + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd, key.data(), key.size());
  ::close(fd);
  if (n != 32) throw std::runtime_error("cannot write key file " + path);
  return key;
}

}  // namespace

App::App(Settings s) : settings(std::move(s)) {
  make_dir(settings.data_dir);
  make_dir(uploads_dir());
  secret_key = load_or_create_key(settings.data_dir + "/secret.key");
  const std::string db_path = settings.data_dir + "/quillet-service.db";
  {
    // Create the file private to the user before SQLite opens it.
    int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  db = std::make_unique<Db>(db_path);
  migrate(*db);
}

std::string App::base_url() const {
  std::string host = settings.host;
  // A wildcard address is for listening, not for connecting, so loopback takes its place. An IPv6
  // host gets brackets: ::1 becomes [::1].
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(bound_port ? bound_port : settings.port);
}

std::string App::outbox_path() const { return settings.data_dir + "/mail-outbox.jsonl"; }
std::string App::uploads_dir() const { return settings.data_dir + "/uploads"; }

void App::push_ai_script(AiScript script) {
  std::lock_guard<std::mutex> lock(ai_mu_);
  ai_scripts_.push_back(std::move(script));
}

// Takes the oldest script that fits; an empty user or route fits any. Each script is handed out
// once.
std::optional<AiScript> App::take_ai_script(const std::string& user_id, const std::string& route) {
  std::lock_guard<std::mutex> lock(ai_mu_);
  for (auto it = ai_scripts_.begin(); it != ai_scripts_.end(); ++it) {
    if ((it->user_id.empty() || it->user_id == user_id) && (it->route.empty() || it->route == route)) {
      AiScript s = *it;
      ai_scripts_.erase(it);
      return s;
    }
  }
  return std::nullopt;
}

void App::wake_worker() {
  std::lock_guard<std::mutex> lock(worker_mu_);
  // The flag keeps a wake that comes while the worker is busy: its next wait returns at once.
  // Several such wakes merge into one.
  worker_wake_ = true;
  worker_cv_.notify_all();
}

bool App::wait_worker(int64_t max_ms) {
  std::unique_lock<std::mutex> lock(worker_mu_);
  worker_cv_.wait_for(lock, std::chrono::milliseconds(max_ms),
                      [&] { return worker_wake_ || worker_stop_; });
  worker_wake_ = false;
  return !worker_stop_;
}

void App::stop_worker() {
  std::lock_guard<std::mutex> lock(worker_mu_);
  worker_stop_ = true;
  worker_cv_.notify_all();
}

}  // namespace qs
