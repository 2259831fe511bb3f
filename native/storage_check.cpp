/*
 * Tests whether the data folder can take writes, sets damaged local-storage databases aside, and
 * watches the folder while the program runs. The start-up check runs the folder tests with a write
 * probe first, because the step that moves damaged databases needs a writable folder; its message
 * waits under notice_mutex until a page takes it. Later looks repeat the tests without the probe,
 * from a timer chain or on a page's request. Both go through look(), which compares the result
 * with the last one under watch_mutex and reports only changes.
 */
#include "native/storage_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "native/debug_log.h"
#include "native/percent_encode.h"

namespace native {
namespace {

namespace fs = std::filesystem;

// How often the folder is looked at while the program runs.
constexpr int kWatchIntervalMs = 3000;
// Entries of the web storage looked at, at most.
constexpr int kMaxStorageEntries = 2000;
const char* const kProbeName = ".quillet-write-check";

std::string reason(int error) {
  switch (error) {
    case EROFS:
      return "所在的磁盘是只读的";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case ENOSPC:
      return "磁盘已满";
    case EDQUOT:
      return "磁盘配额已用完";
    case ENOTDIR:
    case EEXIST:
      return "该位置被一个文件占用";
    case EIO:
      return "磁盘读写出错";
    default:
      return std::string("系统错误：") + std::strerror(error);
  }
}

// Takes the error number by value, so callers pass errno directly, before another call can change
// it.
std::string cannot_write(const fs::path& path, int error) {
  return "岚笺无法保存数据：" + path.string() + " 无法写入（" + reason(error) +
         "）。请检查该文件夹和磁盘后重新打开岚笺；已保存的数据不会被删除。";
}

// With 5242880 bytes free the text says 5.0 MB left and 16 MB needed, since kMinFreeBytes >> 20 is
// 16.
std::string no_room(const fs::path& folder, std::uint64_t free_bytes) {
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(free_bytes) / (1 << 20));
  return "岚笺无法保存数据：数据文件夹 " + folder.string() + " 所在的磁盘空间不足（只剩 " + mb + " MB，至少需要 " +
         std::to_string(kMinFreeBytes >> 20) + " MB）。请清理磁盘空间后重新打开岚笺；已保存的数据不会被删除。";
}

// Writes, syncs and removes a small file in `folder`; the error number of
// the first step that fails, or 0.
int probe_write(const fs::path& folder) {
  const fs::path probe = folder / kProbeName;
  ::unlink(probe.c_str());  // left behind by a crash
  // O_EXCL makes the open succeed only for a file created here, and O_NOFOLLOW keeps a link at
  // that name from being written through.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const std::string block(64 * 1024, 'q');
  int error = 0;
  size_t done = 0;
  // write may take only part of the block, so the loop goes on from `done` until all 64 KiB are
  // handed over.
  while (done < block.size() && error == 0) {
    ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error counts as a full disk; otherwise the loop would
    // never end.
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  // Data accepted by write may still sit in memory; a failure to reach the disk can show only
  // here.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close runs even after an earlier error, so the descriptor is released, but its own error
  // counts only when it is the first.
  if (::close(fd) != 0 && error == 0) error = errno;
  ::unlink(probe.c_str());
  return error;
}

// The web storage under the folder (the page's local storage): every
// folder and file in it must be writable where it is.
std::optional<std::string> check_web_storage(const fs::path& folder) {
  const fs::path root = folder / "webkit";
  std::error_code ec;
  auto status = fs::symlink_status(root, ec);
  // Web storage that does not exist yet is no problem.
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::directory) return cannot_write(root, ENOTDIR);
  if (::access(root.c_str(), W_OK | X_OK) != 0) return cannot_write(root, errno);
  int seen = 0;
  // The cap bounds what each look costs. An error while walking ends the loop without a report, so
  // entries that vanish meanwhile raise no alarm.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end && seen < kMaxStorageEntries;
       it.increment(ec), ++seen) {
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::directory && type != fs::file_type::regular) continue;
    // A directory needs write and search permission for files to be made in it; a file must be
    // readable and writable.
    int mode = type == fs::file_type::directory ? (W_OK | X_OK) : (R_OK | W_OK);
    if (::access(it->path().c_str(), mode) != 0) return cannot_write(it->path(), errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_data_folder(const fs::path& folder, bool probe) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // This call sets `ec` anew, so the verdict rests on what is at the path now.
  auto status = fs::status(folder, ec);
  if (ec || status.type() != fs::file_type::directory) {
    return cannot_write(folder, ec && ec.value() != ENOENT ? ec.value() : ENOTDIR);
  }
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) == 0) {
    if (info.f_flag & ST_RDONLY) return cannot_write(folder, EROFS);
    // Widened to 64 bits before multiplying. With 4096-byte units, 4096 available units make
    // exactly 16 MiB and pass; 4095 do not. When statvfs itself fails, both disk tests are skipped
    // and the access test below decides.
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (free_bytes < kMinFreeBytes) return no_room(folder, free_bytes);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return cannot_write(folder, errno);
  if (auto storage = check_web_storage(folder)) return storage;
  if (probe) {
    if (int error = probe_write(folder)) {
      // A full disk or quota met while writing is told as no space, with 0.0 MB left, whatever
      // statvfs reported.
      if (error == ENOSPC || error == EDQUOT) return no_room(folder, 0);
      return cannot_write(folder, error);
    }
  }
  return std::nullopt;
}

