/*
 * Sends chat requests to the configured language model over HTTP and digs the text, or a JSON
 * object, out of the answers. default_provider() loads the settings and opens the sealed key;
 * complete() and stream() then both go through send(), with a Transfer carrying the state of that
 * one request. For a stream, libcurl hands bytes to on_bytes(), which cuts them into lines for
 * stream_line(), and that passes text to the caller's callback. Failures come back as an empty
 * optional or false, so callers can fall back to another answer.
 */
#include "ai_provider.hpp"

#include <cstdio>
#include <memory>

#include <curl/curl.h>

#include "crypto.hpp"
#include "db.hpp"

namespace qs::ai {

namespace {

// "azure" has no default, so an empty base address yields a path without a host, which
// default_provider() then rejects.
std::string default_base_url(const std::string& kind) {
  if (kind == "openai") return "https://api.openai.com/v1";
  if (kind == "deepseek") return "https://api.deepseek.com/v1";
  if (kind == "bailey") return "https://dashscope.aliyuncs.com/compatible-mode/v1";
  return "";
}

std::string endpoint(const Provider& p) {
  // Trailing slashes are dropped, so a base ending in "/v1/" gives "/v1/chat/completions" without
  // a double slash.
  std::string base = p.base_url.empty() ? default_base_url(p.kind) : p.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (p.kind == "azure") return base + "/chat/completions?api-version=2024-06-01";
  return base + "/chat/completions";
}

// Temperature and the token limit are left out when unset, which leaves the choice to the
// provider.
json request_body(const Provider& p, const json& messages, bool streamed) {
  json body{{"model", p.model}, {"messages", messages}, {"stream", streamed}};
  if (p.temperature) body["temperature"] = *p.temperature;
  if (p.max_tokens) body["max_tokens"] = *p.max_tokens;
  return body;
}

struct Transfer {
  std::string body;      // what arrived (a plain answer, or the unfinished line of a stream)
  // Counted apart from body, because a stream keeps removing finished lines from it.
  size_t total = 0;
  // Null for a plain answer. Otherwise it points at the callback held by stream()'s caller, which
  // must outlive the transfer.
  const std::function<bool(const std::string&)>* on_text = nullptr;
  bool stopped = false;  // the receiver asked to stop
  bool done = false;     // the stream said [DONE]
};

// One line of the provider's event stream.
void stream_line(Transfer& t, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Blank lines, comments and other event fields are skipped.
  if (line.rfind("data:", 0) != 0) return;
  // Removes the prefix with or without its space. For a bare "data:" line[5] is the string's
  // terminating null, so reading it is allowed.
  line.erase(0, line[5] == ' ' ? 6 : 5);
  if (line == "[DONE]") {
    t.done = true;
    return;
  }
  // Parsing does not throw; a line that is not JSON gives a non-object and is ignored.
  const json chunk = json::parse(line, nullptr, false);
  if (!chunk.is_object() || !chunk.contains("choices") || !chunk["choices"].is_array() || chunk["choices"].empty())
    return;
  const json& choice = chunk["choices"][0];
  if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) return;
  // The null default covers chunks without content, such as one that only names the role.
  const json& content = choice["delta"].value("content", json());
  if (content.is_string() && !content.get_ref<const std::string&>().empty())
    if (!(*t.on_text)(content.get<std::string>())) t.stopped = true;
}

// libcurl's write callback. Returning fewer bytes than were offered makes libcurl abort, which
// serves both the size limit and a receiver that wants to stop.
size_t on_bytes(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.total += n;
  if (t.total > kMaxAnswerBytes) return 0;
  t.body.append(data, n);
  if (t.on_text) {
    // Only complete lines are handled. A line or character split between two network reads stays
    // in body until the rest arrives.
    for (size_t nl; !t.stopped && (nl = t.body.find('\n')) != std::string::npos;) {
      std::string line = t.body.substr(0, nl);
      t.body.erase(0, nl + 1);
      stream_line(t, std::move(line));
    }
    if (t.stopped) return 0;
  }
  return n;
}

// Sends one request; the HTTP status, or 0 when it did not complete.
long send(const Provider& p, const json& messages, Transfer& t) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return 0;
  const bool streamed = t.on_text != nullptr;
  const std::string url = endpoint(p);
  const std::string body = dump(request_body(p, messages, streamed));
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, streamed ? "Accept: text/event-stream" : "Accept: application/json");
  const std::string auth = p.kind == "azure" ? "api-key: " + p.api_key : "Authorization: Bearer " + p.api_key;
  headers = curl_slist_append(headers, auth.c_str());
  // libcurl does not copy the header list, so it has to live until the transfer ends; this owner
  // frees it on return.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl's timeouts from using signals, which matters in a process with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so body must stay unchanged until curl_easy_perform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // The limit covers the whole transfer. With timeout_s at 30, a plain answer gets 30,000 ms and a
  // stream 120,000 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, p.timeout_s * 1000 * (streamed ? 4 : 1));
  if (streamed) {
    // A stream that stays below one byte per second for timeout_s seconds is ended, so a silent
    // one does not use up the longer limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, p.timeout_s);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A transfer that broke off counts as 0 even if a status had arrived. A stop asked for by the
  // receiver is not logged.
  if (rc != CURLE_OK) {
    // The host and the failure only: never the key, never the request.
    if (!t.stopped)
      std::fprintf(stderr, "quillet-service: the language model did not answer (%s): %s\n", p.kind.c_str(),
                   curl_easy_strerror(rc));
    return 0;
  }
  if (status < 200 || status > 299)
    std::fprintf(stderr, "quillet-service: the language model answered with status %ld (%s)\n", status,
                 p.kind.c_str());
  return status;
}

}  // namespace

