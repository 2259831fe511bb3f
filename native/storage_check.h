// Whether the data folder can take the program's data: the page's local
// storage and the debug log live there, and a store that cannot be written
// loses what the person enters without a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace native {

// Below this much free space the data folder has no room.
inline constexpr std::uint64_t kMinFreeBytes = 16u << 20;

// What was found wrong, in plain words for the person, or nothing when the
// folder is fine. At start-up (`probe` set) a small file is written, synced
// and removed, the one test that cannot be fooled; later checks only look,
// so that they cost no writes.
std::optional<std::string> check_data_folder(const std::filesystem::path& folder, bool probe);

// The folder of the page's local-storage databases (one per origin).
std::filesystem::path local_storage_folder(const std::filesystem::path& data_folder);

// What reading a local-storage database found: `damaged` with the reason
// when it cannot be read (not a database, malformed, empty); neither
// damaged nor checked (a lock, a read error) leaves it to the web engine.
struct LocalStorageReading {
  bool damaged = false;
  std::string detail;  // why, for the log; empty when it reads well
};

// Reads `db` (with its write-ahead log when one is left) and never writes it.
LocalStorageReading read_local_storage(const std::filesystem::path& db);

// Moves every damaged local-storage database of the data folder, with its
// log files, into a new folder beside them (the web engine would remove
// it and start empty). The message for the person naming that folder, or
// nothing when all read well; an error when one could not be moved.
platform::Result<std::optional<std::string>> keep_damaged_local_storage(const std::filesystem::path& data_folder);

// The start-up check of the application's data folder: an error with the
// message when it cannot take data. Damaged local storage is kept aside
// and the program starts; the main window's page hears of it once.
platform::Status check_storage_at_start(platform::App& app);

// The notice of the start-up check for the person (local storage kept
// aside), handed out once; null when there is none or it was taken.
platform::Json take_start_notice();

// Checks the data folder every few seconds from now on; a change is
// reported on standard error, in the debug log and to every page as
// `storage:error` (the message, or null once it is fine again).
void watch_storage(platform::App& app);

// The data folder's state now, as `storage:error` carries it.
platform::Json storage_problem(platform::App& app);

}  // namespace native
