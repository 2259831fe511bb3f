// "deep-link": the links of the configured schemes the program was started with.
#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/services.h"
#include "platform/services/service_util.h"

namespace platform::services {

namespace {

bool starts_with_scheme(const std::string& arg, const std::string& scheme) {
  std::string prefix = scheme + "://";
  if (arg.size() < prefix.size()) return false;
  // URL schemes compare case-insensitively.
  return std::equal(prefix.begin(), prefix.end(), arg.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

class DeepLinkService final : public Service {
 public:
  std::string name() const override { return "deep-link"; }

  Status init(App&, const Json& config) override {
    // Parsed here only to report a malformed configuration at start; the list is not kept, and
    // handle reads it again.
    auto schemes = deep_link_schemes(config);
    if (!schemes) return schemes.error();
    return Ok();
  }

  bool handle(App& app, const std::string& operation, const InvocationPtr& call) override {
    if (operation != "get_current") return false;
    const Json& plugin_config = app.context().plugin_config;
    // A missing section becomes null, which deep_link_schemes reads as no schemes rather than as
    // an error.
    Json entry = plugin_config.is_object() && plugin_config.contains("deep-link") ? plugin_config["deep-link"] : Json();
    auto schemes = deep_link_schemes(entry);
    if (!schemes) {
      call->reject(schemes.error().message);
      return true;
    }
    auto links = deep_links(app.launch_args(), schemes.value());
    if (links.empty()) {
      // The page gets null, not an empty list, when no link was passed.
      call->resolve(nullptr);
    } else {
      call->resolve(Json(links));
    }
    return true;
  }
};

}  // namespace

// Keeps the links in argument order. The break lists an argument once even if two schemes match
// it, such as "app" and "APP".
std::vector<std::string> deep_links(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes) {
      if (starts_with_scheme(arg, scheme)) {
        links.push_back(arg);
        break;
      }
    }
  }
  return links;
}

// Null or absent at any level means no schemes and gives an empty list; a value of the wrong type
// gives the error.
Result<std::vector<std::string>> deep_link_schemes(const Json& config) {
  std::vector<std::string> schemes;
  if (config.is_null()) return schemes;
  const char* shape = "deep-link configuration: expected {\"desktop\": {\"schemes\": [text, ...]}}";
  if (!config.is_object()) return Error{shape};
  auto desktop = config.find("desktop");
  if (desktop == config.end() || desktop->is_null()) return schemes;
  if (!desktop->is_object()) return Error{shape};
  auto list = desktop->find("schemes");
  if (list == desktop->end() || list->is_null()) return schemes;
  if (!list->is_array()) return Error{shape};
  for (const auto& scheme : *list) {
    // An empty scheme is refused because its prefix would be just "://". One bad entry fails the
    // whole list.
    if (!scheme.is_string() || scheme.get<std::string>().empty()) return Error{shape};
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

ServicePtr deep_link() { return std::make_shared<DeepLinkService>(); }

}  // namespace platform::services
