/*
 * Gives threads access to one SQLite database: reads use a connection owned by the calling thread,
 * while writes share a single connection under a first-come lock. Conn hands out Stmt objects,
 * which throw on SQLite errors and tidy up when they go out of scope. A commit hook records the
 * size of the write-ahead log, and that count decides when a background checkpoint or the next
 * write empties it.
 */
#include "db.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace qs {

Stmt::Stmt(sqlite3_stmt* stmt, sqlite3* db, bool owned) : stmt_(stmt), db_(db), owned_(owned) {}

Stmt::Stmt(Stmt&& o) noexcept : stmt_(o.stmt_), db_(o.db_), owned_(o.owned_) {
  o.stmt_ = nullptr;
}

// A cached statement goes back ready for reuse. Without the reset, a half-read SELECT would keep
// its read transaction open and hold back the emptying of the log; without the clearing, old
// values would stay bound.
Stmt::~Stmt() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Stmt::check(int rc) const {
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
}

void Stmt::bind_one(int i, std::nullptr_t) { check(sqlite3_bind_null(stmt_, i)); }
void Stmt::bind_one(int i, std::monostate) { check(sqlite3_bind_null(stmt_, i)); }
void Stmt::bind_one(int i, int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
void Stmt::bind_one(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }
// SQLITE_TRANSIENT makes SQLite copy the bytes now, so the caller's string may be gone before
// step().
void Stmt::bind_one(int i, std::string_view v) {
  check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
}
void Stmt::bind_one(int i, const Value& v) {
  std::visit([&](const auto& x) { bind_one(i, x); }, v);
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
}

void Stmt::run() {
  while (step()) {
  }
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::text(int col) const {
  // The text is fetched before its length, since fetching may convert the value and change the
  // byte count. NULL becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Stmt::text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Value Stmt::value(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return i64(col);
    case SQLITE_FLOAT: return f64(col);
    case SQLITE_NULL: return std::monostate{};
    default: return text(col);
  }
}

Conn::Conn(const std::string& path) {
  // NOMUTEX leaves out SQLite's own locking, so a connection must not serve two threads at once;
  // conn() and the write lock arrange that.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 10000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
  // Commits no longer checkpoint by themselves; checkpoint() and truncate_wal() take that over.
  exec("PRAGMA wal_autocheckpoint=0");
  // Every worker has a connection: each keeps a small page cache (the system's file
  // cache holds the rest), so many at once stay within memory.
  exec("PRAGMA cache_size=-512");
  // Whenever the log is emptied, its file shrinks back to at most this size.
  exec("PRAGMA journal_size_limit=4194304");
}

Conn::~Conn() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Two live Stmt objects for the same SQL share one underlying statement, so finish with the first
// before preparing that text again on this connection.
Stmt Conn::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Stmt(it->second, db_, false);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
  cache_.emplace(sql, stmt);
  return Stmt(stmt, db_, false);
}

Stmt Conn::prepare_once(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
  return Stmt(stmt, db_, true);
}

void Conn::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

int64_t Conn::changes() const { return sqlite3_changes64(db_); }

namespace {
std::atomic<uint64_t> g_serial{1};
}

// The serial keys the per-thread connections in conn(); unlike an address, it is not reused by a
// later Db.
Db::Db(std::string path) : path_(std::move(path)), serial_(g_serial.fetch_add(1)) {}

// SQLite calls this on the committing thread, with `frames` as the size of the whole log in pages.
// A result other than SQLITE_OK would surface as an error from the commit.
int Db::on_wal_commit(void* self, sqlite3*, const char*, int frames) {
  Db& db = *static_cast<Db*>(self);
  db.wal_frames_.store(frames, std::memory_order_relaxed);
  db.commits_.fetch_add(1, std::memory_order_relaxed);
  if (frames >= kWalSoftFrames) db.wal_cv_.notify_one();
  return SQLITE_OK;
}

void Db::truncate_wal(Conn& c) {
  // Called with the write lock held: no commit can come in between. Readers still in
  // the log are waited for (busy timeout); the next reader starts on the emptied log.
  int log = -1, done = -1;
  const int rc = sqlite3_wal_checkpoint_v2(c.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           &log, &done);
  if (rc == SQLITE_OK) wal_frames_.store(0, std::memory_order_relaxed);
}

void Db::checkpoint() {
  Conn& c = conn();
  // The passive pass copies what it can without the write lock, which leaves less to do while
  // writers are held up below.
  sqlite3_wal_checkpoint_v2(c.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // Empty the log once it is large, and once writes have paused.
  const int64_t frames = wal_frames_.load(std::memory_order_relaxed);
  const uint64_t commits = commits_.load(std::memory_order_relaxed);
  // Idle means no commit since the previous call. With 300 frames and 7 commits at both calls the
  // log is emptied; had the count gone from 7 to 9 it would be left, as 300 is below 2048.
  const bool idle = commits == commits_seen_;
  commits_seen_ = commits;
  if (frames < kWalSoftFrames && !(idle && frames > 0)) return;
  std::lock_guard<FifoMutex> lock(write_mutex_);
  truncate_wal(c);
}

void Db::wait_for_checkpoint(int64_t max_ms) {
  std::unique_lock<std::mutex> lock(wal_mu_);
  wal_cv_.wait_for(lock, std::chrono::milliseconds(max_ms),
                   [&] { return wal_frames_.load(std::memory_order_relaxed) >= kWalSoftFrames; });
}

// Not recursive: a thread that asks again while holding the lock, as with write() inside write()
// on the same Db, waits forever.
void FifoMutex::lock() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!held_ && waiting_.empty()) {
    held_ = true;
    return;
  }
  Waiter me;
  waiting_.push_back(&me);
  me.cv.wait(lock, [&] { return me.turn; });  // handed over by unlock(), held
}

void FifoMutex::unlock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  // held_ stays true through the handover, so a newcomer cannot slip in before the woken thread
  // runs. Notifying under mu_ keeps that thread from returning and destroying its Waiter too
  // early.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->turn = true;
  next->cv.notify_one();
}

thread_local const Db* Db::writing_db = nullptr;

Conn& Db::conn() {
  if (writing_db == this) {
    if (!writer_) {
      writer_ = std::make_unique<Conn>(path_);
      sqlite3_wal_hook(writer_->handle(), &Db::on_wal_commit, this);
    }
    return *writer_;
  }
  thread_local std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
  auto& slot = conns[serial_];
  if (!slot) {
    slot = std::make_unique<Conn>(path_);
    sqlite3_wal_hook(slot->handle(), &Db::on_wal_commit, this);
  }
  return *slot;
}

}  // namespace qs