namespace {

const char* const kLocalStorageSuffix = ".localstorage";
// The files SQLite keeps beside a database.
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// A path as an SQLite URI file name.
std::string file_uri(const fs::path& path) { return "file:" + percent_encode(path.string(), "/-_.~"); }

bool is_damage(int code) {
  // Extended result codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) becomes
  // 11 (SQLITE_CORRUPT).
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

fs::path with_suffix(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }

std::string start_notice_text(const fs::path& aside) {
  return "本地数据已损坏，无法读取：原文件已原样另存到 " + aside.string() +
         "，岚笺以空白数据启动。请重新登录；尚未同步的更改和置顶的便签可能需要重新创建。";
}

std::mutex notice_mutex;
std::optional<std::string>& start_notice() {
  static auto* notice = new std::optional<std::string>;  // never destroyed, as the watch state
  return *notice;
}

}  // namespace

fs::path local_storage_folder(const fs::path& data_folder) { return data_folder / "webkit" / "localstorage"; }

namespace {

LocalStorageReading read_database(const std::string& uri) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // SQLite can hand back a handle even when opening fails; it is needed for the message and must
  // still be closed.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(handle, sqlite3_close_v2);
  auto failed = [&](int code) {
    std::string detail = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    // Other codes, such as SQLITE_BUSY, give `damaged` false with a detail, so the file stays
    // where it is.
    return LocalStorageReading{is_damage(code), detail};
  };
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_busy_timeout(handle, 2000);

