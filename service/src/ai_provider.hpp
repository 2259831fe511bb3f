// The language model the console configured: the enabled default provider of an
// OpenAI-compatible kind, reached over its chat completions endpoint. Its key stays
// in here: it is never logged and never part of an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app.hpp"
#include "util.hpp"

namespace qs::ai {

struct Provider {
  std::string kind;  // "openai", "deepseek", "bailey" or "azure"
  std::string base_url;
  std::string api_key;
  std::string model;
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  // An answer that is not streamed must be whole, and a stream must not stand
  // still, within this many seconds; a whole stream within four times as long.
  long timeout_s = 30;
};

constexpr long kConnectTimeoutMs = 5000;
constexpr size_t kMaxAnswerBytes = 1 << 20;

// The enabled default language-model provider, when it is of a kind spoken here.
std::optional<Provider> default_provider(App& app);

// One chat completion of `messages` ([{role, content}]); the answer's text, or nothing
// when the request fails, times out or the answer is unreadable.
std::optional<std::string> complete(const Provider& p, const json& messages);

// A streamed chat completion: `on_text` gets each piece of the answer as it arrives and
// returns false to stop. True when the answer ended well.
bool stream(const Provider& p, const json& messages, const std::function<bool(const std::string&)>& on_text);

// The first JSON object in a model's answer: the whole text, a ```json block, or the
// outermost braces.
std::optional<json> object_in(const std::string& text);

}  // namespace qs::ai
