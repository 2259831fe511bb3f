#include "native/storage_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

#include "native/debug_log.h"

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

std::string cannot_write(const fs::path& path, int error) {
  return "岚笺无法保存数据：" + path.string() + " 无法写入（" + reason(error) +
         "）。请检查该文件夹和磁盘后重新打开岚笺；已保存的数据不会被删除。";
}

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
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const std::string block(64 * 1024, 'q');
  int error = 0;
  size_t done = 0;
  while (done < block.size() && error == 0) {
    ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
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
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::directory) return cannot_write(root, ENOTDIR);
  if (::access(root.c_str(), W_OK | X_OK) != 0) return cannot_write(root, errno);
  int seen = 0;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end && seen < kMaxStorageEntries;
       it.increment(ec), ++seen) {
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::directory && type != fs::file_type::regular) continue;
    int mode = type == fs::file_type::directory ? (W_OK | X_OK) : (R_OK | W_OK);
    if (::access(it->path().c_str(), mode) != 0) return cannot_write(it->path(), errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_data_folder(const fs::path& folder, bool probe) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto status = fs::status(folder, ec);
  if (ec || status.type() != fs::file_type::directory) {
    return cannot_write(folder, ec && ec.value() != ENOENT ? ec.value() : ENOTDIR);
  }
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) == 0) {
    if (info.f_flag & ST_RDONLY) return cannot_write(folder, EROFS);
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (free_bytes < kMinFreeBytes) return no_room(folder, free_bytes);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return cannot_write(folder, errno);
  if (auto storage = check_web_storage(folder)) return storage;
  if (probe) {
    if (int error = probe_write(folder)) {
      if (error == ENOSPC || error == EDQUOT) return no_room(folder, 0);
      return cannot_write(folder, error);
    }
  }
  return std::nullopt;
}

platform::Status check_storage_at_start(platform::App& app) {
  auto folder = app.data_dir();
  if (!folder) return platform::Error{"岚笺无法保存数据：找不到用户数据文件夹（" + folder.error().message + "）。"};
  if (auto problem = check_data_folder(folder.value(), true)) return platform::Error{*problem};
  return platform::Ok();
}

namespace {

// The last state reported.
std::mutex watch_mutex;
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
  std::optional<std::string> problem = problem_now(app);
  {
    std::lock_guard lock(watch_mutex);
    if (problem == last_problem()) return;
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
  app.later(kWatchIntervalMs, [&app] { watch_tick(app); });
}

}  // namespace

void watch_storage(platform::App& app) {
  app.later(kWatchIntervalMs, [&app] { watch_tick(app); });
}

platform::Json storage_problem(platform::App& app) {
  // Looked at afresh: a page about to tell the person that something was
  // saved asks right then.
  look(app);
  std::lock_guard lock(watch_mutex);
  return last_problem() ? platform::Json(*last_problem()) : platform::Json(nullptr);
}

}  // namespace native
