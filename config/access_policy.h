// The compiled access policy: which "plugin:" operations the pages of the
// windows main, sticky-* and task-modal may call, and the HTTP scope.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace config {

// One reason why an operation is allowed.
struct OperationGrant {
  bool local = true;                         // pages of the local origin only
  std::vector<std::string> window_patterns;  // globs over the whole label
  std::vector<std::string> webview_patterns;
  std::optional<uint32_t> scope;  // key into the scope table
};

struct OperationScope {
  std::vector<platform::Json> allow;
  std::vector<platform::Json> deny;
};

// The origin of a URL: lower-case scheme and host, and the port (the
// scheme's default when none is written).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

// Parses the origin of an absolute http(s) URL; none for anything else,
// including URLs with user information or characters that parsers read
// differently (backslashes, spaces, control characters, escapes in the host).
std::optional<UrlOrigin> parse_url_origin(const std::string& url);

// `*` matches any run of characters; everything else literally, over the
// whole text.
bool glob_match(const std::string& pattern, const std::string& text);

std::string acl_refusal(const std::string& operation);  // "Command <op> not allowed by ACL"
std::string scope_refusal(const std::string& url);      // "url not allowed on the configured scope: <url>"

class CompiledAccessPolicy : public platform::AccessPolicy {
 public:
  explicit CompiledAccessPolicy(const std::string& service_origin);

  // A "plugin:" operation is allowed when a grant matches the page's origin
  // and the window's label and no denial matches. Other names are the
  // program's own commands, allowed for pages of the local origin.
  bool allows(const std::string& operation, const std::string& window_label, bool local) const override;
  // The URL's origin is exactly the service origin (any path, query and
  // fragment), and no deny entry matches.
  bool url_in_scope(const std::string& url) const override;

  const std::map<std::string, std::vector<OperationGrant>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<OperationGrant>>& denied() const { return denied_; }
  const std::map<uint32_t, OperationScope>& scopes() const { return scopes_; }

 private:
  std::map<std::string, std::vector<OperationGrant>> allowed_;
  std::map<std::string, std::vector<OperationGrant>> denied_;
  std::map<uint32_t, OperationScope> scopes_;
};

std::shared_ptr<const platform::AccessPolicy> build_access_policy(const std::string& service_origin);

}  // namespace config
