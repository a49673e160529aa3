/*
 * Runs the updater against an HTTP server on loopback, from fetching the release document and
 * deciding whether to offer its release to downloading the file and verifying its signature. The
 * fixture holds the server and the shared minisign keys, and builds a fresh Updater per call so
 * that limits, address policy and public key can differ. Tests of a document's content go through
 * check_document. Download tests pass a release, mostly from release_of, and an ObservedDownload,
 * whose events show how far the download came before it ended.
 */
#include "update/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "minisign_tool.hpp"
#include "support/http_peer.hpp"

namespace orlek::update {
namespace {

using namespace std::chrono_literals;
using orlek::test::HttpPeer;
using orlek::test::PeerResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test peer speaks plain HTTP on loopback; the product's policy admits https only.
std::expected<void, std::string> any_http(std::string_view url) { return core::check_http_url(url); }

// The values go into the JSON unescaped, so they must not contain quotes or backslashes; addresses
// and base64 do not.
std::string platform_entry(const std::string& key, const std::string& url, const std::string& signature) {
  return "\"" + key + "\":{\"url\":\"" + url + "\",\"signature\":\"" + signature + "\"}";
}

// Takes the platform entries joined by commas and without outer braces; an empty text gives an
// empty platforms object. The notes hold non-ASCII letters, so the offer also shows that UTF-8
// comes through unchanged.
std::string release_document(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","notes":"Bản sửa lỗi","pub_date":"2025-01-31T10:00:00Z","platforms":{)" +
         platforms + "}}";
}

// What a download reported, in order.
struct ObservedDownload {
  // How many chunks a body arrives in depends on the network, so a run of progress reports is kept
  // as one "Progress" and the bytes are added up in received.
  std::vector<std::string> events;
  std::uint64_t received = 0;

  // The callbacks capture this, so the object must stay where it is and outlive the download.
  DownloadObserver observer() {
    return {.started =
                [this](std::optional<std::uint64_t> length) {
                  events.push_back("Started " + (length ? std::to_string(*length) : std::string("none")));
                },
            .progress =
                [this](std::size_t chunk) {
                  // Three chunks between start and end therefore give "Started …", "Progress",
                  // "Finished".
                  if (events.empty() || events.back() != "Progress") events.push_back("Progress");
                  received += chunk;
                },
            .finished = [this] { events.push_back("Finished"); }};
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Without a public key the trusted one is used, while an empty string is passed on and stands
  // for no key at all. The running version is 1.1.2, against which the versions in the tests are
  // chosen.
  Updater updater(std::string endpoint, UpdaterLimits limits = {}, AddressPolicy policy = any_http,
                  std::optional<std::string> public_key = std::nullopt) {
    auto client = core::HttpClient::create();
    if (!client) throw std::runtime_error(client.error());
    return Updater(UpdaterSettings{.endpoint = std::move(endpoint),
                                   .public_key = public_key.value_or(keys.trusted.public_key),
                                   .current_version = "1.1.2",
                                   .installer_kind = "MSI"},
                   std::move(*client), limits, std::move(policy));
  }

  // Sets the answer at the same path again on each call, so a loop can try one document after
  // another.
  std::expected<std::optional<AvailableUpdate>, std::string> check_document(const std::string& document) {
    peer.respond("/latest.json", {.body = document});
    return updater(peer.url("/latest.json")).check();
  }

  // Signs signed_content whatever the server holds at path, which lets a test sign the good file
  // and serve a changed one.
  AvailableUpdate release_of(const std::string& signed_content, const std::string& path = "/orlek-launcher") {
    return AvailableUpdate{.version = "1.2.0",
                           .artefact = {peer.url(path), keys.tool.sign(keys.trusted, signed_content)}};
  }

  // 200,004 bytes, well over the 1000-byte caps and the 16 KiB chunks used below, so a chunked
  // body takes 13 chunks.
  const std::string content = std::string(
                                  "\x7f"
                                  "ELF",
                                  4) +
                              std::string(200'000, 'n');
  test::SigningKeys& keys = test::signing_keys();
  // A new server for each test, so its request count starts at zero.
  HttpPeer peer;
};

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerRelease) {
  const auto linux_entry = platform_entry("linux-x86_64", "https://example.org/orlek-launcher", "c2ln");
  // 1.1.3-rc.1 is offered because a pre-release of a later version still ranks above 1.1.2, while
  // 1.1.2-rc.9 ranks below it and 1.1.2+7 equals it.
  const struct {
    const char* version;
    bool offered;
  } cases[] = {{"1.2.0", true},   {"1.1.3", true},    {"v1.1.3", true},      {"1.1.3-rc.1", true}, {"1.1.2", false},
               {"v1.1.2", false}, {"1.1.2+7", false}, {"1.1.2-rc.9", false}, {"1.1.1", false},     {"0.9.0", false}};
  for (const auto& c : cases) {
    auto checked = check_document(release_document(c.version, linux_entry));
    ASSERT_TRUE(checked) << c.version << ": " << checked.error();
    ASSERT_EQ(checked->has_value(), c.offered) << c.version;
    // Without an offer the optional is empty and must not be dereferenced.
    if (!c.offered) continue;
    // The version is handed on as the document writes it, including a leading v.
    EXPECT_EQ((*checked)->version, c.version);
    EXPECT_EQ((*checked)->date, "2025-01-31T10:00:00Z");
    EXPECT_EQ((*checked)->body, "Bản sửa lỗi");
    EXPECT_EQ((*checked)->artefact.url, "https://example.org/orlek-launcher");
    // The check passes the signature on as text; it is verified in the download.
    EXPECT_EQ((*checked)->artefact.signature, "c2ln");
  }
}

TEST_F(UpdaterTest, PrefersTheEntryOfItsInstallerKind) {
  // The kind "MSI" is matched in lower case as linux-x86_64-msi. The plain entry stands first, so
  // taking the first usable one would fail here, and the Windows entry has the right kind but the
  // wrong platform.
  auto checked = check_document(
      release_document("1.2.0", platform_entry("linux-x86_64", "https://example.org/plain", "a") + "," +
                                    platform_entry("linux-x86_64-msi", "https://example.org/msi", "b") + "," +
                                    platform_entry("windows-x86_64-msi", "https://example.org/windows", "c")));
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->artefact.url, "https://example.org/msi");

