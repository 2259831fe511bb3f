/*
 * Serves embedded, Brotli-compressed files by request path. serve() decodes the path, tries a
 * short list of candidates through get(), which decompresses on every call, and picks a content
 * type from the bytes and the extension. Decoding percent escapes comes before UTF-8 repair, since
 * one character may be spread over several escapes.
 */
#include "config/embedded_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace config {

EmbeddedFileStore::EmbeddedFileStore(const std::vector<EmbeddedFile>& files) {
  // serve() looks names up with a leading slash, so stored paths must begin with one.
  for (const auto& f : files) files_.emplace(f.path, f);
}

std::optional<std::string> EmbeddedFileStore::get(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  const EmbeddedFile& f = it->second;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = f.size;
  const uint8_t* next_in = f.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[64 * 1024];
  // All input is supplied up front, so a request for more means the data is cut short; it ends the
  // loop and counts as failure. Output of 150,000 bytes is collected in pieces of at most 65,536.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  // Released before the result is checked, so the failure path frees it too.
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(const std::string& in) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // Sequence length from the lead byte; 0 marks a stray continuation byte or an impossible lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= in.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (valid && len > 1) {
      // The mask keeps the lead byte's payload bits: for E2 82 AC it is 0x0F, and the code point
      // comes out as 0x20AC.
      uint32_t cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      // Smallest code point per length, which rejects overlong forms: C0 AF decodes to 0x2F, below
      // 0x80.
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Moves on by a single byte, so a valid character right after a bad byte survives. C0 AF
      // yields two replacements.
      i += 1;
    }
  }
  return out;
}

// Only s is lowered, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool looks_like_html(std::string_view b) {
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  while (!b.empty() && std::isspace(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
  static const char* kTags[] = {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<title",
                                "<style", "<table", "<div", "<font", "<br", "<p", "<a", "<b", "<h1", "<!--"};
  for (const char* tag : kTags) {
    std::string_view t(tag);
    if (!starts_with_ci(b, t)) continue;
    // A comment opener counts whatever follows it. Other tags need a space or '>' next, which
    // keeps "<b" from matching "<body>".
    if (t == "<!--") return true;
    if (b.size() == t.size()) return false;
    char next = b[t.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  // The directory part goes first, so "a.b/c" has no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

std::string decode_request_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Needs two characters after the '%'. A cut-off or non-hex escape such as "%4" stays as
    // written.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  return sanitize_utf8(raw);
}

std::string sniff_content_type(std::string_view path, std::string_view bytes) {
  std::string ext = extension_of(path);
  // SVG is judged by extension alone, because its markup could pass for HTML, for instance when it
  // opens with a comment.
  if (ext != "svg") {
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    // The length is explicit because the signature contains zero bytes, which would end a plain C
    // string.
    if (bytes.substr(0, 4) == std::string_view("\x00\x00\x01\x00", 4)) return "image/vnd.microsoft.icon";
    if (looks_like_html(bytes)) return "text/html";
  }
  static const std::pair<const char*, const char*> kTypes[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"},  {"css", "text/css"},
      {"json", "application/json"}, {"html", "text/html"},   {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},  {"txt", "text/plain"},      {"png", "image/png"},
      {"woff2", "font/woff2"},   {"wasm", "application/wasm"}};
  for (auto [e, type] : kTypes)
    if (ext == e) return type;
  return "text/html";
}

platform::Result<platform::AssetStore::Asset> EmbeddedFileStore::serve(const std::string& request_path) const {
  std::string_view p = request_path;
  // Removes one slash, before decoding, so an escaped slash at the end is kept.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = decode_request_path(p);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // "settings" tries /settings, /settings.html, /settings/index.html and then /index.html, so an
  // unknown path still gets the main page.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (auto bytes = get("/" + candidate)) {
      std::string type = sniff_content_type(path, *bytes);
      return Asset{std::move(*bytes), std::move(type)};
    }
  }
  return platform::Error{"asset not found: " + path};
}

}  // namespace config
