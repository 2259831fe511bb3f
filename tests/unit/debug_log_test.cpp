/*
 * Checks how a debug log line is formatted and that writing one never disturbs the caller,
 * whatever stands in the log's place. The formatter is tested alone with fixed times, while the
 * writer works on real files in a fake app's data folder. The writer gives its caller no result to
 * test, so the checks look at file contents afterwards or at a child process's exit status.
 * Children are forked where the call must run without root rights or might hang.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "native/debug_log.h"

namespace {

// Binary mode keeps the bytes exactly as written. A missing file reads as an empty string, so the
// result cannot tell missing from empty.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct LineCase {
  int64_t seconds;
  std::string level, message, expected;
};

TEST(DebugLogLine, Format) {
  // The expected lines fix three rules: a time before 1970 is written as 0, the level is copied as
  // given even when empty or lower-case, and a line break inside the message is not escaped.
  const LineCase cases[] = {
      {1741138200, "INFO", "setup START", "[1741138200] [INFO] setup START\n"},
      {-86400, "WARN", "clock before 1970", "[0] [WARN] clock before 1970\n"},
      {0, "", "empty level", "[0] [] empty level\n"},
      {7, "info", "lower-case level kept", "[7] [info] lower-case level kept\n"},
      {42, "ERROR", "first\nsecond", "[42] [ERROR] first\nsecond\n"},
      {42, "INFO", "中文 ✓", "[42] [INFO] 中文 ✓\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(native::format_debug_log_line(c.seconds, c.level, c.message), c.expected);
}

TEST(DebugLog, CreatesTheMissingFolderAndAppendsLines) {
  fakes::FakeApp app;
  auto log = app.data_folder() / "quillet-debug.log";
  // Removes the folder so that the first write has to create it.
  std::filesystem::remove_all(app.data_folder());

  native::write_debug_log(app, "INFO", "setup START");
  native::write_debug_log(app, "INFO", "setup END");
  native::write_debug_log(app, "ERROR", "two\nlines");

  std::string text = read_all(log);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Three calls give four lines because the last message contains a line break.
  ASSERT_EQ(got.size(), 4u);
  // Only the end is compared, since the time at the front comes from the running clock.
  EXPECT_TRUE(got[0].ends_with("] [INFO] setup START"));
  EXPECT_TRUE(got[1].ends_with("] [INFO] setup END"));
  EXPECT_TRUE(got[2].ends_with("] [ERROR] two"));
  EXPECT_EQ(got[3], "lines");
  // getline gives the same result with or without a final line break, so it is checked separately.
  EXPECT_EQ(text.back(), '\n');
}

TEST(DebugLog, ReadOnlyFileIsLeftAloneAndTheCallReturns) {
  fakes::FakeApp app;
  std::filesystem::create_directories(app.data_folder());
  auto log = app.data_folder() / "quillet-debug.log";
  { std::ofstream(log) << "kept\n"; }
  // The folder stays open to other users so that the file's own read-only mode is what stops the
  // write.
  chmod(app.data_folder().c_str(), 0755);
  chmod(log.c_str(), 0444);

  // Run as an unprivileged user: root would write through the permission.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up root the process may no longer change
    // it. Exit code 3 marks a failed switch, so it cannot pass for a good run. The switch happens
    // in a child because the test process could not take it back.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    native::write_debug_log(app, "INFO", "must not land");
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run twice.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(log), "kept\n");
}

TEST(DebugLog, FailedWritesAndUnusableFoldersAreSilent) {
  fakes::FakeApp app;
  std::filesystem::create_directories(app.data_folder());
  // A full disk: every write fails.
  std::filesystem::create_symlink("/dev/full", app.data_folder() / "quillet-debug.log");
  // There is nothing to read back; the test passes if the call returns without throwing or
  // crashing.
  native::write_debug_log(app, "INFO", "lost");

  // A data folder that cannot be created.
  fakes::FakeApp blocked;
  // Frees the path so that a plain file can take it, which makes creating a folder there
  // impossible.
  std::filesystem::remove_all(blocked.data_folder());
  { std::ofstream(blocked.data_folder()) << "a file where the folder should be"; }
  native::write_debug_log(blocked, "INFO", "lost too");
  EXPECT_EQ(read_all(blocked.data_folder()), "a file where the folder should be");
  std::filesystem::remove(blocked.data_folder());
}

// A FIFO in the log's place: with no reader the open must not wait for
// one (start-up hung at "setup START"), and with a reader nothing is
// written into it. Each call runs in a child so that a hang is cut off.
TEST(DebugLog, AFifoInPlaceOfTheFileIsNeitherWaitedOnNorWritten) {
  fakes::FakeApp app;
  std::filesystem::create_directories(app.data_folder());
  auto log = app.data_folder() / "quillet-debug.log";
  // mkfifo fails if the name is already taken.
  std::filesystem::remove(log);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);

  // Returns true only if the child exits by itself with status 0. It polls 100 times, 100 ms
  // apart, because a plain waitpid would hang together with the child.
  auto write_in_child = [&](const char* message) {
    pid_t child = fork();
    if (child == 0) {
      native::write_debug_log(app, "INFO", message);
      _exit(0);
    }
    for (int i = 0; i < 100; ++i) {  // up to 10 s
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      usleep(100 * 1000);
    }
    kill(child, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(child, nullptr, 0);
    return false;
  };

  EXPECT_TRUE(write_in_child("no reader")) << "the call waited for a reader";

  // Without O_NONBLOCK this open would itself wait for a writer. The reader stays open during the
  // second call, so an open for writing could now succeed and only a check of the file type keeps
  // the line out.
  int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(write_in_child("a reader waits"));
  char buffer[256];
  // With no writer left, read gives 0, or -1 on an error; a positive count means that bytes
  // arrived.
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "a line went into the FIFO";
  close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(log));
}

}  // namespace
