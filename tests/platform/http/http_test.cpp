// The HTTP client against a real server on 127.0.0.1.
#include "platform/http/http.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/loopback_server.h"

namespace quillory::http {
namespace {

using nlohmann::json;

// The fixture shares one directory and one server between all tests of the suite, so a file that a
// test leaves in dir_ is still there for the next one. Tests therefore use their own file names or
// remove a target before they rely on it.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string, and dir_
    // may be taken from it only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-http-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the payload is completely on
    // disk before the server starts.
    std::ofstream(dir_ / "payload.bin", std::ios::binary) << payload();
    server_.emplace(dir_);  // shared by the suite
  }
  static void TearDownTestSuite() {
    // The server goes first so that it is no longer running when the directory it serves is
    // removed.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Byte i is i * 7 modulo 256, so i = 37 gives 259, stored as 3. Since 7 is odd, each run of 256
  // bytes holds every byte value, including NUL and line ends, and a transfer that treats the data
  // as text would change it.
  static std::string payload() {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7);
    return data;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping whitespace. A file that can't be
    // opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string url(std::string_view path) { return server_->url(path); }

  static inline std::filesystem::path dir_;
  static inline std::optional<testing::LoopbackServer> server_;
};

// The header names as the server saw them, with their values.
std::map<std::string, std::string> seen_headers(const Response& response) {
  std::map<std::string, std::string> out;
  const json echoed = json::parse(response.body);
  for (const auto& pair : echoed["headers"]) {
    // The server echoes headers as a list of pairs. If a name came twice, the last value would win
    // here, and lookups in the map are case-sensitive.
    out[pair[0].get<std::string>()] = pair[1].get<std::string>();
  }
  return out;
}

TEST_F(HttpTest, PostSendsJsonAndHeadersIncludingAnEmptyOne) {
  const Header headers[] = {{"x-app-key", ""}, {"x-trace", "abc"}};
  auto response = post_json(url("/echo"), R"({"a":1})", headers);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  const json echoed = json::parse(response->body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["body"], R"({"a":1})");
  const auto seen = seen_headers(*response);
  // Presence is asserted apart from the value, because a header dropped for being empty would
  // otherwise make at() throw.
  ASSERT_TRUE(seen.contains("x-app-key"));
  EXPECT_EQ(seen.at("x-app-key"), "");
  EXPECT_EQ(seen.at("x-trace"), "abc");
  EXPECT_EQ(seen.at("Content-Type"), "application/json");
}

TEST_F(HttpTest, StatusesComeBackAsTheyCame) {
  auto response = get(url("/status/503"));
  // An error status is still a completed exchange: the result holds a response with its body, and
  // only ok() turns false.
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_FALSE(response->ok());
  EXPECT_EQ(response->body, "error page");
}

TEST_F(HttpTest, RefusesWhatMustNotBeSent) {
  // The first three cases use a working URL, so only the header can cause the refusal: a line
  // break in a value or a name would begin another header line, and a name may not be empty.
  const std::pair<std::string, std::vector<Header>> cases[] = {
      {url("/echo"), {{"x-app-key", "k\r\nx-evil: 1"}}},
      {url("/echo"), {{"x-a\nb", "v"}}},
      {url("/echo"), {{"", "v"}}},
      {"file:///etc/passwd", {}},
      {"ftp://127.0.0.1/x", {}},
      {"not a url", {}},
  };
  for (const auto& [target, headers] : cases) {
    auto response = get(target, headers);
    ASSERT_FALSE(response) << target;
    EXPECT_EQ(response.error().kind, Failure::Kind::invalid_request) << target;
  }
  EXPECT_EQ(get(url("/count"))->body, "0") << "a refused request reached the server";
}

TEST_F(HttpTest, TransportFailuresAndLimits) {
  Options small;
  // The payload has 300000 bytes, far over this limit.
  small.max_body_bytes = 1000;
  auto too_large = get(url("/files/payload.bin"), {}, small);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, Failure::Kind::too_large);

  Options impatient;
  impatient.low_speed_time = std::chrono::seconds(1);
  auto stalled = get(url("/stall"), {}, impatient);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Failure::Kind::transport);

  // A redirect to plain http is refused when only https may follow.
  auto downgraded = get(url("/redirect/files/payload.bin"), {},
                        Options{.follow_redirects = true, .https_redirects_only = true});
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().kind, Failure::Kind::transport);

  // Nothing listens on port 1 of the loopback address.
  auto refused = get("http://127.0.0.1:1/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Kind::transport);
}

