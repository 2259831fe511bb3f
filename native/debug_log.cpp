/*
 * Formats log lines and appends them to a file. The file is opened and closed again for each line,
 * so callers share no descriptor or lock, and a failure on the way simply loses the line.
 */
#include "native/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace native {

std::string format_debug_log_line(int64_t unix_seconds, const std::string& level, const std::string& message) {
  if (unix_seconds < 0) unix_seconds = 0;
  return "[" + std::to_string(unix_seconds) + "] [" + level + "] " + message + "\n";
}

std::string log_field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is doubled so that the result stays unambiguous: a real line feed becomes \n,
    // while a typed backslash and n become \\n.
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void write_debug_log(platform::App& app, const std::string& level, const std::string& message) {
  std::filesystem::path folder;
  if (auto dir = app.data_dir()) folder = dir.value();
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  // Without a data folder this is a bare file name, so the log goes to the working directory.
  std::filesystem::path file = folder / "quillet-debug.log";

  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line =
      format_debug_log_line(std::chrono::duration_cast<std::chrono::seconds>(now).count(), level, message);

  // Never waits on the open (a FIFO in the file's place would block until
  // a reader came) and writes only into a regular file.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  size_t done = 0;
  // write may take only part of the line, so the loop goes on from `done`. An interrupted call is
  // repeated; another error leaves the line cut short.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace native
