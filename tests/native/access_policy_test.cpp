#include "config/access_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using config::CompiledAccessPolicy;

const std::string kOrigin = "http://127.0.0.1:8787";

TEST(AccessPolicyTable, GrantsTheSameOperationsToTheThreeWindowKindsForLocalPagesOnly) {
  CompiledAccessPolicy policy(kOrigin);
  EXPECT_EQ(policy.allowed().size(), 112u);
  EXPECT_TRUE(policy.denied().empty());
  for (const auto& [name, grants] : policy.allowed()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("plugin:", 0), 0u);
    EXPECT_EQ(grants.size(), name == "plugin:window|is_maximized" ? 2u : 1u);
    for (const auto& grant : grants) {
      EXPECT_TRUE(grant.local);
      EXPECT_EQ(grant.window_patterns, (std::vector<std::string>{"main", "sticky-*", "task-modal"}));
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_EQ(grant.scope.has_value(), name.rfind("plugin:http|", 0) == 0);
    }
  }
}

TEST(AccessPolicyTable, CountsPerService) {
  CompiledAccessPolicy policy(kOrigin);
  std::map<std::string, int> per_service;
  for (const auto& [name, grants] : policy.allowed()) {
    per_service[name.substr(7, name.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"autostart", 3}, {"deep-link", 1}, {"event", 4},   {"global-shortcut", 1},
      {"http", 5},  {"image", 5},     {"menu", 22},     {"path", 8},    {"resources", 1},
      {"shell", 1}, {"tray", 12},     {"webview", 4},   {"window", 37},
  };
  EXPECT_EQ(per_service, expected);
}

TEST(AccessPolicyTable, EachHttpOperationHasItsOwnScopeOnTheServiceOrigin) {
  CompiledAccessPolicy policy(kOrigin + "/");
  std::set<uint32_t> numbers;
  for (const auto& [name, grants] : policy.allowed()) {
    if (grants[0].scope) numbers.insert(*grants[0].scope);
  }
  EXPECT_EQ(numbers, (std::set<uint32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(policy.scopes().size(), 5u);
  for (const auto& [number, scope] : policy.scopes()) {
    ASSERT_EQ(scope.allow.size(), 1u);
    EXPECT_EQ(scope.allow[0], (platform::Json{{"url", kOrigin + "/**"}}));
    EXPECT_TRUE(scope.deny.empty());
  }
}

struct PolicyCase {
  std::string operation;
  std::string label;
  bool local;
  bool allowed;
};

TEST(AccessPolicy, AllowsByOperationLabelAndOrigin) {
  const PolicyCase cases[] = {
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:deep-link|get_current", "sticky-42", true, true},
      {"plugin:deep-link|get_current", "task-modal", true, true},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:deep-link|register", "sticky-42", true, false},
      {"plugin:window|start_dragging", "sticky-abc_1:2/3", true, true},
      {"plugin:window|start_dragging", "sticky-", true, true},
      {"plugin:window|start_dragging", "stickyabc", true, false},
      {"plugin:window|start_dragging", "sticky", true, false},
      {"plugin:window|start_dragging", "Sticky-1", true, false},
      {"plugin:window|start_dragging", "xsticky-1", true, false},
      {"plugin:window|start_dragging", "main2", true, false},
      {"plugin:window|start_dragging", "task-modal-2", true, false},
      {"plugin:window|start_dragging", "other", true, false},
      {"plugin:window|start_dragging", "", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_size", "sticky-1", true, false},
      {"plugin:window|set_size", "task-modal", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:window|unminimize", "main", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:notification|request_permission", "task-modal", true, false},
      {"plugin:global-shortcut|register", "main", true, true},
      {"plugin:global-shortcut|unregister", "main", true, false},
      {"plugin:window|is_maximized", "task-modal", true, true},
      {"plugin:http|fetch", "sticky-7", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:Window|show", "main", true, false},
      {"plugin:window|show ", "main", true, false},
      {"window|show", "main", true, true},  // no prefix: a native command name
      // A page of another origin can call no framework operation.
      {"plugin:deep-link|get_current", "main", false, false},
      {"plugin:http|fetch", "main", false, false},
      // Native commands pass to the dispatcher from every window.
      {"create_sticky_window", "main", true, true},
      {"create_sticky_window", "sticky-1", true, true},
      {"create_sticky_window", "task-modal", true, true},
      {"create_sticky_window", "main", false, false},
  };
  auto policy = config::build_access_policy(kOrigin);
  for (const auto& c : cases) {
    EXPECT_EQ(policy->allows(c.operation, c.label, c.local), c.allowed)
        << c.operation << " from " << c.label << (c.local ? " (local)" : " (remote)");
  }
}

TEST(AccessPolicy, RefusalTexts) {
  EXPECT_EQ(config::acl_refusal("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(config::scope_refusal("http://evil.example/x"),
            "url not allowed on the configured scope: http://evil.example/x");
}

TEST(GlobMatch, MatchesTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mai", false},
      {"main", "main-", false},
      {"sticky-*", "sticky-", true},
      {"sticky-*", "sticky-x", true},
      {"sticky-*", "sticky", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*-modal", "task-modal", true},
      {"a**", "a", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

struct ScopeCase {
  std::string url;
  bool in_scope;
};

TEST(HttpScope, AcceptsExactlyTheServiceOrigin) {
  const ScopeCase cases[] = {
      {"http://127.0.0.1:8787/api/v1/tasks?listId=1&x=%20y", true},
      {"http://127.0.0.1:8787/", true},
      {"http://127.0.0.1:8787", true},
      {"http://127.0.0.1:8787?q=1", true},
      {"http://127.0.0.1:8787/a/b#frag", true},
      {"HTTP://127.0.0.1:8787/api", true},
      {"http://127.0.0.1:8788/api", false},   // other port
      {"http://127.0.0.1/api", false},        // default port 80
      {"http://127.0.0.1:/api", false},       // empty port: default
      {"https://127.0.0.1:8787/api", false},  // other scheme
      {"ftp://127.0.0.1:8787/api", false},
      {"http://localhost:8787/api", false},  // other host
      {"http://sub.127.0.0.1:8787/api", false},
      {"http://127.0.0.1.evil.example:8787/api", false},
      {"http://127.0.0.1:8787@evil.example/", false},  // user information
      {"http://user:pw@127.0.0.1:8787/", false},
      {"http://127.0.0.1:8787\\@evil.example/", false},
      {"http://evil.example/?next=http://127.0.0.1:8787/", false},
      {"http://evil.example/http://127.0.0.1:8787", false},
      {"http://127.0.0.1:8787 /", false},
      {"http://127.0.0.1:87870/", false},
      {"http://127.0.0.1:99999/", false},
      {"http:/127.0.0.1:8787/", false},
      {"127.0.0.1:8787/api", false},
      {"/api/v1/tasks", false},
      {"", false},
  };
  auto policy = config::build_access_policy(kOrigin);
  for (const auto& c : cases) EXPECT_EQ(policy->url_in_scope(c.url), c.in_scope) << c.url;
}

TEST(HttpScope, HttpsOriginWithDefaultPort) {
  const ScopeCase cases[] = {
      {"https://api.quillet.example/api/v1/auth/refresh?x=1", true},
      {"https://API.Quillet.Example/api", true},
      {"https://api.quillet.example:443/api", true},
      {"https://api.quillet.example:8443/api", false},
      {"http://api.quillet.example/api", false},
      {"https://sub.api.quillet.example/api", false},
      {"https://quillet.example/api", false},
      {"https://api.quillet.example.evil.com/api", false},
  };
  auto policy = config::build_access_policy("https://api.quillet.example");
  for (const auto& c : cases) EXPECT_EQ(policy->url_in_scope(c.url), c.in_scope) << c.url;
}

TEST(HttpScope, BuiltWithTheConfiguredServiceOrigin) {
  auto policy = config::build_access_policy(QUILLET_SERVICE_ORIGIN);
  EXPECT_TRUE(policy->url_in_scope(std::string(QUILLET_SERVICE_ORIGIN) + "/api/v1/tasks"));
}

TEST(HttpScope, MalformedServiceOriginAllowsNothing) {
  auto policy = config::build_access_policy("not a url");
  EXPECT_FALSE(policy->url_in_scope("http://127.0.0.1:8787/"));
}

TEST(UrlOrigin, ParsesSchemeHostAndPort) {
  auto v6 = config::parse_url_origin("http://[::1]:8787/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8787);
  auto https = config::parse_url_origin("HTTPS://Example.COM");
  ASSERT_TRUE(https);
  EXPECT_EQ(*https, (config::UrlOrigin{"https", "example.com", 443}));
  EXPECT_FALSE(config::parse_url_origin("http://[::1/x"));
  EXPECT_FALSE(config::parse_url_origin("http://ex%61mple.com/"));
  EXPECT_FALSE(config::parse_url_origin("http:///path"));
}

}  // namespace
