/*
 * Runs a local WeChat sign-in. A client asks for an authorisation address, the browser opens the
 * consent page there, and confirming it stores a one-time code and sends the browser back with
 * that code. The client then posts the code to the API, which marks it used, finds or creates the
 * user and opens a session. The wechat_codes table links the two halves: the page writes a row
 * under the hash of the code, and the API looks it up by the same hash. The browser's identity
 * cookie lets repeated sign-ins reach the same user.
 */
#include "wechat.hpp"

#include <regex>

#include "crypto.hpp"
#include "sessions.hpp"
#include "users.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// 10 * 60 * 1000 = 600000 ms. A code issued at 1000 is accepted up to 600999 and refused from
// 601000 on, because the lookup asks for expires_ms greater than now.
constexpr int64_t kWechatCodeLifetimeMs = 10 * 60 * 1000;
const char* kAppId = "wx-quillet-local";
const char* kIdentityCookie = "quillet_wx_id";

// Works byte by byte in one pass, so the ampersands it inserts are not escaped again. The bytes of
// multi-byte UTF-8 characters match none of the cases and pass through unchanged. Both quote signs
// are covered, so the result also fits inside attribute values.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Returns scheme, host and port in lower case, without path, query or fragment, or an empty string
// when the text is not an http or https URL. The dot does not match line breaks, so a URL with one
// after its host gives an empty result too.
std::string origin_of(const std::string& url) {
  static const std::regex kOrigin(R"(^(https?://[^/?#]+)(?:[/?#].*)?$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(url, m, kOrigin)) return {};
  return to_lower(m[1].str());
}

// Only our own origin and the allowed origins may receive a sign-in code.
bool redirect_allowed(const App& app, const std::string& url) {
  // The length is checked first, so the regular expression never runs over longer input.
  if (url.size() > 2048) return false;
  const std::string origin = origin_of(url);
  if (origin.empty()) return false;
  // The port in use counts once it is known; while bound_port is 0 the configured one stands in.
  const std::string port = std::to_string(app.bound_port ? app.bound_port : app.settings.port);
  if (origin == to_lower(app.base_url()) || origin == "http://localhost:" + port ||
      origin == "http://127.0.0.1:" + port)
    return true;
  // Whole origins are compared, not prefixes, so a longer host name that begins like an allowed
  // one does not match. An entry with a path or a trailing slash can never match.
  for (const auto& o : app.settings.cors_origins)
    if (to_lower(o) == origin) return true;
  return false;
}

// Returns the first cookie with exactly this name; an absent cookie and an empty one both give an
// empty string. For "a=1; b=2" and the name b, the first part is "a=1", then pos becomes 4 and the
// rest is trimmed to "b=2", which gives "2".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string all = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    const std::string part = trim(std::string_view(all).substr(pos, end - pos));
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// Accepts exactly 32 lower-case hex digits. The cookie comes from the browser, so a value in
// another form is replaced before it is used in an openid or a nickname.
bool is_identity(const std::string& v) {
  if (v.size() != 32) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Only the first four digits are shown, so two identities can share a nickname; the openid holds
// the full identity and tells them apart.
std::string nickname_for(const std::string& identity) {
  return "微信用户" + identity.substr(0, 4);
}

// The pages can carry a state or an identity's nickname, so they must not be cached, and DENY
// keeps browsers from showing them inside a frame.
void send_html(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_content(html, "text/html; charset=utf-8");
}

// Inserts title and body as raw HTML; callers must escape request values first.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         title +
         "</title><style>body{font-family:system-ui,sans-serif;background:#f1f5f9;margin:0;"
         "display:flex;min-height:100vh;align-items:center;justify-content:center}"
         ".card{background:#fff;border-radius:16px;padding:32px;max-width:380px;width:100%;"
         "box-shadow:0 10px 30px rgba(0,0,0,.08);text-align:center}"
         "button{background:#07c160;color:#fff;border:0;border-radius:8px;padding:12px 24px;"
         "font-size:16px;cursor:pointer;width:100%}p{color:#475569}</style></head><body>"
         "<div class=\"card\">" +
         body + "</div></body></html>";
}

// Answers the refusal page and returns false when the request's return
// address or state is not acceptable.
bool authorize_params_valid(App& app, const std::string& redirect, const std::string& state, httplib::Response& res) {
  if (redirect_allowed(app, redirect) && state.size() <= 256) return true;
  // The refusal is a page of our own and not a redirect, because the return address itself may be
  // what was refused.
  send_html(res, 400, page("授权失败", "<h2>授权参数无效</h2><p>请返回 Quillet 重新发起微信登录。</p>"));
  return false;
}

void authorize_page(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  if (!authorize_params_valid(app, redirect, state, res)) return;
  std::string identity = cookie_value(req, kIdentityCookie);
  if (!is_identity(identity)) {
    identity = crypto::random_hex(16);
    // The path covers both the page and the form post. Max-Age is 365 * 24 * 3600 = 31536000
    // seconds, so the browser keeps its identity for a year.
    res.set_header("Set-Cookie", std::string(kIdentityCookie) + "=" + identity +
                                     "; Path=/wechat; HttpOnly; SameSite=Lax; Max-Age=31536000");
  }
  const std::string body =
      "<h2>微信登录授权（本地模拟）</h2><p>Quillet 申请使用你的微信身份登录。</p>"
      "<p>将以「" + html_escape(nickname_for(identity)) + "」的身份授权。</p>"
      "<form method=\"post\" action=\"/wechat/authorize\">"
      "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + html_escape(redirect) + "\">"
      "<input type=\"hidden\" name=\"state\" value=\"" + html_escape(state) + "\">"
      "<button type=\"submit\">确认授权</button></form>";
  send_html(res, 200, page("微信登录授权", body));
}

// Checks the parameters again, because the hidden form fields come back from the browser and need
// not be what the page put there.
void authorize_confirm(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  if (!authorize_params_valid(app, redirect, state, res)) return;
  std::string identity = cookie_value(req, kIdentityCookie);
  if (!is_identity(identity)) identity = crypto::random_hex(16);
  const std::string code = crypto::random_hex(16);
  app.db->write([&](Conn& c) {
    // Only the hash is stored; the plain code leaves solely in the redirect below. The nickname is
    // saved with it so that the later API call can name a new user.
    c.prepare(
         "INSERT INTO wechat_codes (code_hash, openid, nickname, expires_ms, used_ms) "
         "VALUES (?, ?, ?, ?, NULL)")
        .bind(crypto::token_hash(code), "local-" + identity, nickname_for(identity),
              app.clock.now_ms() + kWechatCodeLifetimeMs)
        .run();
  });
  // The parameters must go before any fragment, or the browser would treat them as part of it. A
  // target ending in "/cb?a=1#top" becomes "/cb?a=1&code=...&state=...#top"; without a query the
  // joining sign is "?".
  std::string target = redirect;
  const size_t hash = target.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = target.substr(hash);
    target = target.substr(0, hash);
  }
  target += target.find('?') == std::string::npos ? "?" : "&";
  target += "code=" + code + "&state=" + httplib::detail::encode_query_param(state) + fragment;
  res.status = 302;
  res.set_header("Location", target);
  res.set_header("Cache-Control", "no-store");
  res.set_content("", "text/plain");
}

