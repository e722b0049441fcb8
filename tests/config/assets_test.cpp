/*
 * Checks how a request path becomes the bytes of a compressed asset. A small table built by the
 * fixture drives the lookup and fallback tests, while the table built into the program is checked
 * for entries that decompress and for matching script hashes. Percent decoding and the choice of
 * MIME type are tested directly, without a table.
 */
#include "config/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quillory {
namespace {

// The size variable works both ways: it passes the buffer's capacity in and comes back as the
// compressed length, to which the buffer is then cut.
std::vector<unsigned char> brotli(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small front end: every value is its own key, so a test reads which
// entry answered from the bytes.
class AssetLookup : public ::testing::Test {
 protected:
  AssetLookup() {
    for (const char* key : {"/index.html", "/info.html", "/folder.html", "/folder/groups.html",
                            "/folder/groups.txt", "/docs/index.html", "/ünï.html", "/a b.html"}) {
      packed_[key] = brotli(key);
    }
    // Four bytes that do not decompress: the key is found but its content cannot be read.
    packed_["/broken.html"] = {1, 2, 3, 4};
    // Walking the map hands the entries over sorted by key, so these tests do not cover an
    // unsorted table.
    for (const auto& [key, value] : packed_) entries_.push_back({key, value});
  }
  AssetTable table() const { return AssetTable(entries_, {}); }

  std::map<std::string, std::vector<unsigned char>> packed_;
  std::vector<AssetEntry> entries_;
};

// No name here has both a ".html" page and an "index.html" below it, so the order between those
// two fallbacks is not fixed by these cases.
TEST_F(AssetLookup, ResolvesRequestPathsInFallbackOrder) {
  const struct {
    const char* path;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/folder", "/folder.html"},
      {"/folder?id=3", "/folder.html"},
      {"/folder/", "/folder.html"},
      {"/info", "/info.html"},
      {"/info/", "/info.html"},
      {"/folder/groups.txt", "/folder/groups.txt"},
      {"/folder%2Fgroups.html", "/folder/groups.html"},
      {"/folder%2fgroups", "/folder/groups.html"},
      {"/docs", "/docs/index.html"},
      {"/%C3%BCn%C3%AF.html", "/ünï.html"},
      {"/a%20b", "/a b.html"},
      {"/nothing/here.js", "/index.html"},
      {"/broken.html", "/index.html"},  // a damaged entry counts as missing
      {"/%ZZ", "/index.html"},          // a malformed escape stays literal
  };
  const AssetTable assets = table();
  for (const auto& c : cases) {
    auto found = assets.resolve(c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->key, c.served) << c.path;
    // As each value is its own key, this catches a result whose key is right but whose bytes come
    // from another entry.
    EXPECT_EQ(found->bytes, c.served) << c.path;
  }
}

// The index page is the last fallback: with it gone, an unmatched path fails, while "/info" still
// reaches "/info.html".
TEST_F(AssetLookup, FailsOnlyWithoutIndexPage) {
  std::vector<AssetEntry> without_index;
  for (const auto& e : entries_) {
    if (e.key != "/index.html") without_index.push_back(e);
  }
  const AssetTable assets(without_index, {});
  EXPECT_FALSE(assets.resolve("/missing"));
  EXPECT_TRUE(assets.resolve("/info"));
}

TEST(PercentDecode, ReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode("a%2Fb"), "a/b");
  // A byte that cannot start a character and a lead byte cut short each give one U+FFFD. The
  // encoded surrogate ED A0 80 gives three, one for each byte.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%C3"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

// The 32 digest bytes become 44 base64 characters. The single quotes are part of the result, as in
// a Content-Security-Policy source.
std::string script_hash(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The table built into the program: every entry decompresses, there is a home
// page, and every script's digest is among the script hashes.
TEST(EmbeddedAssets, EntriesDecompressAndScriptsAreHashed) {
  const AssetTable& assets = embedded_assets();
  ASSERT_FALSE(assets.entries().empty());
  EXPECT_TRUE(assets.get("/index.html"));
  size_t scripts = 0;
  for (const auto& entry : assets.entries()) {
    auto bytes = assets.get(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    if (entry.key.ends_with(".js")) {
      ++scripts;
      // Hashes the decompressed bytes, since a browser checks the script's source and not its
      // packed form.
      const std::string hash = script_hash(*bytes);
      EXPECT_NE(std::ranges::find(assets.script_hashes(), hash), assets.script_hashes().end())
          << entry.key;
    }
  }
  // Together with the search above, equal counts mean that the list holds no hash left over from a
  // script that is gone.
  EXPECT_EQ(assets.script_hashes().size(), scripts);
}

TEST(MimeTypes, FromFileName) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  // The extension is matched without regard to case.
  EXPECT_EQ(mime_type_for("/_app/x.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/photo.JPG"), "image/jpeg");
  EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quillory