  // Notes and date are optional: without them the release is still offered, with both fields
  // empty.
  checked = check_document(R"({"version":"1.2.0","platforms":{)" +
                           platform_entry("linux-x86_64", "https://example.org/plain", "a") + "}}");
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->artefact.url, "https://example.org/plain");
  EXPECT_EQ((*checked)->date, std::nullopt);
  EXPECT_EQ((*checked)->body, std::nullopt);
}

TEST_F(UpdaterTest, RefusesADocumentItCannotUse) {
  const auto windows_only = platform_entry("windows-x86_64", "https://example.org/setup.msi", "c2ln");
  // The second and third documents lack an entry for this platform too, yet the version is what
  // gets reported, so it is read first. Columns count from 1: the missing field is noticed at the
  // closing brace, the 19th character, and the wrong type at the last digit of 120, the 14th.
  const struct {
    std::string document;
    std::string error;
  } cases[] = {
      {release_document("1.2.0", windows_only),
       "the release document has no update for this platform (linux-x86_64-msi, linux-x86_64)"},
      {release_document("1.2", windows_only),
       "the release document could not be read: \"1.2\" is not a semantic version"},
      {release_document("", windows_only), "the release document could not be read: \"\" is not a semantic version"},
      {R"({"version":"1.2.0"})",
       "the release document could not be read: missing field `platforms` at line 1 column 19"},
      {R"({"version":120,"platforms":{}})",
       "the release document could not be read: invalid type: integer `120`, expected a string at line 1 column 14"},
      {"<html>rate limited</html>", "the release document could not be read: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto checked = check_document(c.document);
    ASSERT_FALSE(checked) << c.document;
    EXPECT_EQ(checked.error(), c.error);
  }
  // A document for the running version needs no entry for this platform.
  auto current = check_document(release_document("1.1.2", windows_only));
  ASSERT_TRUE(current);
  EXPECT_FALSE(*current);
}

TEST_F(UpdaterTest, FailsWhenTheDocumentCannotBeFetched) {
  // The message carries the status line and not the body of the answer.
  peer.respond("/latest.json", {.status = 404, .body = "404: Not Found"});
  auto checked = updater(peer.url("/latest.json")).check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "the release document could not be fetched from " + peer.url("/latest.json") + ": 404 Not Found");

  const std::string refused = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/latest.json";
  checked = updater(refused).check();
  ASSERT_FALSE(checked);
  // The rest of the message comes from the failed connection, so just the start is compared.
  EXPECT_THAT(checked.error(), StartsWith("the release document could not be fetched from " + refused + ": "));

  // The body of 5000 bytes is over the cap of 4096 set for this check.
  peer.respond("/huge.json", {.body = std::string(5000, ' ')});
  checked = updater(peer.url("/huge.json"), {.document_cap = 4096}).check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the release document could not be fetched from " + peer.url("/huge.json") +
                                 ": response body exceeds 4096 bytes");
}

