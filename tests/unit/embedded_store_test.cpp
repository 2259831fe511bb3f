/*
 * Checks how packed page files are looked up, unpacked and given a content type. A fixture
 * compresses plain files with Brotli and builds a store over the packed bytes; the tests then ask
 * for paths and compare the result with the plain originals. Lookup through serve is forgiving: it
 * decodes the path, tries added endings and falls back to the index page, while get accepts only
 * the exact key. Percent decoding is also tested by itself.
 */
#include <brotli/encode.h>

#include <deque>

#include <gtest/gtest.h>

#include "config/embedded_store.h"

namespace {

// Builds a store from plain files, compressing each as the build does.
class StoreFixture {
 public:
  explicit StoreFixture(const std::vector<std::pair<std::string, std::string>>& plain) {
    std::vector<config::EmbeddedFile> files;
    for (const auto& [path, bytes] : plain) {
      // Room for the worst case, since small or random input can grow when compressed.
      size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
      std::string packed(size, '\0');
      // size goes in as the buffer's capacity and comes out as the packed length.
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      // Cuts off the unused tail, which would otherwise be handed over as part of the compressed
      // data.
      packed.resize(size);
      paths_.push_back(path);
      packed_.push_back(std::move(packed));
      // The pointer is taken after the move into the deque, because a short string keeps its bytes
      // inside the object and its address changes when it moves.
      files.push_back({paths_.back(), reinterpret_cast<const unsigned char*>(packed_.back().data()),
                       packed_.back().size()});
    }
    store_ = std::make_unique<config::EmbeddedFileStore>(files);
  }
  const config::EmbeddedFileStore& store() const { return *store_; }

 private:
  // These own the bytes that the store's entries point to. A deque leaves its elements in place
  // when it grows at the end; a vector would move them and leave earlier pointers dangling. They
  // are declared before the store so that they outlive it.
  std::deque<std::string> paths_, packed_;
  std::unique_ptr<config::EmbeddedFileStore> store_;
};

const std::string kIndex = "<!doctype html>\n<html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>\n";
const std::string kScript = "console.log('岚笺');\n";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');
// The explicit length matters, because the first byte is NUL and the string would otherwise be
// empty.
const std::string kIcon = std::string("\x00\x00\x01\x00\x03\x00", 6) + std::string(30, 'i');
const std::string kSmallIcon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(522, 's');  // 530 bytes

// The set includes files that test the rules: pages reachable without their ending, an svg whose
// content looks like HTML, and an ending with no known type.
StoreFixture page_files() {
  return StoreFixture({{"/index.html", kIndex},
                       {"/assets/index-oNi16_2-.js", kScript},
                       {"/quillet_logo_m.png", kPng},
                       {"/favicon.ico", kIcon},
                       {"/favicon-16x16.png", kSmallIcon},
                       {"/desktop-callback.html", "<html><body>callback</body></html>"},
                       {"/docs/index.html", "<html><body>docs</body></html>"},
                       {"/style.css", "body{margin:0}"},
                       {"/data.json", "{\"a\":1}"},
                       {"/mark.svg", "<html>an svg that looks like a page</html>"},
                       {"/notes.txt", "plain words"},
                       {"/blob.xyz", "unknown kind"}});
}

struct ServeCase {
  std::string request;
  std::string served;  // plain bytes expected
  std::string type;
};

TEST(EmbeddedStore, ServingRules) {
  auto fixture = page_files();
  // Besides the notes beside the rows: an empty path and "/" both give the index, a trailing slash
  // is ignored, "%5F" is decoded to "_" before the lookup, and an unknown ending is served as
  // text/html with its own bytes.
  const ServeCase cases[] = {
      {"", kIndex, "text/html"},
      {"/", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/assets/index-oNi16_2-.js", kScript, "text/javascript"},
      {"/assets/index-oNi16_2-.js/", kScript, "text/javascript"},
      {"/ASSETS/index-oNi16_2-.js", kIndex, "text/html"},  // paths are case-sensitive
      {"/settings", kIndex, "text/html"},                  // unknown path: the page shell
      {"/quillet%5Flogo_m.png", kPng, "image/png"},
      {"/quillet_logo_m.png", kPng, "image/png"},
      {"/favicon.ico", kIcon, "image/vnd.microsoft.icon"},
      {"/desktop-callback", "<html><body>callback</body></html>", "text/html"},  // ".html" added
      {"/docs", "<html><body>docs</body></html>", "text/html"},                 // "/index.html" added
      {"/docs/", "<html><body>docs</body></html>", "text/html"},
      {"/style.css", "body{margin:0}", "text/css"},
      {"/data.json", "{\"a\":1}", "application/json"},
      {"/mark.svg", "<html>an svg that looks like a page</html>", "image/svg+xml"},  // no sniffing for svg
      {"/notes.txt", "plain words", "text/plain"},
      {"/blob.xyz", "unknown kind", "text/html"},
      {"/%E4%BD%A0", kIndex, "text/html"},  // decoded, unknown
      {"/%FF%FE", kIndex, "text/html"},     // invalid UTF-8 replaced, unknown
  };
  for (const auto& c : cases) {
    // Adds the request to any failure message, since all rows share the same checks.
    SCOPED_TRACE("request " + c.request);
    auto r = fixture.store().serve(c.request);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().bytes, c.served);
    EXPECT_EQ(r.value().mime_type, c.type);
  }
}

TEST(EmbeddedStore, GetDecompressesExactPathsOnly) {
  auto fixture = page_files();
  auto icon = fixture.store().get("/favicon-16x16.png");
  ASSERT_TRUE(icon);
  // 8 signature bytes and 522 letters: the size is that of the unpacked file.
  EXPECT_EQ(icon->size(), 530u);
  EXPECT_FALSE(fixture.store().get("favicon-16x16.png"));  // keys keep their leading "/"
  EXPECT_FALSE(fixture.store().get("/Favicon-16x16.png"));
  // Each call owns a fresh buffer.
  auto again = fixture.store().get("/favicon-16x16.png");
  // Both results are alive here, so equal addresses would mean a shared buffer.
  EXPECT_NE(icon->data(), again->data());
}

TEST(EmbeddedStore, WithoutIndexUnknownPathsAreNotFound) {
  // Without an index page there is nothing to fall back to, so an unknown path becomes an error.
  StoreFixture fixture({{"/app.js", kScript}});
  EXPECT_TRUE(fixture.store().serve("/app.js").ok());
  auto r = fixture.store().serve("/settings");
  ASSERT_FALSE(r.ok());
  // The message names the path without its leading slash, and a request for "/" is reported as
  // index.html.
  EXPECT_EQ(r.error().message, "asset not found: settings");
  EXPECT_EQ(fixture.store().serve("/").error().message, "asset not found: index.html");
}

TEST(EmbeddedStore, PercentDecoding) {
  // Hex digits work in either case. A lone 0xFF is not valid UTF-8 and turns into the three-byte
  // replacement character. Incomplete or non-hex escapes stay as written, and "%2F" becomes an
  // ordinary slash.
  const std::pair<std::string, std::string> cases[] = {
      {"/quillet%5Flogo.png", "/quillet_logo.png"},
      {"/%e4%bd%a0", "/你"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%2", "/%2"},
      {"/%zz", "/%zz"},
      {"/a%2Fb", "/a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(config::decode_request_path(in), out) << in;
}

}  // namespace
