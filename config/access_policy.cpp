/*
 * Answers two questions from tables filled once in the constructor: may a window call an
 * operation, and does a URL lie in the HTTP scope. The constructor expands the static grant list
 * into allowed_, keyed by full operation name, and gives the http operations numbered entries in
 * scopes_. allows() consults denials before grants and matches window labels with glob_match().
 * url_in_scope() runs both the URL and the scope patterns through parse_url_origin(), so the
 * comparison is between normalised origins, not strings. After construction the tables are only
 * read.
 */
#include "config/access_policy.h"

#include <cctype>
#include <initializer_list>
#include <utility>

namespace config {
namespace {

// Used both to build the table keys and to recognise table-checked names in allows(), so the two
// can't drift apart.
const std::string kPluginPrefix = "plugin:";

// The list member only points at its array, which lives as long as the static table does. An entry
// built from a temporary list would dangle.
struct ServiceGrant {
  const char* service;
  std::initializer_list<const char*> operations;
};

// The operations granted to every window kind, by service.
const ServiceGrant kGranted[] = {
    {"app",
     {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"register"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_always_on_top",
      "set_focus",
      "show",
      "start_dragging",
      "theme",
      "title",
      "unmaximize"}},
};

// Granted once by the window service's default set and once by name.
const char* const kGrantedTwice = "plugin:window|is_maximized";

// The cast matters because tolower() is undefined for negative char values, which bytes above 0x7F
// can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Leaves out '%', so a host with percent escapes is refused rather than decoded.
bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// The dot admits an IPv4 tail, as in ::ffff:1.2.3.4.
bool is_ipv6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// A scope pattern "<origin>/**": any URL of that origin.
bool url_matches(const platform::Json& entry, const UrlOrigin& origin) {
  // An entry of another shape matches nothing, whether it stands in an allow or a deny list.
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
  const std::string pattern = entry["url"].get<std::string>();
  const std::string tail = "/**";
  if (pattern.size() < tail.size() || pattern.compare(pattern.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  // The tail is cut and one slash put back, so the pattern passes through the same parser as the
  // URL. Letter case and a written default port therefore make no difference.
  auto allowed = parse_url_origin(pattern.substr(0, pattern.size() - tail.size()) + "/");
  return allowed && *allowed == origin;
}

}  // namespace

// Checks run left to right over characters, scheme, authority, host and port, and the first
// failure gives none. An IPv6 host keeps its brackets in the result.
std::optional<UrlOrigin> parse_url_origin(const std::string& url) {
  // Covers the whole URL, so a space in the path or query refuses it as well.
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '\\') return std::nullopt;
  }
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return std::nullopt;
  }
  UrlOrigin origin;
  origin.scheme = lower(url.substr(0, colon));
  int default_port = 0;
  if (origin.scheme == "http") {
    default_port = 80;
  } else if (origin.scheme == "https") {
    default_port = 443;
  } else {
    return std::nullopt;
  }
  // colon + 1 is at most the length, so compare() can't throw. A URL that ends at its colon
  // compares an empty piece and is refused.
  if (url.compare(colon + 1, 2, "//") != 0) return std::nullopt;
  const std::size_t start = colon + 3;
  // Without a delimiter find_first_of() returns npos, which the minimum turns into the end of the
  // string.
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string authority = url.substr(start, end - start);
  if (authority.find('@') != std::string::npos) return std::nullopt;