TEST_F(UpdaterTest, AServerThatStopsSendingEndsTheCheckAndTheDownload) {
  // Gives up once less than one byte per second has arrived for one second, so the stalled answers
  // end the test quickly instead of hanging it.
  const UpdaterLimits impatient{.low_speed = {.bytes_per_second = 1, .duration = 1s}};
  peer.respond("/latest.json",
               {.body = release_document("1.2.0", ""), .stall = orlek::test::PeerStall{.after_bytes = 0}});
  auto checked = updater(peer.url("/latest.json"), impatient).check();
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), StartsWith("the release document could not be fetched from "));

  peer.respond("/orlek-launcher", {.body = content, .stall = orlek::test::PeerStall{.after_bytes = 0}});
  ObservedDownload observed;
  // A download takes its address from the release, so the updater needs no endpoint here.
  auto downloaded = updater("", impatient).download(release_of(content), observed.observer());
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error(), StartsWith("the update could not be fetched from " + peer.url("/orlek-launcher")));
  // The length was announced before the stall, so the start is reported, but neither progress nor
  // an end follows.
  EXPECT_EQ(observed.events, (std::vector<std::string>{"Started " + std::to_string(content.size())}));
}

TEST_F(UpdaterTest, SpeaksHttpsOnlyAndChecksTheAddressBeforeAnyRequest) {
  peer.respond("/latest.json", {.body = release_document("1.2.0", "")});
  const std::string plain = peer.url("/latest.json");
  const struct {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {plain, "the updater only uses https, not " + plain},
      {"HTTP://127.0.0.1/latest.json", "the updater only uses https, not HTTP://127.0.0.1/latest.json"},
      {"ftp://127.0.0.1/latest.json", core::check_http_url("ftp://127.0.0.1/latest.json").error()},
      {"127.0.0.1/latest.json", core::check_http_url("127.0.0.1/latest.json").error()},
  };
  for (const auto& c : cases) {
    auto checked = updater(c.endpoint, {}, require_https).check();
    ASSERT_FALSE(checked) << c.endpoint;
    EXPECT_EQ(checked.error(), c.error);
    // Two expected texts come from another function; this keeps an empty one from passing as a
    // match.
    EXPECT_FALSE(c.error.empty());
  }
  EXPECT_TRUE(require_https("https://raw.githubusercontent.com/orlek/launcher/main/latest.json"));
  EXPECT_TRUE(require_https("HTTPS://127.0.0.1:8443/orlek-launcher"));

  ObservedDownload observed;
  // The download applies the policy to the release's address itself and does not depend on an
  // earlier check.
  auto downloaded = updater("", {}, require_https).download(release_of(content), observed.observer());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the updater only uses https, not " + peer.url("/orlek-launcher"));
  // Covers the refused checks above as well as the download: none of them reached the server.
  EXPECT_EQ(peer.request_count(), 0u);
  EXPECT_TRUE(observed.events.empty());
}

TEST_F(UpdaterTest, FollowsARedirectOnlyToAnAddressThePolicyAdmits) {
  HttpPeer elsewhere;
  elsewhere.respond("/latest.json", {.body = release_document("1.2.0", "")});
  elsewhere.respond("/orlek-launcher", {.body = content});
  peer.respond("/latest.json", PeerResponse::redirect(elsewhere.url("/latest.json")));
  peer.respond("/orlek-launcher", PeerResponse::redirect(elsewhere.url("/orlek-launcher")));
  // A relative target is resolved against this server's address before the policy sees it, so it
  // passes the prefix test below.
  peer.respond("/moved", PeerResponse::redirect("/orlek-launcher-1.2.0"));
  peer.respond("/orlek-launcher-1.2.0", {.body = content});
  const std::string origin = peer.url("");
  // Admits addresses that begin with this server's own, port included, which tells it apart from
  // the second server. The lambda keeps its own copy of the prefix, as the policy is moved into
  // the updater.
  const AddressPolicy this_peer_only = [origin](std::string_view url) -> std::expected<void, std::string> {
    if (!url.starts_with(origin)) return std::unexpected("refused " + std::string(url));
    return {};
  };

  auto checked = updater(peer.url("/latest.json"), {}, this_peer_only).check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the release document could not be fetched from " + peer.url("/latest.json") +
                                 ": redirect to " + elsewhere.url("/latest.json") + " is not allowed");

  ObservedDownload observed;
  auto downloaded = updater("", {}, this_peer_only).download(release_of(content), observed.observer());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update could not be fetched from " + peer.url("/orlek-launcher") +
                                    ": redirect to " + elsewhere.url("/orlek-launcher") + " is not allowed");
  EXPECT_TRUE(observed.events.empty());
  // The policy is asked before the redirect is followed, so the second server gets no request at
  // all.
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // The same observer can be used again, since the refused download reported nothing to it.
  downloaded = updater("", {}, this_peer_only).download(release_of(content, "/moved"), observed.observer());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->size(), content.size());
}

