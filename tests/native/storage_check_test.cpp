/*
 * Tests whether the data folder can be written and whether the web engine's local storage is
 * intact, using real files and real SQLite databases in the fake app's data folder. The folder
 * check returns a message for the user or nothing, and storage_problem passes changes of that
 * answer on to the pages. The start check also moves a damaged database aside and leaves a notice
 * that can be taken once. Databases are made through SQLite and then damaged by rewriting their
 * bytes, and the folders are compared before and after to show what was touched.
 */
#include "native/storage_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "fakes/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class StorageCheck : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = app_.data_dir().value(); }
  // A test may have removed write access, which would keep the folder from being cleaned up.
  // Errors are ignored because some tests leave a file or nothing at this path.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // Makes missing parent folders and replaces the old content. The stream is a temporary, so the
  // file is closed and complete when the line ends.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so callers that care check for
  // existence first.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file under `folder` with its bytes.
  static std::map<std::string, std::string> files_under(const fs::path& folder) {
    // Keys are relative paths, so the contents of two different folders can be compared directly.
    // A missing folder gives an empty map instead of an exception.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = read(it->path());
    return files;
  }
  // A failed ASSERT leaves only this helper. The caller carries on, with the test marked as
  // failed.
  static void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }
  // A local-storage database as the web engine leaves it: the item table in
  // write-ahead mode with `rows` entries of 1 kB. With `copy_live_to`, its
  // files are copied there while it is still open (as a killed program
  // leaves them: the log holds the data).
  static void make_local_storage(const fs::path& db, int rows, const fs::path& copy_live_to = {}) {
    fs::create_directories(db.parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    exec(handle, "PRAGMA journal_mode=WAL");
    exec(handle, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)");
    for (int i = 0; i < rows; ++i)
      exec(handle, "INSERT INTO ItemTable VALUES ('key" + std::to_string(i) + "', zeroblob(1024))");
    // The copy must come before the close: when the last connection closes, SQLite moves the log
    // into the database and removes the two side files.
    if (!copy_live_to.empty()) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from(db.string() + suffix);
        if (fs::exists(from)) fs::copy_file(from, copy_live_to.string() + suffix, fs::copy_options::overwrite_existing);
      }
    }
    sqlite3_close(handle);
  }

  fakes::FakeApp app_;
  fs::path folder_;
};

TEST_F(StorageCheck, AFolderThatTakesDataPassesAndIsLeftAsItWas) {
  // A healthy database is present, so this also shows that the start check leaves it alone.
  make_local_storage(native::local_storage_folder(folder_) / "quillet_localhost_0.localstorage", 3);
  // The second argument asks for a trial write in the folder. Without it, the check must do with
  // what is already there.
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

// A file stands where a folder is needed, once at the data folder and once one level below. The
// message must name the exact place and say that saved data is not deleted.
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
    // Clears what the previous case left, whether file or folder. The write below then makes the
    // parent again where needed.
    fs::remove_all(folder_);
    write(c.blocked, "in the way");
    // The blocked place must be found with and without the trial write.
    for (bool probe : {true, false}) {
      auto problem = native::check_data_folder(folder_, probe);
      ASSERT_TRUE(problem) << c.name;
      EXPECT_THAT(*problem, HasSubstr("岚笺无法保存数据")) << c.name;
      EXPECT_THAT(*problem, HasSubstr(c.named.string() + " 无法写入（该位置被一个文件占用）")) << c.name;
      EXPECT_THAT(*problem, HasSubstr("已保存的数据不会被删除")) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(c.blocked)) << c.name << ": nothing is removed";
  }
  // The file of the last case is still in the way, so the start check has to fail with the same
  // reason.
  auto start = native::check_storage_at_start(app_);
  ASSERT_FALSE(start.ok());
  EXPECT_THAT(start.error().message, HasSubstr("该位置被一个文件占用"));
}

TEST_F(StorageCheck, AFolderWithoutWriteAccessIsReported) {
  // Root can write regardless of the mode bits, so the checks below would find no problem.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path db = folder_ / "webkit" / "localstorage" / "quillet_localhost_0.localstorage";
  write(db, "tasks");
  ::chmod(db.c_str(), 0400);
  // The folder itself is writable and no trial write is made, so the problem can come only from
  // looking at the read-only database file.
  auto problem = native::check_data_folder(folder_, false);
  ASSERT_TRUE(problem);
  EXPECT_THAT(*problem, HasSubstr(db.string() + " 无法写入（没有写入权限）"));
  ::chmod(db.c_str(), 0600);
  ::chmod(folder_.c_str(), 0500);
  // Now the file is writable again but the folder is not, so the trial write is what fails.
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
  // Four calls, two events: the message when the folder breaks and null when it works again. The
  // repeated call in between stays silent.
  EXPECT_EQ(told, (std::vector<platform::Json>{problem, nullptr})) << "each change once";
}