  std::string host, port;
  // A bracketed address is split off first because its own colons would be taken for the port
  // separator: "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    for (std::size_t i = 1; i < close; ++i) {
      if (!is_ipv6_char(host[i])) return std::nullopt;
    }
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else {
    const auto port_colon = authority.find(':');
    // With no colon this takes the whole authority. With two, as in "host:80:90", the port becomes
    // "80:90" and fails the digit check.
    host = authority.substr(0, port_colon);
    if (port_colon != std::string::npos) port = authority.substr(port_colon + 1);
    for (char c : host) {
      if (!is_host_char(c)) return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  origin.host = lower(host);

  // An empty port, written as "host:" or left out, means the default, so under http "host",
  // "host:" and "host:80" are equal.
  if (port.empty()) {
    origin.port = default_port;
  } else {
    // Five digits at most keep the value under 100,000, so the int can't overflow. "70000" passes
    // here and fails the range check below.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    origin.port = value;
  }
  return origin;
}

// Keeps only the latest star to return to, so it needs no recursion. With "a*bc" on "abbc" the
// star first takes nothing, "b" matches, then "c" fails on the second "b". The star then takes one
// character and "bc" matches the rest.
bool glob_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal case, so a star in the pattern stays a wildcard even where the
    // text also has a star.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Mismatch: let the last star swallow one more character and retry the pattern just after
      // it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here means the text ended too early. An empty pattern matches only empty
  // text.
  return p == pattern.size();
}

std::string acl_refusal(const std::string& operation) { return "Command " + operation + " not allowed by ACL"; }

std::string scope_refusal(const std::string& url) { return "url not allowed on the configured scope: " + url; }

CompiledAccessPolicy::CompiledAccessPolicy(const std::string& service_origin) {
  std::string origin = service_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();

  // Each http operation gets its own scope with the same pattern, so its five operations take keys
  // 1 to 5.
  uint32_t next_scope = 1;
  for (const ServiceGrant& service : kGranted) {
    for (const char* operation : service.operations) {
      OperationGrant grant;
      grant.window_patterns = {"main", "sticky-*", "task-modal"};
      if (std::string(service.service) == "http") {
        grant.scope = next_scope;
        scopes_[next_scope++] = OperationScope{{platform::Json{{"url", origin + "/**"}}}, {}};
      }
      // Gives names such as "plugin:shell|open", the form callers must pass to allows().
      const std::string name = kPluginPrefix + service.service + "|" + operation;
      auto& grants = allowed_[name];
      grants.push_back(grant);
      // The second copy doesn't change what allows() answers; it shows only through allowed().
      if (name == kGrantedTwice) grants.push_back(grant);
    }
  }
}

bool CompiledAccessPolicy::allows(const std::string& operation, const std::string& window_label, bool local) const {
  // Names without the prefix never reach the tables, and the window label plays no part in them.
  if (operation.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) return local;
  // Origin must agree exactly, then one hit in either pattern list is enough. The constructor
  // leaves local at true, so its grants don't match remote pages.
  auto matches = [&](const OperationGrant& grant) {
    if (grant.local != local) return false;
    for (const auto& pattern : grant.window_patterns) {
      if (glob_match(pattern, window_label)) return true;
    }
    for (const auto& pattern : grant.webview_patterns) {
      if (glob_match(pattern, window_label)) return true;
    }
    return false;
  };
  // Read before the grants so that a matching denial wins over any of them.
  if (auto it = denied_.find(operation); it != denied_.end()) {
    for (const auto& grant : it->second) {
      if (matches(grant)) return false;
    }
  }
  auto it = allowed_.find(operation);
  // An operation that isn't listed is refused for every window.
  if (it == allowed_.end()) return false;
  for (const auto& grant : it->second) {
    if (matches(grant)) return true;
  }
  return false;
}

bool CompiledAccessPolicy::url_in_scope(const std::string& url) const {
  auto origin = parse_url_origin(url);
  if (!origin) return false;
  // An allow only sets a flag, while a deny returns at once, so a deny in a later scope still
  // overrides an earlier allow.
  bool allowed = false;
  for (const auto& [number, scope] : scopes_) {
    for (const auto& entry : scope.deny) {
      if (url_matches(entry, *origin)) return false;
    }
    for (const auto& entry : scope.allow) {
      if (url_matches(entry, *origin)) allowed = true;
    }
  }
  return allowed;
}

std::shared_ptr<const platform::AccessPolicy> build_access_policy(const std::string& service_origin) {
  return std::make_shared<const CompiledAccessPolicy>(service_origin);
}

}  // namespace config
