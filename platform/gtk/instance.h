// One program per data folder: the first launch holds a lock file in the
// folder and listens on a socket beside it; a later launch hands its
// arguments over through the socket and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::gtk {

inline constexpr const char* kInstanceLockName = "quillet.lock";
inline constexpr const char* kInstanceSocketName = "quillet.sock";

// Takes the folder's lock for the rest of the process's life. True when
// taken, false when another program holds it, an error when the lock file
// cannot be opened (the folder cannot be written: the start-up check
// reports that).
Result<bool> take_instance_lock(const std::filesystem::path& folder);

// Hands `args` to the program that listens on the folder's socket, waiting
// up to `patience` for its acknowledgement.
Status hand_over_launch(const std::filesystem::path& folder, const std::vector<std::string>& args,
                        std::chrono::milliseconds patience);

enum class Launch { First, HandedOver };
// The first program on `folder` takes its lock; a later one hands `args`
// to it. A holder that is still starting (not listening yet) or just
// ending (its lock about to go) is waited for up to `patience`.
Result<Launch> claim_or_hand_over(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                  std::chrono::milliseconds patience);

// Listens for later launches; `on_launch` gets each one's arguments on the
// UI thread. Only processes of the same user are heard.
Status listen_for_launches(const std::filesystem::path& folder,
                           std::function<void(std::vector<std::string>)> on_launch);

// The arguments as they travel: a JSON array of texts on one line; nothing
// for a malformed or too deeply nested message.
std::string encode_launch(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> decode_launch(std::string_view line);

}  // namespace platform::gtk
