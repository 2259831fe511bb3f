// Settings from command-line flags, with environment fallbacks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qs {

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data_dir;
  int64_t token_ttl_s = 3600;
  std::set<std::string> admin_emails;  // lower case
  std::string smtp_url;
  std::string smtp_from = "Quillet <no-reply@quillet.local>";
  std::vector<std::string> cors_origins;
  bool test_control = false;
  int64_t ai_timeout_s = 30;  // the longest wait for the language model
  uint64_t uploads_max_bytes = 512ull * 1024 * 1024;  // all avatar pictures together
};

// What the command line asks for.
struct ParsedArgs {
  Settings settings;
  bool show_help = false;
  bool show_version = false;
};

// Throws std::invalid_argument with a message for the user on a bad flag.
ParsedArgs parse_args(int argc, const char* const* argv);

std::string usage_text();

// Default data folder: $XDG_DATA_HOME/quillet-service or ~/.local/share/quillet-service.
std::string default_data_dir();

}  // namespace qs
