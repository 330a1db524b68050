// Serving the embedded front end: lookup with its fallbacks, decompression
// and content types, over a small table compressed here.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_context.h"

namespace velmor::shell {
namespace {

// Compresses at quality 5 with the default window. The buffer starts at the encoder's worst-case
// size plus 16 bytes of slack. A failed compression is only recorded as a test failure, and the
// buffer is still returned.
std::string brotli(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  // `size` is both in and out: it holds the buffer's capacity going in and the bytes written
  // coming out, which the resize then keeps.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table like the generator's: keys sorted, bodies compressed.
class Table {
 public:
  explicit Table(std::vector<std::pair<std::string, std::string>> files) {
    // Pairs sort by key first, so the entries come out in key order, as the lookup expects.
    std::sort(files.begin(), files.end());
    for (auto& [key, plain] : files) {
      keys_.push_back(key);
      bodies_.push_back(brotli(plain));
    }
    // Entries are built only after both vectors are full. A push_back can reallocate and move the
    // strings, and that would leave earlier data() pointers dangling, short strings most of all.
    for (size_t i = 0; i < keys_.size(); ++i)
      entries_.push_back({keys_[i].data(), keys_[i].size(), bodies_[i].data(), bodies_[i].size()});
    // The table views entries_, and through them keys_ and bodies_, all owned here. It must not
    // outlive this Table.
    table_.entries = entries_;
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_, bodies_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

const std::string PAGE = "<!doctype html>\n<html lang=\"en\"><div id=\"root\"></div></html>\n";
// The (pointer, length) constructor keeps the embedded NUL bytes. A plain C string would stop at
// the first one. The forty filler bytes only pad the body.
const std::string WOFF2 = std::string("wOF2\0\1\0\0", 8) + std::string(40, '\x07');
const std::string WOFF = std::string("wOFF\0\1\0\0", 8) + std::string(40, '\x05');

// Keys cover each lookup rule: hashed script and style, fonts under both extensions, an index page
// inside a folder, a non-ASCII name with a space, and a file with no extension.
Table front_end() {
  return Table({{"/index.html", PAGE},
                {"/assets/index-CtpQjuGg.js", "import{a}from\"./x.js\";console.log(a)"},
                {"/assets/index-D1AL8TUT.css", "body{margin:0}"},
                {"/assets/inter-latin-400-normal.woff2", WOFF2},
                {"/assets/inter-latin-400-normal.woff", WOFF},
                {"/vite.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
                {"/docs.html", "<p>docs</p>"},
                {"/guide/index.html", "<p>guide</p>"},
                {"/data/seed.json", "{\"a\":1}"},
                {"/ação é.txt", "texto"},
                {"/LICENSE", "MIT"}});
}

// A query or fragment is cut, and so is a trailing slash. A name without an extension tries
// ".html" and then "/index.html". Anything still unmatched, even a bad percent escape, falls back
// to "/index.html".
TEST(AssetLookup, PathsAndFallbacks) {
  Table t = front_end();
  struct Case {
    const char* path;
    const char* key;
  };
  for (const Case& c : {
           Case{"/", "/index.html"},
           Case{"", "/index.html"},
           Case{"/index.html", "/index.html"},
           Case{"/assets/index-CtpQjuGg.js", "/assets/index-CtpQjuGg.js"},
           Case{"/assets/index-D1AL8TUT.css/",
                "/assets/index-D1AL8TUT.css"},  // trailing "/" dropped
           Case{"/assets/inter-latin-400-normal.woff2?v=5.1",
                "/assets/inter-latin-400-normal.woff2"},
           Case{"/vite.svg#icon", "/vite.svg"},
           Case{"/docs", "/docs.html"},          // ".html" tried first
           Case{"/guide", "/guide/index.html"},  // then "/index.html"
           Case{"/guide/", "/guide/index.html"},
           Case{"/pages/ideas/deep/link", "/index.html"},  // a deep link gets the page
           Case{"/assets/missing.js", "/index.html"},
           Case{"/a%C3%A7%C3%A3o%20%C3%A9.txt", "/ação é.txt"},  // percent-decoded
           Case{"/%zz", "/index.html"},
           Case{"/%FF%FE", "/index.html"},  // invalid UTF-8 replaced, then no such file
           Case{"//index.html", "/index.html"},
       }) {
    const AssetEntry* entry = resolve_asset(t.table(), c.path);
    // No case may give null, because the table holds "/index.html" for the fallback.
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->key_view(), c.key) << c.path;
  }
}

// Without "/index.html" there is no fallback. Unmatched paths give null and serve_asset reports
// "not found", while exact keys still serve. A default table has no entries, so it finds nothing.
TEST(AssetLookup, NothingWithoutTheIndexPage) {
  Table t(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
  EXPECT_EQ(resolve_asset(t.table(), "/"), nullptr);
  EXPECT_EQ(resolve_asset(t.table(), "/somewhere"), nullptr);
  EXPECT_FALSE(serve_asset(t.table(), "/missing"));
  EXPECT_EQ(serve_asset(t.table(), "/missing").error(), "not found");
  EXPECT_TRUE(serve_asset(t.table(), "/assets/app.js"));
  EXPECT_FALSE(t.table().get("/index.html").has_value());
  EXPECT_EQ(AssetTable{}.find("/index.html"), nullptr);
}

// Bodies must come back byte for byte after decompression. Both font extensions map to one type,
// and a file with no extension is served as octet-stream.
TEST(AssetServe, BodiesDecompressedWithTheirTypes) {
  Table t = front_end();
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  };
  for (const Case& c : {
           Case{"/", PAGE, "text/html"},
           Case{"/assets/index-CtpQjuGg.js", "import{a}from\"./x.js\";console.log(a)",
                "text/javascript"},
           Case{"/assets/index-D1AL8TUT.css", "body{margin:0}", "text/css"},
           Case{"/assets/inter-latin-400-normal.woff2", WOFF2, "application/font-woff"},
           Case{"/assets/inter-latin-400-normal.woff", WOFF, "application/font-woff"},
           Case{"/vite.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml"},
           Case{"/data/seed.json", "{\"a\":1}", "application/json"},
           Case{"/LICENSE", "MIT", "application/octet-stream"},
           Case{"/docs", "<p>docs</p>", "text/html"},
           Case{"/ação é.txt", "texto", "text/html"},  // any other extension
       }) {
    auto served = serve_asset(t.table(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->body, c.body) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  // Each request decompresses anew: two answers are two equal copies.
  EXPECT_EQ(t.table().get("/index.html"), t.table().get("/index.html"));
}

// content_type reads the body as well as the key. A WOFF2 signature overrides ".bin", and an HTML
// doctype turns ".js" into text/html. The extension match ignores case. A dot that starts the name
// or sits only in a folder name counts as no extension. An empty body keeps its extension's type.
TEST(AssetServe, ContentTypeRules) {
  struct Case {
    const char* key;
    std::string body;
    const char* type;
  };
  for (const Case& c : {
           Case{"/a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
           Case{"/a.SVG", "<svg/>", "image/svg+xml"},
           Case{"/a.mjs", "export default 1", "text/javascript"},
           Case{"/font.bin", WOFF2, "application/font-woff"},  // the signature wins
           Case{"/page.js", "<!DOCTYPE html><p>", "text/html"},
           Case{"/page.html", "\xef\xbb\xbf  <HTML>", "text/html"},
           Case{"/img.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
           Case{"/noext", "", "application/octet-stream"},
           Case{"/.hidden", "x", "application/octet-stream"},
           Case{"/dir.v2/file", "x", "application/octet-stream"},
           Case{"/empty.css", "", "text/css"},
       }) {
    EXPECT_EQ(content_type(c.key, c.body), c.type) << c.key;
  }
}

TEST(AssetServe, CorruptBodyIsAnError) {
  static const char GARBAGE[] = "\xff\xff\xff\xff not brotli";
  const std::string key = "/index.html";
  // Subtracting one drops the array's terminating NUL, so only the written bytes count as the
  // body.
  AssetEntry entry{key.data(), key.size(), GARBAGE, sizeof GARBAGE - 1};
  AssetTable table{std::span<const AssetEntry>(&entry, 1)};
  EXPECT_FALSE(decompress(entry).has_value());
  // "/" still resolves to "/index.html" first. Only decompression fails, and the error names the
  // key.
  auto served = serve_asset(table, "/");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("/index.html"), std::string::npos);
}

}  // namespace
}  // namespace velmor::shell