// Each case is read and then compared byte for byte, because opening a database in write-ahead
// mode the normal way can create or change the files beside it.
TEST_F(StorageCheck, LocalStorageIsReadWithoutBeingWritten) {
  const fs::path dir = folder_ / "cases";
  fs::create_directories(dir);
  const fs::path model = dir / "model.localstorage";
  make_local_storage(model, 40);
  // Taken after the database was closed, so the log is already merged and this one file holds
  // everything.
  const std::string intact = read(model);
  // The cuts below fall at 4096 bytes and at half the size, so the file must be large enough for
  // them to remove real pages.
  ASSERT_GT(intact.size(), 8u * 4096) << "several pages";
  struct Case {
    const char* name;
    // Puts the case's files at the given path, with side files if it needs them.
    std::function<void(const fs::path&)> make;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"intact", [&](const fs::path& db) { write(db, intact); }, false},
      {"killed while open: the log holds the data", [&](const fs::path& db) { make_local_storage(dir / "live-source.localstorage", 20, db); }, false},
      {"intact beside a log of garbage", [&](const fs::path& db) {
         // The database is complete without its log, so a log that is not one must not count as
         // damage.
         write(db, intact);
         write(db.string() + "-wal", "not a log");
         write(db.string() + "-shm", "not an index");
       }, false},
      {"overwritten with garbage", [&](const fs::path& db) {
         std::string garbage(intact.size(), '\0');
         // A fixed formula gives the same bytes on every run. The first is 13, so the file does
         // not begin like a SQLite database.
         for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
         write(db, garbage);
       }, true},
      {"truncated to nothing", [&](const fs::path& db) { write(db, ""); }, true},
      {"truncated inside its header", [&](const fs::path& db) { write(db, intact.substr(0, 50)); }, true},
      {"truncated to its first page", [&](const fs::path& db) { write(db, intact.substr(0, 4096)); }, true},
      {"truncated by half", [&](const fs::path& db) { write(db, intact.substr(0, intact.size() / 2)); }, true},
      {"a page in the middle zeroed", [&](const fs::path& db) {
         std::string zeroed = intact;
         // Clears bytes 4096 to 8191 and leaves the header whole, so looking at the header alone
         // would miss this damage.
         std::fill(zeroed.begin() + 4096, zeroed.begin() + 8192, '\0');
         write(db, zeroed);
       }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case, so side files of one case cannot end up beside the next.
    const fs::path db = dir / ("case" + std::to_string(n++) + ".localstorage");
    c.make(db);
    // Holds only the files that exist, so a side file created by the reading shows up as a
    // difference too.
    std::map<std::string, std::string> before;
    for (const char* suffix : {"", "-wal", "-shm"})
      if (fs::exists(db.string() + suffix)) before[suffix] = read(db.string() + suffix);
    auto reading = native::read_local_storage(db);
    EXPECT_EQ(reading.damaged, c.damaged) << c.name << ": " << reading.detail;
    if (!c.damaged) EXPECT_EQ(reading.detail, "") << c.name;
    std::map<std::string, std::string> after;
    for (const char* suffix : {"", "-wal", "-shm"})
      if (fs::exists(db.string() + suffix)) after[suffix] = read(db.string() + suffix);
    EXPECT_TRUE(after == before) << c.name << ": nothing is written or made beside it";
  }
}

// Only the damaged database may move. Its log and index go with it, since the log can hold data
// that is not yet in the main file.
TEST_F(StorageCheck, DamagedLocalStorageIsMovedAsideWithItsLogAndThePageIsToldOnce) {
  const fs::path dir = native::local_storage_folder(folder_);
  // Absent: nothing to do or say.
  ASSERT_TRUE(native::check_storage_at_start(app_).ok());
  // With no database there is no damage, so no notice is left.
  EXPECT_EQ(native::take_start_notice(), platform::Json(nullptr));

  make_local_storage(dir / "quillet_localhost_0.localstorage", 5);
  make_local_storage(dir / "other_origin_0.localstorage", 5);
  // The size is a plausible two pages, but the content is not a database.
  write(dir / "quillet_localhost_0.localstorage", std::string(8192, 'x'));
  write(dir / "quillet_localhost_0.localstorage-wal", "log");
  write(dir / "quillet_localhost_0.localstorage-shm", "index");
  const std::string intact = read(dir / "other_origin_0.localstorage");
  auto damaged = files_under(dir);
  // What remains is what the side folder must contain: the damaged database and its two side
  // files.
  damaged.erase("other_origin_0.localstorage");

  ASSERT_TRUE(native::check_storage_at_start(app_).ok()) << "the program still starts";
  std::vector<fs::path> asides;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().rfind("localstorage-damaged-", 0) == 0) asides.push_back(entry.path());
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_TRUE(files_under(asides[0]) == damaged) << "kept byte for byte, with its log";
  // Comparing the whole folder shows both that the damaged files are gone and that the intact one
  // is unchanged.
  EXPECT_TRUE(files_under(dir) == (std::map<std::string, std::string>{{"other_origin_0.localstorage", intact}}))
      << "an intact database stays where it is";

  auto notice = native::take_start_notice();
  ASSERT_TRUE(notice.is_string());
  EXPECT_THAT(notice.get<std::string>(), HasSubstr("本地数据已损坏"));
  EXPECT_THAT(notice.get<std::string>(), HasSubstr(asides[0].string())) << "it names where the copy is";
  EXPECT_EQ(native::take_start_notice(), platform::Json(nullptr)) << "told once";

  // A second damage the same second gets a folder of its own.
  write(dir / "other_origin_0.localstorage", "not a database at all");
  // Called directly, without the start check around it, to get at the returned result.
  auto again = native::keep_damaged_local_storage(folder_);
  ASSERT_TRUE(again.ok());
  // The result has two layers: ok says that the step worked, and the value inside is set because
  // something was moved.
  ASSERT_TRUE(again.value());
  EXPECT_TRUE(fs::exists(asides[0] / "quillet_localhost_0.localstorage")) << "the first copy stays";
  EXPECT_FALSE(fs::exists(dir / "other_origin_0.localstorage"));
}

}  // namespace
