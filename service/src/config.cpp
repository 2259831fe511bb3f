/*
 * Builds the service's settings in layers: the struct defaults come first, then environment
 * variables, then command-line flags, and a later layer overwrites an earlier one. Values that
 * need checking go through the same set_ helpers in both layers, so a bad environment value leaves
 * parse_args as std::invalid_argument just as a bad flag does. The default data folder is worked
 * out last, once neither layer has named one.
 */
#include "config.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "util.hpp"

namespace qs {

namespace {

// An unset variable and one set to the empty text both come back as "", so an empty variable
// counts as absent.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Empty pieces are dropped after trimming, so "a, ,b," gives just "a" and "b", and an empty text
// gives an empty list.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = trim(std::string_view(text).substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    // After the last piece end equals text.size(), so start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return out;
}

void set_listen(Settings& s, const std::string& value) {
  // Splitting at the last colon lets an IPv6 host keep its own: "[::1]:8787" gives "[::1]" and
  // "8787". A colon at position 0 would leave the host empty and is refused.
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw std::invalid_argument("--listen expects HOST:PORT, got \"" + value + "\"");
  std::string host = value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port_text = value.substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(port_text.c_str(), &end, 10);
  // strtol stops at the first character it can't read, so *end catches "80x". Empty text needs its
  // own test because end then already points at the terminator.
  if (port_text.empty() || *end != '\0' || port < 0 || port > 65535)
    throw std::invalid_argument("--listen has a bad port: \"" + port_text + "\"");
  s.host = host;
  s.port = static_cast<int>(port);
}

void set_ttl(Settings& s, const std::string& value) {
  char* end = nullptr;
  const long long ttl = std::strtoll(value.c_str(), &end, 10);
  // The upper limit is 30 days, 2592000 seconds. A number too large for long long comes back
  // clamped to the maximum and fails the same test.
  if (value.empty() || *end != '\0' || ttl < 1 || ttl > 30LL * 86400)
    throw std::invalid_argument("--token-ttl expects seconds between 1 and 2592000, got \"" +
                                value + "\"");
  s.token_ttl_s = ttl;
}

void set_ai_timeout(Settings& s, const std::string& value) {
  char* end = nullptr;
  const long long seconds = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || seconds < 1 || seconds > 600)
    throw std::invalid_argument("--ai-timeout expects seconds between 1 and 600, got \"" + value + "\"");
  s.ai_timeout_s = seconds;
}

void set_uploads_max(Settings& s, const std::string& value) {
  char* end = nullptr;
  const long long mb = std::strtoll(value.c_str(), &end, 10);
  // The ceiling of 1048576 MB comes to 2^40 bytes, so the multiplication below can't overflow
  // uint64_t.
  if (value.empty() || *end != '\0' || mb < 1 || mb > 1024 * 1024)
    throw std::invalid_argument("--uploads-max-mb expects a whole number of megabytes, got \"" + value + "\"");
  s.uploads_max_bytes = static_cast<uint64_t>(mb) * 1024 * 1024;
}

void set_admins(Settings& s, const std::string& value) {
  // The list replaces the earlier one instead of adding to it, so the flag discards addresses
  // taken from the environment.
  s.admin_emails.clear();
  for (auto& e : split_list(value)) s.admin_emails.insert(to_lower(e));
}

bool truthy(const std::string& v) {
  const std::string l = to_lower(trim(v));
  return l == "1" || l == "true" || l == "yes" || l == "on";
}

}  // namespace

std::string default_data_dir() {
  std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg + "/quillet-service";
  std::string home = env("HOME");
  // With neither variable set, the folder is relative to the working directory.
  if (home.empty()) home = ".";
  return home + "/.local/share/quillet-service";
}