  // The first row's first column ("" for none).
  auto first_row = [&](const char* sql, std::string& row) -> int {
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (code != SQLITE_OK) return code;
    code = sqlite3_step(raw);
    row.clear();
    if (code == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(raw, 0);
      // Copied here because the text belongs to the statement, which is finalized on return.
      if (text) row = reinterpret_cast<const char*>(text);
      return SQLITE_OK;
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
  };
  std::string row;
  if (int code = first_row("PRAGMA quick_check(1)", row); code != SQLITE_OK) return failed(code);
  // The check ran but found faults: its first row is then a description instead of "ok".
  if (row != "ok") return {true, "quick_check: " + row};
  if (int code = first_row("SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 1", row); code != SQLITE_OK)
    return failed(code);
  // An empty file (a truncated one) holds none of the page's data.
  if (row.empty()) return {true, "holds no table"};
  return {};
}

}  // namespace

LocalStorageReading read_local_storage(const fs::path& db) {
  std::error_code ec;
  const fs::path log = with_suffix(db, "-wal");
  // Without a log the database is the whole truth, read as it lies: nothing
  // is written or made beside it.
  if (!fs::exists(log, ec)) return read_database(file_uri(db) + "?immutable=1");
  // With one, reading would rebuild its index file: a private copy of the
  // two is read instead.
  std::string dir_template = (fs::temp_directory_path(ec) / "quillet-storage-check-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string holds the real folder name afterwards.
  if (ec || ::mkdtemp(dir_template.data()) == nullptr) return {false, "no room to check a copy"};
  const fs::path dir = dir_template;
  LocalStorageReading reading;
  // SQLite looks for a log under the database's name plus "-wal", so the copied log must be named
  // after the copy.
  const fs::path copy = dir / db.filename();
  if (fs::copy_file(db, copy, ec) && fs::copy_file(log, with_suffix(copy, "-wal"), ec)) {
    reading = read_database(file_uri(copy) + "?mode=ro");
  } else {
    // The message is taken before remove_all below reuses `ec`.
    reading = {false, "cannot copy to check: " + ec.message()};
  }
  fs::remove_all(dir, ec);
  return reading;
}

// Collects the damaged databases first and moves them afterwards, so the folder is not changed
// while it is being listed. A missing folder ends the listing at once and counts as nothing
// damaged.
platform::Result<std::optional<std::string>> keep_damaged_local_storage(const fs::path& data_folder) {
  const fs::path folder = local_storage_folder(data_folder);
  std::error_code ec;
  std::vector<std::pair<fs::path, std::string>> damaged;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // A companion such as "a.localstorage-wal" has the extension ".localstorage-wal" and is passed
    // over here; it moves with its database below.
    if (path.extension() != kLocalStorageSuffix || !it->is_regular_file(ec)) continue;
    LocalStorageReading reading = read_local_storage(path);
    if (reading.damaged) damaged.emplace_back(path, reading.detail);
    else if (!reading.detail.empty())
      std::cerr << "local storage " << path.string() << " not checked: " << reading.detail << std::endl;
  }
  if (damaged.empty()) return std::optional<std::string>();

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string name = std::string("localstorage-damaged-") + stamp;
  fs::path aside;
  // mkdir both tests and claims the name. Two runs within one second share a stamp, so the second
  // gets "-2", then "-3", and the hundredth failure gives up.
  for (int n = 1;; ++n) {
    aside = data_folder / (n == 1 ? name : name + "-" + std::to_string(n));
    if (::mkdir(aside.c_str(), 0700) == 0) break;
    if (errno != EEXIST || n == 100) return platform::Error{cannot_write(aside, errno)};
  }
  for (const auto& [db, detail] : damaged) {
    std::cerr << "local storage " << db.string() << " is damaged (" << detail << "); moved to " << aside.string()
              << std::endl;
    // The first failed move ends the work with an error; files moved before it stay in the new
    // folder.
    if (::rename(db.c_str(), (aside / db.filename()).c_str()) != 0) return platform::Error{cannot_write(db, errno)};
    // The log files hold changes not yet in the database and are found by name, so they must go
    // along and not lie beside a new database of the same name.
    for (const char* suffix : kCompanionSuffixes) {
      const fs::path companion = with_suffix(db, suffix);
      if (!fs::exists(companion, ec)) continue;
      if (::rename(companion.c_str(), (aside / companion.filename()).c_str()) != 0)
        return platform::Error{cannot_write(companion, errno)};
    }
  }
  return std::optional<std::string>(start_notice_text(aside));
}

platform::Status check_storage_at_start(platform::App& app) {
  auto folder = app.data_dir();
  if (!folder) return platform::Error{"岚笺无法保存数据：找不到用户数据文件夹（" + folder.error().message + "）。"};
  if (auto problem = check_data_folder(folder.value(), true)) return platform::Error{*problem};
  auto kept = keep_damaged_local_storage(folder.value());
  if (!kept) return platform::Error{kept.error().message};
  if (kept.value()) {
    write_debug_log(app, "ERROR", "local storage damaged: " + *kept.value());
    std::lock_guard lock(notice_mutex);
    start_notice() = kept.value();
  }
  return platform::Ok();
}

// Read and cleared under one lock, so two pages asking at once cannot both get the notice.
platform::Json take_start_notice() {
  std::lock_guard lock(notice_mutex);
  if (!start_notice()) return platform::Json(nullptr);
  platform::Json notice(*start_notice());
  start_notice().reset();
  return notice;
}

namespace {

// The last state reported.
std::mutex watch_mutex;
// Returns a reference, so callers hold watch_mutex for as long as they use it.
std::optional<std::string>& last_problem() {
  static auto* problem = new std::optional<std::string>;  // never destroyed: timers may outlive statics
  return *problem;
}

std::optional<std::string> problem_now(platform::App& app) {
  auto folder = app.data_dir();
  if (!folder) return "岚笺无法保存数据：找不到用户数据文件夹（" + folder.error().message + "）。";
  return check_data_folder(folder.value(), false);
}

void look(platform::App& app) {
  // The disk is examined before the lock is taken, so a slow disk does not hold up others waiting
  // for the state.
  std::optional<std::string> problem = problem_now(app);
  {
    std::lock_guard lock(watch_mutex);
    // Whole messages are compared, so a low-space text going from 5.0 to 4.9 MB is reported again.
    // The state starts empty, so a first look that finds nothing wrong stays silent.
    if (problem == last_problem()) return;
    // Stored under the same lock as the comparison, so of two looks finding the same change only
    // one reports it.
    last_problem() = problem;
  }
  if (problem) {
    std::cerr << *problem << std::endl;
    write_debug_log(app, "ERROR", "storage check failed: " + *problem);
  } else {
    std::cerr << "岚笺的数据文件夹又可以写入了。" << std::endl;
    write_debug_log(app, "INFO", "storage check passed again");
  }
  (void)app.emit("storage:error", problem ? platform::Json(*problem) : platform::Json(nullptr));
}

void watch_tick(platform::App& app) {
  look(app);
  // Set again only after the look is done, so ticks of one chain do not overlap. The callback
  // holds a reference: `app` must outlive its pending timers.
  app.later(kWatchIntervalMs, [&app] { watch_tick(app); });
}

}  // namespace

// The first look comes one interval after the call. Each call starts a chain of its own, and
// nothing here ends one.
void watch_storage(platform::App& app) {
  app.later(kWatchIntervalMs, [&app] { watch_tick(app); });
}

platform::Json storage_problem(platform::App& app) {
  // Looked at afresh: a page about to tell the person that something was
  // saved asks right then.
  look(app);
  // Locked only after look() has returned, because look() takes the same non-recursive mutex. A
  // change found there has also been sent to the pages as an event.
  std::lock_guard lock(watch_mutex);
  return last_problem() ? platform::Json(*last_problem()) : platform::Json(nullptr);
}

}  // namespace native
