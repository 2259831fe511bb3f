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

// The start-up check of the application's data folder: an error with the
// message when it cannot take data.
platform::Status check_storage_at_start(platform::App& app);

// Checks the data folder every few seconds from now on; a change is
// reported on standard error, in the debug log and to every page as
// `storage:error` (the message, or null once it is fine again).
void watch_storage(platform::App& app);

// The data folder's state now, as `storage:error` carries it.
platform::Json storage_problem(platform::App& app);

}  // namespace native
