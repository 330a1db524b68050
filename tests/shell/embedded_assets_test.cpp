// An asset table made by the generator holds exactly the files of the folder
// it was made from (VELMOR_ASSET_DIST), each served whole with the type the
// browser needs. Built over this build's front end and over a small fixture
// with awkward names and bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/app_context.h"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  // Binary mode stops newline translation, so the bytes compare exactly with the served body.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the extensions the build emits are checked, and the match is case-sensitive. An empty
// result means the file's type is not checked.
std::string expected_type(const std::string& key) {
  std::string ext = fs::path(key).extension().string();
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff" || ext == ".woff2") return "application/font-woff";
  if (ext == ".html") return "text/html";
  if (ext == ".json") return "application/json";
  return "";
}

TEST(EmbeddedAssets, EveryBuiltFileWithItsType) {
  fs::path dist = VELMOR_ASSET_DIST;
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  const AssetTable& table = embedded_assets();

  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are "/" plus the path relative to dist with forward slashes, e.g. "/assets/index.js".
    std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    auto served = serve_asset(table, key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->key, key);
    EXPECT_TRUE(served->body == read_all(entry.path())) << key << " differs from the built file";
    if (std::string type = expected_type(key); !type.empty()) {
      EXPECT_EQ(served->content_type, type) << key;
    }
  }
  // Equal counts mean the table holds no file beyond the folder's. Strictly ascending keys also
  // rule out duplicates.
  EXPECT_EQ(table.entries.size(), files);
  for (size_t i = 1; i < table.entries.size(); ++i)
    EXPECT_LT(table.entries[i - 1].key_view(), table.entries[i].key_view()) << "sorted for lookup";
}

TEST(EmbeddedAssets, PageNamesFilesOfTheSameBuild) {
  const AssetTable& table = embedded_assets();
  auto page = serve_asset(table, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(serve_asset(table, "/some/deep/link")->key, "/index.html");
  // Captures an absolute path after src= or href=, ending at a quote, "?" or "#". For
  // href="/assets/a.css?v=1" the capture is "/assets/a.css".
  std::regex ref(R"re((?:src|href)="(/[^"?#]+))re");
  int refs = 0;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), ref), end; it != end; ++it) {
    ++refs;
    EXPECT_NE(table.find((*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_GE(refs, 2) << "the page loads at least its script and stylesheet";
}

}  // namespace
}  // namespace velmor::shell
