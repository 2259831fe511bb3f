/*
 * Turns JSON request values into checked C++ values, or ends the request through fail with status
 * 400 and a message that mostly starts with the caller's label. A handler typically calls
 * reject_unknown first, fetches fields with member or required, and passes them to the converter
 * for their type. The opt_ converters map JSON null to nullopt. No state is kept.
 */
#include "validate.hpp"

#include <cmath>

#include "http.hpp"

namespace qs {

namespace {

// Being noreturn, it lets callers use the value straight after a check, and lets int_of leave n
// unset on the branch that refuses.
[[noreturn]] void bad(const char* label, const char* what) {
  fail(400, std::string(label) + what);
}

}  // namespace

void reject_unknown(const json& body, std::initializer_list<std::string_view> allowed,
                    std::initializer_list<std::string_view> ignored) {
  // The body must be a JSON object, because it.key() throws for other kinds. Names in `ignored`
  // pass without an error.
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    for (auto a : ignored) known = known || a == key;
    if (!known) {
      // The key comes from the client, so only its first 40 characters go into the message.
      std::string shown = utf8_prefix(key, 40);
      fail(400, "不支持的字段：" + shown);
    }
  }
}

// The pointer leads into body and is valid only as long as body is. A field sent as null gives a
// pointer to a JSON null, not nullptr, which lets PATCH tell clearing from leaving alone.
const json* member(const json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

const json& required(const json& body, const char* key, const char* label) {
  const json* v = member(body, key);
  if (!v || v->is_null()) bad(label, "不能为空");
  return *v;
}

std::string text_of(const json& v, const char* label, size_t min_chars, size_t max_chars) {
  if (!v.is_string()) bad(label, "必须是文本");
  std::string t = trim(v.get_ref<const std::string&>());
  // Counted after trimming, so "  ab " has length 2 and blanks alone fail a minimum of 1.
  const size_t n = utf8_length(t);
  if (n < min_chars) bad(label, min_chars <= 1 ? "不能为空" : "太短");
  if (n > max_chars)
    fail(400, std::string(label) + "不能超过" + std::to_string(max_chars) + "个字符");
  return t;
}

std::optional<std::string> opt_text_of(const json& v, const char* label, size_t max_chars,
                                       bool empty_is_null) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) bad(label, "必须是文本");
  const std::string& t = v.get_ref<const std::string&>();
  if (utf8_length(t) > max_chars)
    fail(400, std::string(label) + "不能超过" + std::to_string(max_chars) + "个字符");
  if (empty_is_null && trim(t).empty()) return std::nullopt;
  // Unlike text_of, the text is returned with its outer white space, which also counted toward the
  // limit.
  return t;
}

int64_t int_of(const json& v, const char* label, int64_t min, int64_t max) {
  int64_t n;
  if (v.is_number_integer()) {
    // Values above INT64_MAX are held as unsigned and would turn negative in the conversion below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      bad(label, "超出范围");
    n = v.get<int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole floats are accepted, so 5.0 gives 5 and 5.5 is refused. Up to 9.0e15 doubles still
    // hold whole numbers exactly.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15) bad(label, "必须是整数");
    n = static_cast<int64_t>(d);
  } else {
    bad(label, "必须是整数");
  }
  if (n < min || n > max)
    fail(400, std::string(label) + "必须在 " + std::to_string(min) + " 到 " +
                  std::to_string(max) + " 之间");
  return n;
}

std::optional<int64_t> opt_int_of(const json& v, const char* label, int64_t min, int64_t max) {
  if (v.is_null()) return std::nullopt;
  return int_of(v, label, min, max);
}

double number_of(const json& v, const char* label, double min, double max) {
  if (!v.is_number()) bad(label, "必须是数字");
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < min || d > max) bad(label, "超出范围");
  return d;
}

bool bool_of(const json& v, const char* label) {
  if (!v.is_boolean()) bad(label, "必须是布尔值");
  return v.get<bool>();
}

std::string date_of(const json& v, const char* label) {
  if (!v.is_string()) bad(label, "必须是日期时间文本");
  auto ms = parse_iso(v.get_ref<const std::string&>());
  if (!ms) bad(label, "不是有效的日期时间");
  // Rewrites the date in one UTC form: 2025-03-05T09:30:00+08:00 becomes 2025-03-05T01:30:00.000Z,
  // so results sort as text in order of time.
  return format_iso(*ms);
}

std::optional<std::string> opt_date_of(const json& v, const char* label) {
  if (v.is_null()) return std::nullopt;
  return date_of(v, label);
}

std::string uuid_of(const json& v, const char* label) {
  if (!v.is_string() || !is_uuid(v.get_ref<const std::string&>())) bad(label, "不是有效的 ID");
  // Lower case, as new_uuid writes it, so an id sent in capitals still compares equal.
  return to_lower(v.get_ref<const std::string&>());
}

std::optional<std::string> opt_uuid_of(const json& v, const char* label) {
  if (v.is_null()) return std::nullopt;
  return uuid_of(v, label);
}

std::string enum_of(const json& v, const char* label,
                    std::initializer_list<std::string_view> values) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    for (auto x : values)
      if (x == s) return s;
  }
  std::string list;
  for (auto x : values) {
    if (!list.empty()) list += "、";
    list += x;
  }
  fail(400, std::string(label) + "必须是以下之一：" + list);
}

std::string email_of(const json& v) {
  if (!v.is_string()) fail(400, "请输入有效的邮箱地址");
  std::string e = to_lower(trim(v.get_ref<const std::string&>()));
  const size_t at = e.find('@');
  // There must be exactly one "@", with something on both sides. This also makes sure the domain
  // below is not empty, which domain.back() needs.
  bool ok = e.size() <= 254 && at != std::string::npos && at > 0 && at == e.rfind('@') &&
            at + 1 < e.size();
  if (ok) {
    const std::string domain = e.substr(at + 1);
    const size_t dot = domain.find('.');
    ok = dot != std::string::npos && dot > 0 && domain.back() != '.';
    for (unsigned char c : e) {
      // Up to 0x20 covers the space and the control characters; bytes from 0x80 up are let
      // through.
      if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' ||
          c == '\\' || c == '(' || c == ')')
        ok = false;
    }
  }
  if (!ok) fail(400, "请输入有效的邮箱地址");
  return e;
}

std::string password_of(const json& v, const char* short_message) {
  if (!v.is_string()) fail(400, short_message);
  const std::string& p = v.get_ref<const std::string&>();
  // Counted in code points and without trimming, so spaces at the ends are part of the password.
  // Lengths from 6 to 128 pass.
  const size_t n = utf8_length(p);
  if (n < 6) fail(400, short_message);
  if (n > 128) fail(400, "密码不能超过 128 位");
  return p;
}

}  // namespace qs