// The return page of the service's web site: hands the code to the desktop program.
const char* kReturnPage = R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Quillet Desktop 登录</title>
<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:system-ui,sans-serif;background:linear-gradient(135deg,#667eea,#764ba2);color:#fff;text-align:center}
.box{max-width:420px;padding:24px}a.btn,button{display:inline-block;margin:8px 0;padding:12px 24px;border-radius:10px;border:0;background:#fff;color:#5b4bb7;font-size:16px;text-decoration:none;cursor:pointer}
code{display:block;word-break:break-all;background:rgba(255,255,255,.15);padding:10px;border-radius:8px;margin:8px 0}.hidden{display:none}</style></head>
<body><div class="box">
<div id="ok" class="hidden"><h1>🎉</h1><h2>授权成功</h2><p>请点击下方按钮返回 Quillet 桌面应用</p><a class="btn" id="open">打开 Quillet</a>
<p>如果按钮无响应，请手动切换回 Quillet 应用</p><hr><p>备选方案：复制下方授权码，在 Quillet 登录弹窗中粘贴</p><code id="code"></code><button id="copy">📋 复制授权码</button></div>
<div id="err" class="hidden"><h1>⚠️</h1><h2>登录参数缺失</h2><p>未获取到授权信息，请返回 Quillet 重新尝试</p><a class="btn" id="back">返回 Quillet</a></div>
</div><script>
(function(){var q=new URLSearchParams(location.search);var code=q.get('code')||'';var state=q.get('state')||'';
var link='com.quillet.app://auth?code='+encodeURIComponent(code)+'&state='+encodeURIComponent(state);
document.getElementById('open').href=link;document.getElementById('back').href=link;
if(!code){document.getElementById('err').className='';return;}
document.getElementById('code').textContent=code;document.getElementById('ok').className='';
document.getElementById('copy').onclick=function(){var done=function(){alert('授权码已复制，请切换到 Quillet 粘贴完成登录');};
if(navigator.clipboard){navigator.clipboard.writeText(code).then(done,done);}else{done();}};
try{location.href=link;}catch(e){}})();
</script></body></html>)HTML";

}  // namespace

