/*
 * Runs a presence client against a scripted socket server in a temporary folder and compares the
 * frames it sends byte for byte. A client finds a socket, sends a handshake, and counts as
 * connected only after a READY reply; activity updates then use that stored connection. Further
 * tests cover failed replies, a peer that has gone, the choice of socket folder and the frame
 * header.
 */
#include "discord/presence_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "discord/fake_discord.hpp"
#include "discord/ipc_frame.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_folder.hpp"

namespace orlek::discord {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Answer = test::FakeDiscord::Answer;

using test::environment_of;

// Answer::none leaves init with no reply to wait for but a time limit, so these are kept to half a
// second or less.
const PresenceTiming short_waits{milliseconds(500), milliseconds(200), milliseconds(500)};

class PresenceClientTest : public ::testing::Test {
 protected:
  // Declared first because the initializers of client and socket_3 read its path.
  test::TempFolder runtime;
  PresenceClient client{environment_of({{"XDG_RUNTIME_DIR", runtime.path().string()}}), short_waits};
  // Number 3 of the candidates 0 to 9, so connecting shows that init goes on past numbers where
  // nothing listens.
  fs::path socket_3 = runtime / "discord-ipc-3";
};

TEST_F(PresenceClientTest, ConnectsToTheFirstListeningSocketAndSetsTheActivity) {
  test::FakeDiscord discord(socket_3, Answer::ready);
  EXPECT_FALSE(client.set_presence("Sẵn sàng", "Launcher"));  // nothing before the handshake
  ASSERT_TRUE(client.init("1234567890"));

  auto frames = discord.frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"1234567890","v":1})");
  EXPECT_EQ(frames[0].length, frames[0].payload.size());

  EXPECT_TRUE(client.set_presence("", "Đang chơi ORLEK"));
  client.clear_presence();
  // The fake reads on its own thread and may be behind when clear_presence returns, so this waits.
  // On a timeout it returns what it has, which is why the size is asserted before frames[1] and
  // frames[2] are used.
  frames = discord.frames(3);
  ASSERT_EQ(frames.size(), 3u);
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string pid = std::to_string(::getpid());
  std::vector<std::string> nonces;
  for (const auto& frame : {frames[1], frames[2]}) {
    EXPECT_EQ(frame.opcode, 1u);
    EXPECT_EQ(frame.length, frame.payload.size());
    nonces.push_back(nlohmann::json::parse(frame.payload).at("nonce"));
    EXPECT_TRUE(std::regex_match(nonces.back(), uuid_v4)) << nonces.back();
  }
  EXPECT_NE(nonces[0], nonces[1]);
  // The first argument of set_presence ends up in state and the second in details, and an empty
  // state is still sent. The whole text is compared, key order included, with the random nonce
  // spliced in.
  EXPECT_EQ(frames[1].payload,
            R"({"args":{"activity":{"assets":{"large_image":"logo128","large_text":"ORLEK Launcher"},)"
            R"("details":"Đang chơi ORLEK","state":""},"pid":)" +
                pid + R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonces[0] + R"("})");
  EXPECT_EQ(frames[2].payload,
            R"({"args":{"activity":null,"pid":)" + pid + R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonces[1] + R"("})");

  // A second init keeps the first connection: no new handshake.
  EXPECT_TRUE(client.init("another id"));
  // The fake accepts just once, so a second connection would wait unanswered and the init above
  // could not have seen READY.
  EXPECT_EQ(discord.connections(), 1);
  EXPECT_EQ(discord.frames(3).size(), 3u);
}

TEST_F(PresenceClientTest, OnlyAReadyReplyMakesAConnection) {
  // One client goes through all five answers, so a failed init must also leave it able to start
  // afresh. ready_then_go is left out because it does send READY.
  for (Answer answer : {Answer::close, Answer::error, Answer::truncated, Answer::oversized, Answer::none}) {
    {
      test::FakeDiscord discord(socket_3, answer);
      EXPECT_FALSE(client.init("1")) << static_cast<int>(answer);
      EXPECT_FALSE(client.set_presence("s", "d"));
    }
    // Closing a Unix socket leaves its file behind, and bind fails on a path that exists, so the
    // file has to go before the next fake is made.
    fs::remove(socket_3);
  }
  // Nothing was kept, so a later call tries again.
  test::FakeDiscord discord(socket_3, Answer::ready);
  EXPECT_TRUE(client.init("1"));
}