std::optional<Provider> default_provider(App& app) {
  return app.db->read([&](Conn& c) -> std::optional<Provider> {
    auto st = c.prepare(
        "SELECT provider, base_url, api_key_sealed, model, temperature, max_tokens FROM providers "
        "WHERE kind = 'llm' AND is_default = 1 AND is_active = 1 LIMIT 1");
    if (!st.step()) return std::nullopt;
    Provider p;
    p.kind = st.text(0);
    if (p.kind != "openai" && p.kind != "deepseek" && p.kind != "bailey" && p.kind != "azure") return std::nullopt;
    p.base_url = st.text(1);
    auto key = crypto::open(app.secret_key, st.text(2));
    // A key that cannot be opened, or is empty, means no provider at all.
    if (!key || key->empty()) return std::nullopt;
    p.api_key = std::move(*key);
    p.model = st.text(3);
    if (!st.is_null(4)) p.temperature = st.f64(4);
    if (!st.is_null(5)) p.max_tokens = st.i64(5);
    p.timeout_s = static_cast<long>(app.settings.ai_timeout_s);
    // Tests the finished address, so a missing base for "azure" is caught here as well.
    if (endpoint(p).rfind("http", 0) != 0) return std::nullopt;
    return p;
  });
}

std::optional<std::string> complete(const Provider& p, const json& messages) {
  Transfer t;
  const long status = send(p, messages, t);
  if (status < 200 || status > 299) return std::nullopt;
  const json answer = json::parse(t.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
      answer["choices"].empty() || !answer["choices"][0].is_object())
    return std::nullopt;
  const json& message = answer["choices"][0].value("message", json());
  if (!message.is_object() || !message.contains("content") || !message["content"].is_string())
    return std::nullopt;
  return message["content"].get<std::string>();
}

// True means the request finished with a 2xx status, not that any text arrived; callers judge the
// text themselves.
bool stream(const Provider& p, const json& messages, const std::function<bool(const std::string&)>& on_text) {
  Transfer t;
  t.on_text = &on_text;
  const long status = send(p, messages, t);
  if (status < 200 || status > 299 || t.stopped) return false;
  // Handles a last line that came without a newline and so was left in body.
  if (!t.body.empty()) stream_line(t, t.body);
  return true;
}

// Tries the whole text, then the first json code fence, then the span from the first "{" to the
// last "}". The last step finds the object in an answer such as: Sure: {"title": "x"} Done.
std::optional<json> object_in(const std::string& text) {
  auto object = [](const std::string& s) -> std::optional<json> {
    json v = json::parse(s, nullptr, false);
    if (v.is_object()) return v;
    return std::nullopt;
  };
  if (auto v = object(trim(text))) return v;
  if (const size_t a = text.find("```json"); a != std::string::npos) {
    const size_t b = text.find("```", a + 7);
    // 7 is the length of the opening fence. Content that does not parse to an object falls through
    // to the brace search.
    if (b != std::string::npos)
      if (auto v = object(trim(text.substr(a + 7, b - a - 7)))) return v;
  }
  const size_t a = text.find('{'), b = text.rfind('}');
  if (a != std::string::npos && b != std::string::npos && b > a) return object(text.substr(a, b - a + 1));
  return std::nullopt;
}

}  // namespace qs::ai
