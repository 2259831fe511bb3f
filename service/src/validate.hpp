// Checks of request values; each failure is a 400 with a clear message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util.hpp"

namespace qs {

// 400 when the body holds a key outside `allowed` (and outside `ignored`).
void reject_unknown(const json& body, std::initializer_list<std::string_view> allowed,
                    std::initializer_list<std::string_view> ignored = {});

// The member, or nullptr when absent.
const json* member(const json& body, const char* key);
// The member; 400 "<label>不能为空" when absent.
const json& required(const json& body, const char* key, const char* label);

// Trimmed text of min..max code points.
std::string text_of(const json& v, const char* label, size_t min_chars, size_t max_chars);
// Text or null (null and an empty text give nullopt when empty_is_null).
std::optional<std::string> opt_text_of(const json& v, const char* label, size_t max_chars,
                                       bool empty_is_null = false);
int64_t int_of(const json& v, const char* label, int64_t min, int64_t max);
std::optional<int64_t> opt_int_of(const json& v, const char* label, int64_t min, int64_t max);
double number_of(const json& v, const char* label, double min, double max);
bool bool_of(const json& v, const char* label);
// Canonical ISO text of a date.
std::string date_of(const json& v, const char* label);
std::optional<std::string> opt_date_of(const json& v, const char* label);
// Lower-case UUID.
std::string uuid_of(const json& v, const char* label);
std::optional<std::string> opt_uuid_of(const json& v, const char* label);
std::string enum_of(const json& v, const char* label,
                    std::initializer_list<std::string_view> values);

// Lower-case address, or 400 "请输入有效的邮箱地址".
std::string email_of(const json& v);
// 6 to 128 characters, or 400 with `short_message`.
std::string password_of(const json& v, const char* short_message);

}  // namespace qs