TEST_F(PresenceClientTest, NoDiscordRunning) {
  EXPECT_FALSE(client.init("1"));
  test::write_file(runtime / "discord-ipc-0", "not a socket");
  EXPECT_FALSE(client.init("1"));
  EXPECT_FALSE(client.set_presence("s", "d"));
  client.clear_presence();
}

TEST_F(PresenceClientTest, APeerThatHasGoneMakesWritesFailWithoutASignal) {
  {
    test::FakeDiscord discord(socket_3, Answer::ready_then_go);
    ASSERT_TRUE(client.init("1"));
  }
  // The fake's destructor has joined its thread, so the connection is closed by now. Writing to a
  // closed socket raises SIGPIPE unless that is suppressed, and by default it ends the process, so
  // reaching the next line is part of the check.
  EXPECT_FALSE(client.set_presence("s", "d"));
  EXPECT_FALSE(client.set_presence("s", "d"));
  client.clear_presence();
  EXPECT_TRUE(client.init("1"));  // the stored connection stays
}

TEST(PresenceClientSockets, TheRuntimeFolderAndItsFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path folder;
    bool must_belong_to_user;
  };
  // An empty XDG_RUNTIME_DIR counts as unset, TMP comes before TEMP, and /tmp is the last resort.
  // Ownership is demanded only outside the runtime folder.
  for (const Case& c :
       std::vector<Case>{{{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/t"}}, "/run/user/1000", false},
                         {{{"XDG_RUNTIME_DIR", ""}, {"TMP", "/tmp2"}, {"TEMP", "/t3"}}, "/tmp2", true},
                         {{{"TEMP", "/t3"}}, "/t3", true},
                         {{}, "/tmp", true}}) {
    auto candidates = ipc_socket_candidates(environment_of(c.env));
    ASSERT_EQ(candidates.size(), 10u);
    EXPECT_EQ(candidates.front().path, c.folder / "discord-ipc-0");
    EXPECT_EQ(candidates.back().path, c.folder / "discord-ipc-9");
    EXPECT_EQ(candidates.front().must_belong_to_user, c.must_belong_to_user);
  }
}

TEST(PresenceClientSockets, OutsideTheRuntimeFolderOnlyTheUsersOwnSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the socket to another user needs root";
  test::TempFolder temporary;
  const fs::path socket = temporary / "discord-ipc-0";
  test::FakeDiscord discord(socket, Answer::ready);
  ASSERT_EQ(::chown(socket.c_str(), 65534, 65534), 0);
  PresenceClient stranger_client(environment_of({{"TMPDIR", temporary.path().string()}}), short_waits);
  EXPECT_FALSE(stranger_client.init("1"));
  // The stranger's socket is turned down without a connection, which also leaves the fake's single
  // accept free for the second init.
  EXPECT_EQ(discord.connections(), 0);

  ASSERT_EQ(::chown(socket.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(stranger_client.init("1"));
}

TEST(IpcFrame, HeaderIsOpcodeAndLengthLittleEndian) {
  // The explicit size of 8 keeps the zero bytes, where a plain literal would end at the first. Low
  // bytes come first: 0x0102 is written 02 01, and 10 27 below reads as 0x2710, or 10000.
  EXPECT_EQ(encode_frame_header(Opcode::frame, 0x0102), std::string("\x01\0\0\0\x02\x01\0\0", 8));
  auto header = decode_frame_header(std::string("\x02\0\0\0\x10\x27\0\0", 8));
  EXPECT_EQ(header.opcode, 2u);
  EXPECT_EQ(header.length, 10000u);
}

}  // namespace
}  // namespace orlek::discord
