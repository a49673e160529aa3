#include "host/updater_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "host_test_support.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"
#include "update/minisign_tool.hpp"
#include "update/recorded_program.hpp"

namespace orlek::host {
namespace {

namespace fs = std::filesystem;
using test::AwaitedReply;
using test::json_value;

class UpdaterPluginTest : public ::testing::Test {
 protected:
  UpdaterPluginTest() { orlek::test::write_file(executable, old_content); }

  // A plugin whose updater reads this test's peer (plain HTTP on loopback) and installs over the
  // test's executable.
  UpdaterPlugin plugin(std::string endpoint) {
    auto client = core::HttpClient::create();
    if (!client) throw std::runtime_error(client.error());
    update::Updater updater({.endpoint = std::move(endpoint),
                             .public_key = keys.trusted.public_key,
                             .current_version = "1.1.2",
                             .installer_kind = "MSI"},
                            std::move(*client), {}, [](std::string_view url) { return core::check_http_url(url); });
    return UpdaterPlugin(events, std::move(updater), files::system_disk(), program);
  }

  main::Answer call(UpdaterPlugin& updater, std::string_view operation) {
    auto awaited = AwaitedReply::make();
    updater.call(operation, json_value("{}"), CallSource{"main"}, std::move(awaited.reply));
    return test::wait_for(awaited.answer);
  }

  // The release document of version 1.2.0 offering `artefact_path` with a signature of `signed_content`.
  void publish(const std::string& artefact_path, const std::string& signed_content) {
    peer.respond("/latest.json",
                 {.body = R"({"version":"1.2.0","notes":"Sửa lỗi","pub_date":"2025-01-31T10:00:00Z","platforms":{)"
                          R"("linux-x86_64":{"url":")" +
                          peer.url(artefact_path) + R"(","signature":")" +
                          keys.tool.sign(keys.trusted, signed_content) + "\"}}}"});
  }

  std::vector<std::string> event_texts() const {
    std::vector<std::string> texts;
    for (const auto& event : events.events()) {
      EXPECT_EQ(event.name, "updater-download");
      texts.push_back(event.payload.dump());
    }
    return texts;
  }

  update::test::SigningKeys& keys = update::test::signing_keys();
  orlek::test::HttpPeer peer;
  orlek::test::TempFolder folder;
  const fs::path executable = folder / "orlek-launcher";
  const std::string old_content = "#!/bin/sh\necho 1.1.2\n";
  const std::string new_content = "#!/bin/sh\necho 1.2.0\n" + std::string(40'000, '#');
  std::shared_ptr<update::test::RecordedProgram> program = std::make_shared<update::test::RecordedProgram>(executable);
  core::RecordingEventSink events;
};

TEST_F(UpdaterPluginTest, ChecksDownloadsInstallsAndHandsOver) {
  publish("/orlek-launcher", new_content);
  peer.respond("/orlek-launcher", {.body = new_content, .chunk_size = 16 * 1024});
  auto updater = plugin(peer.url("/latest.json"));

  EXPECT_EQ(call(updater, "check"), R"({"version":"1.2.0","date":"2025-01-31T10:00:00Z","body":"Sửa lỗi"})");
  EXPECT_EQ(call(updater, "download_and_install"), "null");

  const auto texts = event_texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(),
            R"({"data":{"contentLength":)" + std::to_string(new_content.size()) + R"(},"event":"Started"})");
  EXPECT_EQ(texts.back(), R"({"event":"Finished"})");
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
    const auto payload = nlohmann::json::parse(texts[i]);
    EXPECT_EQ(payload["event"], "Progress");
    received += payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, new_content.size());

  EXPECT_EQ(orlek::test::read_file(executable), new_content);
  EXPECT_EQ(program->actions, (std::vector<std::string>{"start " + executable.string() + " " + new_content, "exit"}));
}

TEST_F(UpdaterPluginTest, AnUpdateWhoseSignatureFailsChangesNothing) {
  publish("/orlek-launcher", new_content);
  std::string tampered = new_content;
  tampered.back() = '!';
  peer.respond("/orlek-launcher", {.body = tampered, .framing = orlek::test::BodyFraming::chunked});
  auto updater = plugin(peer.url("/latest.json"));

  ASSERT_TRUE(call(updater, "check"));
  EXPECT_EQ(call(updater, "download_and_install").error(),
            "the update was refused: the signature does not match the file");
  const auto texts = event_texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), R"({"data":{"contentLength":null},"event":"Started"})");
  EXPECT_EQ(texts.back(), R"({"event":"Finished"})");
  EXPECT_EQ(orlek::test::read_file(executable), old_content);
  EXPECT_TRUE(program->actions.empty());
}

TEST_F(UpdaterPluginTest, InstallsOnlyWhatACheckFound) {
  peer.respond("/latest.json", {.body = R"({"version":"1.1.2","platforms":{}})"});
  auto updater = plugin(peer.url("/latest.json"));
  const std::string nothing = "there is no update to install: no check has found one";
  EXPECT_EQ(call(updater, "download_and_install").error(), nothing);
  EXPECT_EQ(call(updater, "check"), "null");
  EXPECT_EQ(call(updater, "download_and_install").error(), nothing);

  // A later check that finds nothing forgets the release an earlier one found.
  publish("/orlek-launcher", new_content);
  EXPECT_TRUE(call(updater, "check"));
  peer.respond("/latest.json", {.status = 500});
  EXPECT_EQ(call(updater, "check").error(), "the release document could not be fetched from " +
                                                peer.url("/latest.json") + ": 500 Internal Server Error");
  peer.respond("/latest.json", {.body = R"({"version":"1.1.2","platforms":{}})"});
  EXPECT_EQ(call(updater, "check"), "null");
  EXPECT_EQ(call(updater, "download_and_install").error(), nothing);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(call(updater, "install").error(), "plugin updater has no operation install");
}

TEST_F(UpdaterPluginTest, AnUpdaterThatCouldNotBeMadeAnswersWhy) {
  UpdaterPlugin updater(events, std::unexpected(std::string("curl could not be initialised")), files::system_disk(),
                        program);
  EXPECT_EQ(call(updater, "check").error(), "curl could not be initialised");
  EXPECT_EQ(call(updater, "download_and_install").error(), "curl could not be initialised");
}

TEST_F(UpdaterPluginTest, TheBuildsUpdaterRefusesAPlainHttpEndpoint) {
  core::Settings settings;
  settings.updater_endpoint = peer.url("/latest.json");
  UpdaterPlugin updater(events, settings, core::HttpClient::create());
  EXPECT_EQ(call(updater, "check").error(), "the updater only uses https, not " + peer.url("/latest.json"));
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(UpdaterPluginTest, TheBuildsUpdaterAnswersTheReasonItsClientCouldNotBeMade) {
  core::Settings settings;
  settings.updater_endpoint = peer.url("/latest.json");
  UpdaterPlugin updater(events, settings, std::unexpected(std::string("curl could not be initialised")));
  EXPECT_EQ(call(updater, "check").error(), "curl could not be initialised");
  EXPECT_EQ(call(updater, "download_and_install").error(), "curl could not be initialised");
  EXPECT_EQ(peer.request_count(), 0u);
}

}  // namespace
}  // namespace orlek::host
