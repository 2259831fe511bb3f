/*
 * Wraps libsodium so that callers deal in std::string: random values, keyed digests, password
 * hashes and authenticated encryption. seal and open are a pair that must agree on one byte layout
 * and on a key of the size derive_key produces. Problems while creating a value throw, while open
 * answers unusable input with nullopt.
 */
#include "crypto.hpp"

#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace qs::crypto {

namespace {

std::string to_base64(const unsigned char* data, size_t len, int variant) {
  std::string out(sodium_base64_encoded_len(len, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, variant);
  // The encoded length includes a terminating zero, so the text is cut at it; 32 bytes without
  // padding leave 43 characters.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Decoded bytes never outnumber the base64 characters, so text.size() is room enough. With no
// characters to ignore and no end pointer, trailing junk makes the decoding fail.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text, int variant) {
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                        nullptr, variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string to_hex(const unsigned char* data, size_t len) {
  // The extra byte is for the terminator that sodium_bin2hex writes; it is dropped afterwards.
  std::string out(len * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, len);
  out.resize(len * 2);
  return out;
}

}  // namespace

void init() {
  // A repeated call returns 1, which is no failure, so only negative results throw.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string random_token() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return to_base64(b, sizeof b, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randombytes_buf(b.data(), b.size());
  return to_hex(b.data(), b.size());
}

std::string random_digits(int count) {
  std::string out;
  // randombytes_uniform gives each digit the same chance, which a plain remainder of a random byte
  // would not.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return out;
}

std::string token_hash(std::string_view token) {
  unsigned char h[32];
  // The same token must give the same digest for lookups to work, so changing this key would
  // orphan the digests already stored. The terminating zero is left out of the key.
  static const unsigned char kKey[] = "quillet-service token digest v1";
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), kKey, sizeof kKey - 1);
  return to_hex(h, sizeof h);
}

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  // The text carries its own salt and cost limits, so verify_password needs nothing else, and
  // hashing one password twice gives different texts.
  return out;
}

bool verify_password(const std::string& stored, std::string_view password) {
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string derive_key(std::string_view secret, std::string_view purpose) {
  unsigned char k[crypto_secretbox_KEYBYTES];
  unsigned char ctx[crypto_generichash_KEYBYTES];
  // Hashing the purpose first turns a text of whatever length into a fixed-size key for the second
  // hash, so each purpose gets its own result from one secret.
  crypto_generichash(ctx, sizeof ctx, reinterpret_cast<const unsigned char*>(purpose.data()),
                     purpose.size(), nullptr, 0);
  crypto_generichash(k, sizeof k, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), ctx, sizeof ctx);
  return std::string(reinterpret_cast<char*>(k), sizeof k);
}

std::string seal(const std::string& key, std::string_view plain) {
  if (key.size() != crypto_secretbox_KEYBYTES) throw std::runtime_error("bad key size");
  // The layout is nonce (24 bytes), MAC (16), then ciphertext: 5 bytes of plain text make 45, or
  // 60 characters of base64.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  // The nonce must be fresh for each message under a key; it isn't secret and travels in front.
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        buf.data(), reinterpret_cast<const unsigned char*>(key.data()));
  return to_base64(buf.data(), buf.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> open(const std::string& key, std::string_view sealed) {
  if (key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  auto buf = from_base64(sealed, sodium_base64_VARIANT_ORIGINAL);
  // Shorter input would make the size subtraction below wrap around.
  if (!buf || buf->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  std::string out(buf->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                 buf->data() + crypto_secretbox_NONCEBYTES,
                                 buf->size() - crypto_secretbox_NONCEBYTES, buf->data(),
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  return out;
}

bool same(std::string_view a, std::string_view b) {
  // sodium_memcmp needs two blocks of one length, so unequal lengths are answered first.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qs::crypto