void register_wechat_routes(Router& r, HttpServer& svr, App& app) {
  r.get(R"(/api/v1/auth/wechat/auth-url)", Access::Public, [](Ctx& ctx) -> json {
    const std::string redirect = ctx.query("redirectUri").value_or("");
    const std::string type = ctx.query("type").value_or("open");
    if (type != "open") fail(400, "不支持的微信登录方式");
    if (!redirect_allowed(ctx.app, redirect)) fail(400, "不支持的回调地址");
    const std::string state = crypto::random_hex(8);
    // The return address is encoded so that its own "?" and "&" stay inside one parameter. The
    // page reads only redirect_uri and state from this query.
    const std::string url = ctx.app.base_url() + "/wechat/authorize?appid=" + kAppId +
                            "&redirect_uri=" + httplib::detail::encode_query_param(redirect) +
                            "&response_type=code&scope=snsapi_login&state=" + state;
    return json{{"url", url}, {"appId", kAppId}};
  });

  r.post(R"(/api/v1/auth/wechat)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"code", "deviceId", "type"});
    const std::string code = text_of(required(b, "code", "微信授权码"), "微信授权码", 1, 256);
    std::optional<std::string> device;
    if (auto* v = member(b, "deviceId"); v && !v->is_null()) device = text_of(*v, "设备标识", 1, 128);
    // Called only for its check; the value is not used further.
    if (auto* v = member(b, "type"); v && !v->is_null()) enum_of(*v, "登录方式", {"open"});
    const std::string device_name = device_name_from(ctx.req);
    const std::string hash = crypto::token_hash(code);
    // Checking the code, marking it used and opening the session share one write call. An unknown,
    // used or expired code returns nullopt, so all three give the same 400 answer below.
    auto result = ctx.app.db->write([&](Conn& c) -> std::optional<json> {
      auto st = c.prepare(
          "SELECT openid, nickname FROM wechat_codes WHERE code_hash = ? AND used_ms IS NULL "
          "AND expires_ms > ?");
      st.bind(hash, ctx.now());
      if (!st.step()) return std::nullopt;
      const std::string openid = st.text(0);
      const std::string nickname = st.text(1);
      c.prepare("UPDATE wechat_codes SET used_ms = ? WHERE code_hash = ?").bind(ctx.now(), hash).run();
      std::optional<std::string> uid;
      auto q = c.prepare("SELECT id FROM users WHERE wechat_openid = ?");
      q.bind(openid);
      if (q.step()) uid = q.text(0);
      // Only a first sign-in creates a user; a known openid keeps its account, and the nickname
      // from the code is then ignored.
      if (!uid) uid = create_user(c, "USER", device, std::nullopt, nickname, openid, ctx.now_iso());
      TokenPair t = open_session(c, ctx.app, *uid, device, device_name);
      return login_response(ctx.app, c, *uid, t);
    });
    if (!result) fail(400, "微信授权码无效或已使用，请重新授权");
    return *result;
  });

  // The handlers keep a reference to app, which must therefore outlive the server.
  svr.Get("/wechat/authorize", [&app](const httplib::Request& req, httplib::Response& res) {
    authorize_page(app, req, res);
  });
  svr.Post("/wechat/authorize", [&app](const httplib::Request& req, httplib::Response& res) {
    authorize_confirm(app, req, res);
  });
  // The redirect address the page gives is the service origin with "/?_dc=1".
  svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The query is not read here; the script in the page takes code and state from its own
    // address.
    send_html(res, 200, kReturnPage);
  });
}

}  // namespace qs
