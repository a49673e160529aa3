/*
 * Checks the table of brotli-compressed interface files built into the program, and the MIME types
 * they are served with. The embedded entries are decompressed and, when the source folder is
 * known, compared with the files on disk. The serving rules are tested on small tables that reuse
 * the embedded index page's bytes under other paths, so those tests need no compressor. A build
 * without the interface has an empty source path, and the comparisons that need it are left out.
 */
#include "host/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/embedded_assets.hpp"
#include "host/mime_types.hpp"

namespace orlek::host {
namespace {

const AssetEntry& embedded(std::string_view path) {
  // Static, so that the reference handed out does not outlive the table it was found in.
  static const AssetTable table(embedded_asset_table());
  const AssetEntry* entry = table.find(path);
  // Throws because a function returning a reference cannot use ASSERT; GoogleTest reports the
  // exception as a failure of the running test.
  if (entry == nullptr) throw std::runtime_error("the embedded table lacks " + std::string(path));
  return *entry;
}

// A table of the given paths, each holding the embedded index page's bytes under its own name.
AssetTable table_with(std::initializer_list<std::string_view> paths) {
  std::vector<AssetEntry> entries;
  for (auto path : paths) entries.push_back({path, embedded("/index.html").compressed, embedded("/index.html").size});
  return AssetTable(entries);
}

std::string file_content(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are, which the byte comparison needs. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

TEST(AssetTable, EveryEmbeddedEntryDecompressesToTheFileItWasMadeFrom) {
  const auto source = std::filesystem::path(std::string(embedded_asset_source()));
  const auto entries = embedded_asset_table();
  ASSERT_FALSE(entries.empty());
  std::size_t files_on_disk = 0;
  if (!source.empty()) {
    for (const auto& file : std::filesystem::recursive_directory_iterator(source))
      files_on_disk += file.is_regular_file();
    EXPECT_EQ(entries.size(), files_on_disk) << "every file of " << source << " is in the table";
  }
  for (const auto& entry : entries) {
    SCOPED_TRACE(std::string(entry.path));
    ASSERT_TRUE(entry.path.starts_with("/"));
    auto bytes = brotli_decompress(entry.compressed, entry.size);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), entry.size);
    if (!source.empty()) {
      // The leading slash is cut off because appending an absolute path to `source` would replace
      // it: "/index.html" must become "index.html".
      EXPECT_EQ(*bytes, file_content(source / std::string(entry.path.substr(1))));
    }
  }
}

TEST(AssetTable, EmbeddedPageLoadsItsScriptsFromTheTable) {
  auto page = AssetTable(embedded_asset_table()).serve("/index.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->content_type, "text/html");
  // The checks above hold for a table without the interface too; those below need the real page.
  if (embedded_asset_source().empty()) GTEST_SKIP() << "the interface was not built into this table";
  EXPECT_NE(page->bytes.find("<div id=\"app\">"), std::string::npos);
  // Every script and style sheet the page names is in the table.
  std::size_t at = 0;
  int referenced = 0;
  // Takes each reference from "/assets/" up to the closing quote, then searches on from there.
  // Without a closing quote, `end` is npos and the next search ends the loop.
  while ((at = page->bytes.find("/assets/", at)) != std::string::npos) {
    const auto end = page->bytes.find('"', at);
    EXPECT_NE(AssetTable(embedded_asset_table()).find(page->bytes.substr(at, end - at)), nullptr)
        << page->bytes.substr(at, end - at);
    at = end;
    ++referenced;
  }
  // Guards against a page without references, for which the loop would check nothing.
  EXPECT_GE(referenced, 2);
}

TEST(AssetTable, ServesTheEntryAskedForAndIndexForEverythingElse) {
  const auto table = table_with({"/index.html", "/assets/index-abc.js", "/assets/logo.png"});
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  // Paths must match exactly, including case. The type follows the entry served, not the request:
  // "/background.png" is not in the table, so it gets the index page as text/html.
  for (const Case& c : {
           Case{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
           Case{"/assets/logo.png", "/assets/logo.png", "image/png"},
           Case{"/", "/index.html", "text/html"},
           Case{"", "/index.html", "text/html"},
           Case{"/background.png", "/index.html", "text/html"},
           Case{"/thumbnail.png", "/index.html", "text/html"},
           Case{"/assets/INDEX-ABC.JS", "/index.html", "text/html"},
           Case{"/assets/", "/index.html", "text/html"},
       }) {
    SCOPED_TRACE(c.request);
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, c.served);
    EXPECT_EQ(served->content_type, c.type);
    // All entries hold the same bytes, so the size only shows that decompression worked; the path
    // tells which entry was chosen.
    EXPECT_EQ(served->bytes.size(), embedded("/index.html").size);
  }
}

TEST(AssetTable, RefusesWhatItCannotServe) {
  // The fallback itself needs an index page, so a miss in a table without one is an error.
  auto without_index = table_with({"/assets/a.js"}).serve("/missing");
  ASSERT_FALSE(without_index);
  EXPECT_EQ(without_index.error(), "the asset table has no /index.html");

  const AssetEntry damaged[] = {{"/index.html", "not brotli at all", 100}};
  auto broken = AssetTable(damaged).serve("/");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "asset /index.html: damaged brotli data");

  // The compressed data is intact and only the recorded size is one too large, which must be
  // refused as well.
  const AssetEntry wrong_size[] = {
      {"/index.html", embedded("/index.html").compressed, embedded("/index.html").size + 1}};
  EXPECT_FALSE(AssetTable(wrong_size).serve("/"));
}

TEST(MimeTypes, FollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension of the last path part counts, in either case: "/photo.JPG" is a JPEG,
  // while "/dir.js/file" and "/.hidden" have no extension and get the general binary type.
  for (const Case& c : {
           Case{"/index.html", "text/html"},
           Case{"/assets/index-BC-UTExn.js", "text/javascript"},
           Case{"/assets/index-BovPD5Yg.css", "text/css"},
           Case{"/assets/logo-DVi9yZxD.png", "image/png"},
           Case{"/favicon.svg", "image/svg+xml"},
           Case{"/photo.JPG", "image/jpeg"},
           Case{"/fonts/a.woff2", "font/woff2"},
           Case{"/music.mp3", "audio/mpeg"},
           Case{"/data.json", "application/json"},
           Case{"/archive.tar.gz", "application/octet-stream"},
           Case{"/noextension", "application/octet-stream"},
           Case{"/.hidden", "application/octet-stream"},
           Case{"/dir.js/file", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace orlek::host
