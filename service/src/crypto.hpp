// Tokens, password hashes and sealed secrets (libsodium).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs::crypto {

// Must run once before any other call.
void init();

// 256 random bits as unpadded base64url.
std::string random_token();
std::string random_hex(size_t bytes);
std::string random_digits(int count);

// Hex digest under which a token or code is stored.
std::string token_hash(std::string_view token);

// Argon2id.
std::string hash_password(std::string_view password);
bool verify_password(const std::string& stored, std::string_view password);

// A 32-byte key derived from a secret for one purpose.
std::string derive_key(std::string_view secret, std::string_view purpose);

// Authenticated encryption with a 32-byte key; text in base64.
std::string seal(const std::string& key, std::string_view plain);
std::optional<std::string> open(const std::string& key, std::string_view sealed);

// Equality that takes the same time whatever the texts hold.
bool same(std::string_view a, std::string_view b);

}  // namespace qs::crypto
