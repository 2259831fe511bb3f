// One program per data folder: the lock, and the launch message.
#include "platform/gtk/instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using platform::gtk::decode_launch;
using platform::gtk::encode_launch;

// The second call comes from the same process, yet it must still report the folder as held, and as
// a false value rather than an error, so callers can tell "already running" from "could not lock".
TEST(InstanceLock, OneHolderPerFolder) {
  // mkdtemp fills in the X letters inside the string itself, so pattern is the real path from here
  // on, for the folder and for the removal at the end.
  std::string pattern = (fs::temp_directory_path() / "quillet-lock-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = fs::path(pattern) / "com.quillet.app";
  auto first = platform::gtk::take_instance_lock(folder);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first.value());
  auto second = platform::gtk::take_instance_lock(folder);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_FALSE(second.value()) << "the folder is held";
  // Nobody listens: the hand-over gives up once its patience is spent.
  auto handed = platform::gtk::hand_over_launch(folder, {"x"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(handed.ok());
  fs::remove_all(pattern);
}

TEST(LaunchMessage, CarriesTheArgumentsAndRefusesAnythingElse) {
  // The newline in the third argument has to be escaped, since a raw one would end the message
  // early.
  const std::vector<std::string> args = {"com.quillet.app://auth?code=1&state=2", "中文", "a\nb", ""};
  const std::string line = encode_launch(args);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_EQ(decode_launch(line), args);
  for (const char* bad : {"", "{}", "[1]", "[[\"x\"]]", "[\"x\"", "null"}) {
    EXPECT_EQ(decode_launch(bad), std::nullopt) << bad;
  }
  // Deep nesting must also come back as nullopt instead of exhausting the stack.
  EXPECT_EQ(decode_launch(std::string(100000, '[')), std::nullopt);
}

}  // namespace