std::string usage_text() {
  return "Usage: quillet-service [options]\n"
         "  --listen HOST:PORT     address to listen on (QUILLET_SERVICE_LISTEN; default "
         "127.0.0.1:8787; port 0 picks a free one)\n"
         "  --data-dir PATH        data folder (QUILLET_SERVICE_DATA; default "
         "$XDG_DATA_HOME/quillet-service)\n"
         "  --token-ttl SECONDS    access-token lifetime (QUILLET_SERVICE_TOKEN_TTL; default "
         "3600)\n"
         "  --admin-emails LIST    comma-separated administrator e-mail addresses "
         "(QUILLET_SERVICE_ADMIN_EMAILS)\n"
         "  --smtp-url URL         SMTP relay for sign-in codes, e.g. smtp://host:587 "
         "(QUILLET_SERVICE_SMTP_URL; default: write them to the outbox file)\n"
         "  --smtp-from ADDRESS    sender of those mails (QUILLET_SERVICE_SMTP_FROM)\n"
         "  --cors-origins LIST    comma-separated origins allowed by CORS "
         "(QUILLET_SERVICE_CORS_ORIGINS; default none)\n"
         "  --ai-timeout SECONDS   longest wait for the configured language model before the "
         "rules answer (QUILLET_SERVICE_AI_TIMEOUT; default 30)\n"
         "  --uploads-max-mb N     room for all avatar pictures together "
         "(QUILLET_SERVICE_UPLOADS_MAX_MB; default 512)\n"
         "  --test-control         enable the /test/ control endpoints "
         "(QUILLET_SERVICE_TEST_CONTROL=1)\n"
         "  --help, --version\n";
}

ParsedArgs parse_args(int argc, const char* const* argv) {
  ParsedArgs out;
  Settings& s = out.settings;

  // Environment first; flags override it.
  if (auto v = env("QUILLET_SERVICE_LISTEN"); !v.empty()) set_listen(s, v);
  // Stored even when empty, since the empty text is what triggers the default at the end.
  s.data_dir = env("QUILLET_SERVICE_DATA");
  if (auto v = env("QUILLET_SERVICE_TOKEN_TTL"); !v.empty()) set_ttl(s, v);
  if (auto v = env("QUILLET_SERVICE_ADMIN_EMAILS"); !v.empty()) set_admins(s, v);
  s.smtp_url = env("QUILLET_SERVICE_SMTP_URL");
  if (auto v = env("QUILLET_SERVICE_SMTP_FROM"); !v.empty()) s.smtp_from = v;
  if (auto v = env("QUILLET_SERVICE_CORS_ORIGINS"); !v.empty()) s.cors_origins = split_list(v);
  if (auto v = env("QUILLET_SERVICE_TEST_CONTROL"); !v.empty()) s.test_control = truthy(v);
  if (auto v = env("QUILLET_SERVICE_AI_TIMEOUT"); !v.empty()) set_ai_timeout(s, v);
  if (auto v = env("QUILLET_SERVICE_UPLOADS_MAX_MB"); !v.empty()) set_uploads_max(s, v);

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // The split is at the first '=', so a value may itself contain '='. Arguments without the
    // leading "--" are left whole.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Returns the inline value if there was one. Otherwise it moves the loop's own i forward, so
    // the next argument is consumed as the value and isn't read again as an option.
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    // Help and version only set a flag and parsing goes on, so a bad option later on the line
    // still throws.
    if (arg == "--help" || arg == "-h") out.show_help = true;
    else if (arg == "--version") out.show_version = true;
    else if (arg == "--listen") set_listen(s, take());
    else if (arg == "--data-dir") s.data_dir = take();
    else if (arg == "--token-ttl") set_ttl(s, take());
    else if (arg == "--admin-emails") set_admins(s, take());
    else if (arg == "--smtp-url") s.smtp_url = take();
    else if (arg == "--smtp-from") s.smtp_from = take();
    else if (arg == "--cors-origins") s.cors_origins = split_list(take());
    else if (arg == "--ai-timeout") set_ai_timeout(s, take());
    else if (arg == "--uploads-max-mb") set_uploads_max(s, take());
    else if (arg == "--test-control") s.test_control = has_value ? truthy(value) : true;
    else throw std::invalid_argument("unknown option " + arg);
  }
  // This runs after both layers, so an explicit "--data-dir=" also ends up with the default.
  if (s.data_dir.empty()) s.data_dir = default_data_dir();
  return out;
}

}  // namespace qs