// The caller's progress hook sees the body go out, and ends a request that
// waits for its answer when it says so.
TEST_F(HttpTest, ProgressHookSeesTheBodyAndCanEndTheRequest) {
  const std::string body = R"({"a":")" + std::string(200000, 'x') + R"("})";
  std::uint64_t sent = 0;
  Options watching;
  watching.on_progress = [&](std::uint64_t bytes) {
    // The hook receives a running total rather than the size of a piece, so the largest value seen
    // must equal the whole body, here 200008 bytes.
    sent = std::max(sent, bytes);
    return true;
  };
  auto echoed = post_json(url("/echo"), body, {}, watching);
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(json::parse(echoed->body)["body"], body);
  EXPECT_EQ(sent, body.size());

  int calls = 0;
  Options ending;
  // Calls 1 and 2 return true and call 3 returns false. The final count of 3 also shows that the
  // hook isn't called again once it has ended the request.
  ending.on_progress = [&](std::uint64_t) { return ++calls < 3; };
  auto stalled = get(url("/stall"), {}, ending);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Failure::Kind::cancelled);
  EXPECT_EQ(calls, 3);
}

TEST_F(HttpTest, DownloadStreamsIntoPlaceWithProgress) {
  struct Case {
    const char* path;
    bool follow;
    std::optional<std::uint64_t> announced;
  };
  const std::uint64_t size = payload().size();
  const Case cases[] = {
      {"/files/payload.bin", false, size},
      {"/stream/payload.bin", false, std::nullopt},
      {"/redirect/files/payload.bin", true, size},
  };
  for (const Case& c : cases) {
    const auto target = dir_ / "downloaded.bin";
    // Without this, the file from the previous case could pass the content check below.
    std::filesystem::remove(target);
    std::uint64_t sum = 0;
    int pieces = 0;
    auto done = download_to_file(
        url(c.path), target,
        [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
          // Unlike on_progress, this hook is given the size of each piece, so the pieces have to
          // be added up.
          sum += chunk;
          ++pieces;
          EXPECT_EQ(total, c.announced) << c.path;
          return true;
        },
        {}, Options{.follow_redirects = c.follow});
    ASSERT_TRUE(done) << c.path << ": " << done.error().message;
    EXPECT_EQ(done->bytes, size);
    EXPECT_EQ(sum, size);
    EXPECT_GE(pieces, 1);
    EXPECT_EQ(read(target), payload()) << c.path;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "downloaded.bin.part"));
  }
}

TEST_F(HttpTest, FailedDownloadsLeaveNoFileBehind) {
  // All three failures run against the same existing file. Its old content is checked once at the
  // end, so none of them may have replaced or emptied it.
  const auto target = dir_ / "kept.bin";
  std::ofstream(target) << "previous";
  const auto part = dir_ / "kept.bin.part";

  auto missing = download_to_file(url("/status/404"), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Failure::Kind::status);
  EXPECT_EQ(missing.error().status, 404);

  auto not_followed = download_to_file(url("/redirect/files/payload.bin"), target);
  ASSERT_FALSE(not_followed) << "a redirect not followed is not the file";
  // Redirects aren't followed with the default options, so the 302 itself is reported as the
  // failure.
  EXPECT_EQ(not_followed.error().status, 302);

  auto cancelled =
      download_to_file(url("/files/payload.bin"), target,
                       [](std::uint64_t, std::optional<std::uint64_t>) { return false; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Failure::Kind::cancelled);

  EXPECT_EQ(read(target), "previous");
  EXPECT_FALSE(std::filesystem::exists(part));
}

// Scheme and host come back in lower case, the host without its port or the brackets of an IPv6
// address. Text without a scheme gives an empty string.
TEST(HttpUrl, SchemeAndHost) {
  EXPECT_EQ(url_scheme("HTTPS://Example.COM/latest.json"), "https");
  EXPECT_EQ(url_host("HTTPS://Example.COM/latest.json"), "example.com");
  EXPECT_EQ(url_host("http://[::1]:8080/x"), "::1");
  EXPECT_EQ(url_host("http://127.0.0.1:5/x"), "127.0.0.1");
  EXPECT_EQ(url_scheme("no scheme"), "");
}

}  // namespace
}  // namespace quillory::http
