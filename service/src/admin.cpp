// Operator console endpoints under /api/v1/admin; administrators only.
#include "admin.hpp"

#include <algorithm>
#include <vector>

#include "crypto.hpp"
#include "users.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// Local midnight of the service's day, as an ISO instant.
std::string local_midnight_iso(int64_t now_ms, int add_days) {
  const time_t t = static_cast<time_t>(now_ms / 1000);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  tmv.tm_hour = 0;
  tmv.tm_min = 0;
  tmv.tm_sec = 0;
  tmv.tm_mday += add_days;
  tmv.tm_isdst = -1;
  return format_iso(static_cast<int64_t>(mktime(&tmv)) * 1000);
}

int64_t max_streak(const std::vector<std::string>& days) {
  std::vector<int64_t> n;
  for (const auto& d : days)
    if (auto ms = parse_iso(d)) n.push_back(*ms / 86400000);
  std::sort(n.begin(), n.end());
  int64_t best = 0, run = 0;
  for (size_t i = 0; i < n.size(); ++i) {
    run = (i > 0 && n[i] == n[i - 1] + 1) ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

std::string like_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "%";
}

// ---- legal documents ----

const char* kLegalColumns = "id, type, content, version, is_active, created_at";

json legal_json(const Stmt& st) {
  return json{{"id", st.text(0)},      {"type", st.text(1)},
              {"content", st.text(2)}, {"version", st.text(3)},
              {"isActive", st.i64(4) != 0}, {"createdAt", st.text(5)}};
}

json load_legal(Conn& c, const std::string& id) {
  auto st = c.prepare(std::string("SELECT ") + kLegalColumns + " FROM legal_documents WHERE id = ?");
  st.bind(id);
  if (!st.step()) fail(404, "文档不存在");
  return legal_json(st);
}

// ---- providers ----

struct ProviderKind {
  const char* kind;  // "llm" or "speech"
  std::vector<std::string> providers;
  bool tuning;  // temperature and maxTokens
};

const ProviderKind kLlm{"llm", {"bailey", "openai", "deepseek", "azure"}, true};
const ProviderKind kSpeech{"speech", {"bailian"}, false};

const char* kProviderColumns =
    "id, name, provider, base_url, api_key_mask, model, temperature, max_tokens, is_default, "
    "is_active, created_at, updated_at";

// The last 4 characters at most; a short key shows nothing of itself.
std::string mask_key(const std::string& key) {
  const size_t n = utf8_length(key);
  if (n < 12) return "********";
  return "****" + key.substr(utf8_prefix(key, n - 4).size());
}

json provider_json(const Stmt& st, const ProviderKind& k) {
  json j;
  j["id"] = st.text(0);
  j["name"] = st.text(1);
  j["provider"] = st.text(2);
  j["baseUrl"] = st.text(3);
  j["apiKey"] = st.text(4);
  j["model"] = st.text(5);
  if (k.tuning) {
    j["temperature"] = st.is_null(6) ? json(nullptr) : number_value(st.f64(6));
    j["maxTokens"] = st.is_null(7) ? json(nullptr) : json(st.i64(7));
  }
  j["isDefault"] = st.i64(8) != 0;
  j["isActive"] = st.i64(9) != 0;
  j["createdAt"] = st.text(10);
  j["updatedAt"] = st.text(11);
  return j;
}

json load_provider(Conn& c, const ProviderKind& k, const std::string& id) {
  auto st = c.prepare(std::string("SELECT ") + kProviderColumns +
                      " FROM providers WHERE id = ? AND kind = ?");
  st.bind(id, k.kind);
  if (!st.step()) fail(404, "Provider 不存在");
  return provider_json(st, k);
}

std::string base_url_of(const json& v) {
  auto url = opt_text_of(v, "Base URL", 500).value_or("");
  url = trim(url);
  if (!url.empty() && url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    fail(400, "Base URL 必须以 http:// 或 https:// 开头");
  return url;
}

struct ProviderInput {
  std::optional<std::string> name, provider, base_url, api_key, model;
  std::optional<std::optional<double>> temperature;
  std::optional<std::optional<int64_t>> max_tokens;
  std::optional<bool> is_active;
};

ProviderInput provider_input(const json& b, const ProviderKind& k) {
  if (k.tuning)
    reject_unknown(b, {"name", "provider", "baseUrl", "apiKey", "model", "temperature", "maxTokens",
                       "isActive"},
                   {"id", "isDefault", "createdAt", "updatedAt"});
  else
    reject_unknown(b, {"name", "provider", "baseUrl", "apiKey", "model", "isActive"},
                   {"id", "isDefault", "createdAt", "updatedAt"});
  ProviderInput in;
  if (auto* v = member(b, "name")) in.name = text_of(*v, "名称", 1, 100);
  if (auto* v = member(b, "provider")) {
    if (!v->is_string() ||
        std::find(k.providers.begin(), k.providers.end(), v->get<std::string>()) == k.providers.end())
      fail(400, "不支持的 Provider 类型");
    in.provider = v->get<std::string>();
  }
  if (auto* v = member(b, "baseUrl")) in.base_url = base_url_of(*v);
  if (auto* v = member(b, "apiKey")) in.api_key = text_of(*v, "API Key", 1, 500);
  if (auto* v = member(b, "model")) in.model = text_of(*v, "模型", 1, 100);
  if (auto* v = member(b, "temperature"))
    in.temperature = v->is_null() ? std::optional<double>() : number_of(*v, "Temperature", 0, 2);
  if (auto* v = member(b, "maxTokens")) in.max_tokens = opt_int_of(*v, "Max Tokens", 1, 1000000);
  if (auto* v = member(b, "isActive")) in.is_active = bool_of(*v, "启用状态");
  return in;
}

void register_providers(Router& r, const std::string& base, const ProviderKind& k) {
  r.get(base, Access::Admin, [&k](Ctx& ctx) -> json {
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      auto st = c.prepare(std::string("SELECT ") + kProviderColumns +
                          " FROM providers WHERE kind = ? ORDER BY created_at ASC, id ASC");
      st.bind(k.kind);
      while (st.step()) out.push_back(provider_json(st, k));
    });
    return out;
  });

  r.post(base, Access::Admin, [&k](Ctx& ctx) -> json {
    ProviderInput in = provider_input(ctx.body(), k);
    if (!in.name) fail(400, "名称不能为空");
    if (!in.api_key) fail(400, "API Key 不能为空");
    if (!in.model) fail(400, "模型不能为空");
    if (!in.provider) in.provider = k.providers.front();
    return ctx.app.db->write([&](Conn& c) {
      auto any = c.prepare("SELECT 1 FROM providers WHERE kind = ? AND is_default = 1");
      any.bind(k.kind);
      const bool first_default = !any.step();
      const std::string id = new_uuid();
      const std::string now = ctx.now_iso();
      c.prepare(
           "INSERT INTO providers (id, kind, name, provider, base_url, api_key_sealed, api_key_mask, "
           "model, temperature, max_tokens, is_default, is_active, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(id, k.kind, *in.name, *in.provider, in.base_url.value_or(""),
                crypto::seal(ctx.app.secret_key, *in.api_key), mask_key(*in.api_key), *in.model,
                in.temperature ? *in.temperature : std::optional<double>(),
                in.max_tokens ? *in.max_tokens : std::optional<int64_t>(), first_default,
                in.is_active.value_or(true), now, now)
          .run();
      return load_provider(c, k, id);
    });
  });

  r.put(base + R"(/([^/]+))", Access::Admin, [&k](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "Provider");
    ProviderInput in = provider_input(ctx.body(), k);
    return ctx.app.db->write([&](Conn& c) {
      auto st = c.prepare("SELECT api_key_mask FROM providers WHERE id = ? AND kind = ?");
      st.bind(id, k.kind);
      if (!st.step()) fail(404, "Provider 不存在");
      const std::string mask = st.text(0);
      const std::string now = ctx.now_iso();
      auto set = [&](const char* column, const Value& v) {
        c.prepare(std::string("UPDATE providers SET ") + column + " = ?, updated_at = ? WHERE id = ?")
            .bind(v, now, id)
            .run();
      };
      if (in.name) set("name", *in.name);
      if (in.provider) set("provider", *in.provider);
      if (in.base_url) set("base_url", *in.base_url);
      if (in.model) set("model", *in.model);
      // The masked value sent back by the form keeps the stored key.
      if (in.api_key && *in.api_key != mask) {
        set("api_key_sealed", crypto::seal(ctx.app.secret_key, *in.api_key));
        set("api_key_mask", mask_key(*in.api_key));
      }
      if (in.temperature) set("temperature", *in.temperature ? Value(**in.temperature) : Value());
      if (in.max_tokens) set("max_tokens", *in.max_tokens ? Value(**in.max_tokens) : Value());
      if (in.is_active) set("is_active", Value(int64_t{*in.is_active ? 1 : 0}));
      return load_provider(c, k, id);
    });
  });

  r.post(base + R"(/([^/]+)/default)", Access::Admin, [&k](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "Provider");
    reject_unknown(ctx.body(), {});
    return ctx.app.db->write([&](Conn& c) {
      load_provider(c, k, id);
      c.prepare("UPDATE providers SET is_default = (id = ?), updated_at = ? WHERE kind = ?")
          .bind(id, ctx.now_iso(), k.kind)
          .run();
      return load_provider(c, k, id);
    });
  });
}

}  // namespace

