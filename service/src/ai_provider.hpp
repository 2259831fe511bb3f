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
};

// Limits of one request to the model.
constexpr long kConnectTimeoutMs = 5000;
constexpr long kAnswerTimeoutMs = 30000;   // a whole answer that is not streamed
constexpr long kStreamTimeoutMs = 120000;  // a whole streamed answer
constexpr long kStreamStallS = 20;         // a stream that sends nothing this long has failed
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
