// SQLite access: one connection per thread, writes serialised by one lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <sqlite3.h>

namespace qs {

// A cell value: null, integer, real or text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

class Stmt {
 public:
  Stmt(sqlite3_stmt* stmt, sqlite3* db, bool owned);
  Stmt(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  template <class... A>
  Stmt& bind(A&&... args) {
    int i = 1;
    (bind_one(i++, std::forward<A>(args)), ...);
    return *this;
  }

  Stmt& bind_list(const std::vector<Value>& values) {
    int i = 1;
    for (const auto& v : values) bind_one(i++, v);
    return *this;
  }

  // One step; true while a row is there.
  bool step();
  // Runs to completion.
  void run();

  bool is_null(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;
  // Valid until the next step or reset.
  std::string_view text_view(int col) const;
  int type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::optional<std::string> opt_text(int col) const;
  Value value(int col) const;

 private:
  void bind_one(int i, std::nullptr_t);
  void bind_one(int i, std::monostate);
  void bind_one(int i, int v) { bind_one(i, static_cast<int64_t>(v)); }
  void bind_one(int i, unsigned v) { bind_one(i, static_cast<int64_t>(v)); }
  void bind_one(int i, long long v) { bind_one(i, static_cast<int64_t>(v)); }
  void bind_one(int i, size_t v) { bind_one(i, static_cast<int64_t>(v)); }
  void bind_one(int i, bool v) { bind_one(i, static_cast<int64_t>(v ? 1 : 0)); }
  void bind_one(int i, int64_t v);
  void bind_one(int i, double v);
  void bind_one(int i, std::string_view v);
  void bind_one(int i, const std::string& v) { bind_one(i, std::string_view(v)); }
  void bind_one(int i, const char* v) { bind_one(i, std::string_view(v)); }
  void bind_one(int i, const Value& v);
  template <class T>
  void bind_one(int i, const std::optional<T>& v) {
    if (v) bind_one(i, *v);
    else bind_one(i, nullptr);
  }
  void check(int rc) const;

  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool owned_;
};

class Conn {
 public:
  explicit Conn(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Cached statement for a fixed SQL text.
  Stmt prepare(const std::string& sql);
  // Statement that is not cached (SQL built at run time from fixed pieces).
  Stmt prepare_once(const std::string& sql);
  void exec(const char* sql);
  int64_t changes() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A lock taken in the order it was asked for: under many writers none waits much
// longer than the others (a plain mutex lets newcomers overtake the waiting ones).
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool turn = false;
  };
  std::mutex mu_;
  bool held_ = false;
  std::deque<Waiter*> waiting_;
};

class Db {
 public:
  explicit Db(std::string path);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The calling thread's connection.
  Conn& conn();

  template <class F>
  auto read(F&& f) {
    Conn& c = conn();
    return f(c);
  }

  // Runs f inside one write transaction; a throw rolls it back.
  template <class F>
  auto write(F&& f) {
    std::lock_guard<FifoMutex> lock(write_mutex_);
    Writing writing(*this);
    Conn& c = conn();
    if (wal_frames_.load(std::memory_order_relaxed) >= kWalHardFrames) truncate_wal(c);
    c.exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f(c))>) {
        f(c);
        c.exec("COMMIT");
      } else {
        auto r = f(c);
        c.exec("COMMIT");
        return r;
      }
    } catch (...) {
      sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Copies the write-ahead log into the database file without blocking writers, and
  // empties the log once it has grown past a threshold. Runs from a background thread,
  // so commits seldom wait for it.
  void checkpoint();
  // Waits until the log has grown past the threshold or `max_ms` passed.
  void wait_for_checkpoint(int64_t max_ms);

  const std::string& path() const { return path_; }

  // Pages in the write-ahead log: past the soft mark the background thread empties it,
  // at the hard mark the next write does so itself first.
  static constexpr int64_t kWalSoftFrames = 2048;
  static constexpr int64_t kWalHardFrames = 8192;

 private:
  static int on_wal_commit(void* self, sqlite3* db, const char* name, int frames);
  void truncate_wal(Conn& c);

  // Every write goes through one connection, whose page cache stays valid from one
  // write to the next (another connection's is dropped whenever the file changed).
  // While a thread writes, conn() is that connection on that thread.
  struct Writing {
    explicit Writing(Db& db) : before(writing_db) { writing_db = &db; }
    ~Writing() { writing_db = before; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    const Db* before;
  };
  static thread_local const Db* writing_db;
  std::unique_ptr<Conn> writer_;  // with write_mutex_ held

  std::string path_;
  uint64_t serial_;
  FifoMutex write_mutex_;
  std::atomic<int64_t> wal_frames_{0};
  std::atomic<uint64_t> commits_{0};
  uint64_t commits_seen_ = 0;  // by the background thread
  std::mutex wal_mu_;
  std::condition_variable wal_cv_;
};

}  // namespace qs
