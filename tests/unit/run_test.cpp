/*
 * Checks the start-up function's exit status, error output and registrations without opening a
 * window. A recording backend stands in for the framework: it keeps the builder and context it
 * receives and returns either a preset status or a preset error. The tests cover a context that
 * cannot be built, a framework that fails, and a normal run.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "native/run.h"

namespace {

class RecordingBackend : public platform::Backend {
 public:
  platform::Result<int> run(platform::AppBuilder builder, platform::Context context) override {
    // Counted before the failure check, so a failed run still counts as a call.
    ++runs;
    builder_ = std::move(builder);
    identifier = context.identifier;
    if (failure) return platform::Error{*failure};
    return status;
  }
  int runs = 0;
  int status = 0;
  std::optional<std::string> failure;
  std::string identifier;
  // Holds the moved builder so that its services and handlers can be inspected after the run
  // returns.
  platform::AppBuilder builder_;
};

platform::Context test_context() {
  platform::Context c;
  c.identifier = "com.quillet.app";
  return c;
}

// Counts line breaks, so a result of 1 also shows that the message was ended properly.
int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(Run, ContextBuilderFailureExits101WithOneLineAndNoWindow) {
  RecordingBackend backend;
  testing::internal::CaptureStderr();
  // The return type is spelled out because a body that only throws would be deduced as void.
  int status = native::run(backend, []() -> platform::Context { throw std::runtime_error("broken table"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(backend.runs, 0);  // nothing was built, so no window either
  EXPECT_EQ(count_lines(err), 1);
  EXPECT_NE(err.find("application context"), std::string::npos) << err;
}

TEST(Run, FrameworkFailureExits101WithItsError) {
  RecordingBackend backend;
  backend.failure = "cannot open the display";
  testing::internal::CaptureStderr();
  int status = native::run(backend, test_context);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(count_lines(err), 1);
  EXPECT_NE(err.find("cannot open the display"), std::string::npos) << err;
}

TEST(Run, RegistersFiveServicesInOrderThenRunsWithTheContext) {
  RecordingBackend backend;
  backend.status = 0;
  EXPECT_EQ(native::run(backend, test_context), 0);
  // Stops here if the backend was not called, since the checks below read what it recorded.
  ASSERT_EQ(backend.runs, 1);
  EXPECT_EQ(backend.identifier, "com.quillet.app");
  std::vector<std::string> names;
  for (const auto& s : backend.builder_.services()) names.push_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "http", "notification", "deep-link", "autostart"}));
  EXPECT_TRUE(backend.builder_.command_handler());
  EXPECT_TRUE(backend.builder_.setup());
}

}  // namespace