void register_admin_routes(Router& r) {
  r.get(R"(/api/v1/admin/stats)", Access::Admin, [](Ctx& ctx) -> json {
    return ctx.app.db->read([&](Conn& c) {
      auto total = c.prepare("SELECT COUNT(*) FROM users");
      total.step();
      auto fresh = c.prepare("SELECT COUNT(*) FROM users WHERE created_at >= ? AND created_at < ?");
      fresh.bind(local_midnight_iso(ctx.now(), 0), local_midnight_iso(ctx.now(), 1));
      fresh.step();
      auto active = c.prepare("SELECT COUNT(DISTINCT user_id) FROM user_activity WHERE day = ?");
      active.bind(local_day(ctx.now()));
      active.step();
      return json{{"totalUsers", total.i64(0)},
                  {"todayNewUsers", fresh.i64(0)},
                  {"todayActiveUsers", active.i64(0)}};
    });
  });

  r.get(R"(/api/v1/admin/users)", Access::Admin, [](Ctx& ctx) -> json {
    const int64_t page = ctx.query_int("page", 1, 1, 1000000);
    const int64_t size = ctx.query_int("pageSize", 20, 1, 100);
    const std::string search = trim(ctx.query("search").value_or(""));
    if (utf8_length(search) > 100) fail(400, "搜索内容过长");
    // SQLite would end the pattern at a NUL and match everyone.
    if (search.find('\0') != std::string::npos) fail(400, "搜索内容包含无效字符");
    const std::string where =
        search.empty() ? "" : " WHERE (u.email LIKE ?1 ESCAPE '\\' OR u.nickname LIKE ?1 ESCAPE '\\')";
    const std::string pattern = like_pattern(to_lower(search));
    return ctx.app.db->read([&](Conn& c) {
      auto count = c.prepare("SELECT COUNT(*) FROM users u" + where);
      if (!search.empty()) count.bind(pattern);
      count.step();
      const int64_t total = count.i64(0);
      auto st = c.prepare(
          "SELECT u.id, u.nickname, u.email, u.role, u.created_at, u.password_hash IS NOT NULL, "
          "(SELECT COUNT(*) FROM user_activity a WHERE a.user_id = u.id), "
          "(SELECT COUNT(*) FROM tasks t WHERE t.user_id = u.id), "
          "(SELECT COUNT(*) FROM tasks t WHERE t.user_id = u.id AND t.task_state = 'done'), "
          "(SELECT COUNT(*) FROM pomodoros p WHERE p.user_id = u.id), "
          "(SELECT COUNT(DISTINCT COALESCE(s.device_id, s.id)) FROM sessions s "
          " WHERE s.user_id = u.id AND s.revoked_at IS NULL) "
          // The page is chosen first, so the counts are worked out for its rows only.
          "FROM (SELECT * FROM users u" + where +
          " ORDER BY u.created_at DESC, u.id LIMIT ?2 OFFSET ?3) u ORDER BY u.created_at DESC, u.id");
      st.bind(search.empty() ? Value() : Value(pattern), size, (page - 1) * size);
      json list = json::array();
      while (st.step()) {
        const std::string id = st.text(0);
        std::vector<std::string> days;
        auto d = c.prepare("SELECT day FROM user_activity WHERE user_id = ?");
        d.bind(id);
        while (d.step()) days.push_back(d.text(0));
        const auto email = st.opt_text(2);
        json row;
        row["id"] = id;
        row["nickname"] = st.opt_text(1).value_or("");
        row["email"] = email.value_or("");
        row["role"] = effective_role(ctx.app, st.text(3), email);
        row["createdAt"] = st.text(4);
        row["activeDays"] = st.i64(6);
        row["maxStreak"] = max_streak(days);
        row["taskCreated"] = st.i64(7);
        row["taskCompleted"] = st.i64(8);
        row["pomodoroCount"] = st.i64(9);
        row["deviceCount"] = st.i64(10);
        row["hasPassword"] = st.i64(5) != 0;
        list.push_back(row);
      }
      return json{{"list", list}, {"total", total}};
    });
  });

  r.get(R"(/api/v1/admin/legal)", Access::Admin, [](Ctx& ctx) -> json {
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      auto st = c.prepare(std::string("SELECT ") + kLegalColumns +
                          " FROM legal_documents ORDER BY created_at DESC, rowid DESC");
      while (st.step()) out.push_back(legal_json(st));
    });
    return out;
  });

  r.post(R"(/api/v1/admin/legal)", Access::Admin, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"type", "content", "version"});
    const std::string type = enum_of(required(b, "type", "文档类型"), "文档类型", {"privacy", "terms"});
    const json& content_v = required(b, "content", "内容");
    if (!content_v.is_string() || trim(content_v.get_ref<const std::string&>()).empty())
      fail(400, "内容不能为空");
    const std::string content = content_v.get<std::string>();
    const std::string version = text_of(required(b, "version", "版本号"), "版本号", 1, 20);
    return ctx.app.db->write([&](Conn& c) {
      // The first version of a type is in force until another is chosen.
      auto any = c.prepare("SELECT 1 FROM legal_documents WHERE type = ? AND is_active = 1");
      any.bind(type);
      const bool first = !any.step();
      const std::string id = new_uuid();
      c.prepare(
           "INSERT INTO legal_documents (id, type, content, version, is_active, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?)")
          .bind(id, type, content, version, first, ctx.now_iso())
          .run();
      return load_legal(c, id);
    });
  });

  r.put(R"(/api/v1/admin/legal/([^/]+))", Access::Admin, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "文档");
    const json& b = ctx.body();
    reject_unknown(b, {"isActive"});
    const bool active = bool_of(required(b, "isActive", "生效状态"), "生效状态");
    return ctx.app.db->write([&](Conn& c) {
      json doc = load_legal(c, id);
      if (active)
        c.prepare("UPDATE legal_documents SET is_active = (id = ?) WHERE type = ?")
            .bind(id, doc["type"].get<std::string>())
            .run();
      else
        c.prepare("UPDATE legal_documents SET is_active = 0 WHERE id = ?").bind(id).run();
      return load_legal(c, id);
    });
  });

  r.del(R"(/api/v1/admin/legal/([^/]+))", Access::Admin, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "文档");
    ctx.app.db->write([&](Conn& c) {
      c.prepare("DELETE FROM legal_documents WHERE id = ?").bind(id).run();
      if (c.changes() == 0) fail(404, "文档不存在");
    });
    return json{{"id", id}};
  });

  register_providers(r, "/api/v1/admin/ai/providers", kLlm);
  register_providers(r, "/api/v1/admin/speech/providers", kSpeech);
}

}  // namespace qs
