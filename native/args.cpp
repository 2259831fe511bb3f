/*
 * Reads typed values out of a command's JSON arguments and turns a missing or mistyped key into an
 * error naming both key and command. The public readers share one path: find() locates the value,
 * then missing() or wrong_type() builds the message. Nothing is coerced between types, and the
 * optional readers treat null like an absent key.
 */
#include "native/args.h"

namespace native::args {
namespace {

using platform::Error;
using platform::Json;

// Common opening of both error kinds, so their messages differ only after the colon.
std::string prefix(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    // Reached for kinds outside plain JSON, such as binary values.
    default:
      return "an unsupported value";
  }
}

// The value under `key`, or nullptr when the key is absent (or the
// arguments are not an object at all).
const Json* find(const Json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // Points into args, so it is valid only while args lives unchanged.
  return it == args.end() ? nullptr : &*it;
}

Error missing(const std::string& key, const std::string& command) {
  return Error{prefix(key, command) + "command " + command + " missing required key " + key};
}

Error wrong_type(const std::string& key, const std::string& command, const char* expected, const Json& found) {
  return Error{prefix(key, command) + "expected " + expected + ", found " + type_name(found)};
}

}  // namespace

// Null is present but not a string, so it reports "expected a string, found null" rather than a
// missing key.
platform::Result<std::string> text(const Json& args, const std::string& key, const std::string& command) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_string()) return wrong_type(key, command, "a string", *v);
  return v->get<std::string>();
}

platform::Result<std::optional<std::string>> optional_text(const Json& args, const std::string& key,
                                                           const std::string& command) {
  const Json* v = find(args, key);
  // Success with an empty optional, not an error, so callers can tell "not given" from "wrong
  // type".
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(key, command, "a string or null", *v);
  return std::optional<std::string>(v->get<std::string>());
}

platform::Result<bool> boolean(const Json& args, const std::string& key, const std::string& command) {
  const Json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  // Strict: 0, 1 and "true" are refused.
  if (!v->is_boolean()) return wrong_type(key, command, "a boolean", *v);
  return v->get<bool>();
}

platform::Result<std::optional<double>> optional_number(const Json& args, const std::string& key,
                                                        const std::string& command) {
  const Json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return wrong_type(key, command, "a number or null", *v);
  // Integers are accepted and converted to double, so those beyond 2^53 may lose their last
  // digits.
  return std::optional<double>(v->get<double>());
}

}  // namespace native::args
