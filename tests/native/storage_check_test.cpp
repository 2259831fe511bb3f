#include "native/storage_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fakes/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class StorageCheck : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = app_.data_dir().value(); }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  fakes::FakeApp app_;
  fs::path folder_;
};

TEST_F(StorageCheck, AFolderThatTakesDataPassesAndIsLeftAsItWas) {
  write(folder_ / "webkit" / "localstorage" / "quillet_localhost_0.localstorage", "tasks");
  EXPECT_EQ(native::check_data_folder(folder_, true), std::nullopt);
  EXPECT_TRUE(native::check_storage_at_start(app_).ok());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::ElementsAre("webkit")) << "the probe is removed";
}

TEST_F(StorageCheck, AMissingFolderIsMade) {
  fs::remove_all(folder_);
  EXPECT_EQ(native::check_data_folder(folder_, true), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder_));
}

TEST_F(StorageCheck, BlockedPlacesAreNamedInPlainWords) {
  struct Case {
    const char* name;
    fs::path blocked;  // a file where a folder belongs
    fs::path named;
  };
  const std::vector<Case> cases = {
      {"the data folder is a file", folder_, folder_},
      {"the web storage is a file", folder_ / "webkit", folder_ / "webkit"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    write(c.blocked, "in the way");
    for (bool probe : {true, false}) {
      auto problem = native::check_data_folder(folder_, probe);
      ASSERT_TRUE(problem) << c.name;
      EXPECT_THAT(*problem, HasSubstr("岚笺无法保存数据")) << c.name;
      EXPECT_THAT(*problem, HasSubstr(c.named.string() + " 无法写入（该位置被一个文件占用）")) << c.name;
      EXPECT_THAT(*problem, HasSubstr("已保存的数据不会被删除")) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(c.blocked)) << c.name << ": nothing is removed";
  }
  auto start = native::check_storage_at_start(app_);
  ASSERT_FALSE(start.ok());
  EXPECT_THAT(start.error().message, HasSubstr("该位置被一个文件占用"));
}

TEST_F(StorageCheck, AFolderWithoutWriteAccessIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path db = folder_ / "webkit" / "localstorage" / "quillet_localhost_0.localstorage";
  write(db, "tasks");
  ::chmod(db.c_str(), 0400);
  auto problem = native::check_data_folder(folder_, false);
  ASSERT_TRUE(problem);
  EXPECT_THAT(*problem, HasSubstr(db.string() + " 无法写入（没有写入权限）"));
  ::chmod(db.c_str(), 0600);
  ::chmod(folder_.c_str(), 0500);
  problem = native::check_data_folder(folder_, true);
  ASSERT_TRUE(problem);
  EXPECT_THAT(*problem, HasSubstr("没有写入权限"));
}

TEST_F(StorageCheck, ThePagesHearOfAChangeOnceAndWhenItPasses) {
  // Fine at first: nothing to say.
  EXPECT_EQ(native::storage_problem(app_), platform::Json(nullptr));
  fs::remove_all(folder_);
  write(folder_, "in the way");
  auto problem = native::storage_problem(app_);
  ASSERT_TRUE(problem.is_string());
  (void)native::storage_problem(app_);
  fs::remove(folder_);
  EXPECT_EQ(native::storage_problem(app_), platform::Json(nullptr));
  std::vector<platform::Json> told;
  for (const auto& e : app_.emitted())
    if (e.event == "storage:error") told.push_back(e.payload);
  EXPECT_EQ(told, (std::vector<platform::Json>{problem, nullptr})) << "each change once";
}

}  // namespace