TEST_F(UpdaterTest, CheckWithoutAnEndpointFindsNothing) {
  // An empty endpoint is a success without an offer, not an error.
  auto checked = updater("").check();
  ASSERT_TRUE(checked);
  EXPECT_FALSE(*checked);
}

TEST_F(UpdaterTest, DownloadReportsItsProgressAndAnswersTheVerifiedBytes) {
  // The length is known at the start just when the server announces it. With the other two
  // framings the end of the body shows only when it arrives, so the start is reported without a
  // length.
  const struct {
    orlek::test::BodyFraming framing;
    std::string started;
  } cases[] = {
      {orlek::test::BodyFraming::content_length, "Started " + std::to_string(content.size())},
      {orlek::test::BodyFraming::chunked, "Started none"},
      {orlek::test::BodyFraming::until_close, "Started none"},
  };
  for (const auto& c : cases) {
    peer.respond("/orlek-launcher", {.body = content, .framing = c.framing, .chunk_size = 16 * 1024});
    ObservedDownload observed;
    auto downloaded = updater("").download(release_of(content), observed.observer());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(downloaded->data()), downloaded->size()), content);
    EXPECT_EQ(observed.events, (std::vector<std::string>{c.started, "Progress", "Finished"}));
    // The chunk sizes reported along the way add up to the whole file.
    EXPECT_EQ(observed.received, content.size());
  }
}

TEST_F(UpdaterTest, DownloadRefusesWhatItCannotTrust) {
  peer.respond("/orlek-launcher", {.body = content});
  std::string tampered = content;
  // Position 100 lies in the run of n's, so one byte differs and the length stays the same.
  tampered[100] = 'x';
  peer.respond("/tampered", {.body = tampered});
  peer.respond("/missing", {.status = 404});
  peer.respond("/large", {.body = content});
  peer.respond("/large-chunked", {.body = content, .framing = orlek::test::BodyFraming::chunked});

  // The events show at which stage each case ends. A bad signature is found after the whole file
  // has arrived, so "Finished" does not mean that the update was accepted. An announced length
  // over the cap is refused before the start is reported; a chunked body has no length, so the cap
  // takes effect while its bytes are counted.
  const struct {
    const char* what;
    AvailableUpdate release;
    // No value means the trusted key, "" means that none is configured, and "RWQ" cannot be
    // decoded because three characters are no whole base64 group.
    std::optional<std::string> public_key;
    UpdaterLimits limits;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"a tampered file",
       release_of(content, "/tampered"),
       std::nullopt,
       {},
       "the update was refused: the signature does not match the file",
       {"Started " + std::to_string(content.size()), "Progress", "Finished"}},
      {"another key's signature",
       {.version = "1.2.0", .artefact = {peer.url("/orlek-launcher"), keys.tool.sign(keys.other, content)}},
       std::nullopt,
       {},
       "the update was refused: the signature was made with key " + keys.other.key_id + ", not with the key " +
           keys.trusted.key_id,
       {"Started " + std::to_string(content.size()), "Progress", "Finished"}},
      {"a missing file",
       release_of(content, "/missing"),
       std::nullopt,
       {},
       "the update could not be fetched from " + peer.url("/missing") + ": 404 Not Found",
       {}},
      {"no public key", release_of(content), "", {}, "the update cannot be verified: no public key is configured", {}},
      {"an unreadable public key",
       release_of(content),
       "RWQ",
       {},
       "the update cannot be verified: the public key is not valid base64",
       {}},
      {"an announced length over the cap",
       release_of(content, "/large"),
       std::nullopt,
       {.update_cap = 1000},
       "the update is larger than 1000 bytes",
       {}},
      {"a body over the cap",
       release_of(content, "/large-chunked"),
       std::nullopt,
       {.update_cap = 1000},
       "the update is larger than 1000 bytes",
       {"Started none"}},
  };
  for (const auto& c : cases) {
    // The cases share one server, so the count is compared with its value before this case and not
    // with zero.
    const std::size_t requests = peer.request_count();
    ObservedDownload observed;
    auto downloaded = updater("", c.limits, any_http, c.public_key).download(c.release, observed.observer());
    ASSERT_FALSE(downloaded) << c.what;
    EXPECT_EQ(downloaded.error(), c.error) << c.what;
    EXPECT_EQ(observed.events, c.events) << c.what;
    // A key that cannot verify anything is known before a byte is fetched.
    if (c.public_key) {
      EXPECT_EQ(peer.request_count(), requests) << c.what;
    }
  }
}

}  // namespace
}  // namespace orlek::update
