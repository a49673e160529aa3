// The rows of the file, folder and system commands: their answers as the page receives them.
#include <gtest/gtest.h>

#include <future>

#include "core/event_sink.hpp"
#include "main/dispatcher.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

// Picker without a dialog. It puts the title it was given into the path, so the answer shows which
// title reached it; the title cancel plays a user who chose nothing.
class OneChoicePicker final : public platform::FolderPicker {
 public:
  std::optional<std::string> pick_folder(std::string_view title) override {
    if (title == "cancel") return std::nullopt;
    return "/games/" + std::string(title);
  }
};

// Sends commands through a real dispatcher and compares the text of their answers. Members are
// built in declaration order, so the sink and picker exist before services, and services before
// the dispatcher that is built from it.
class SystemCommandRows : public ::testing::Test {
 protected:
  // Runs one command and waits for its reply. A failure comes back with error: in front, so one
  // string comparison covers both outcomes.
  std::string answer_of(const std::string& name, const std::string& arguments_json) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto arguments = core::json::parse(arguments_json);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_TRUE(arguments) << arguments_json;
    dispatch(dispatcher, CommandCall{name, std::move(*arguments), CallerWindow{"main"},
                                     Reply([promise](Answer answer) { promise->set_value(std::move(answer)); })});
    Answer answer = future.get();
    return answer ? *answer : "error:" + answer.error();
  }

  core::RecordingEventSink events;
  OneChoicePicker picker;
  AppServices services{events, core::Settings{}, &picker};
  Dispatcher dispatcher{services};
};

// The order matters: the existence checks and the digest need a.txt, so the deleting commands
// follow them.
TEST_F(SystemCommandRows, AnswersAsThePageReadsThem) {
  test::TempFolder folder;
  // Left empty on purpose: the digest expected below is SHA-256 of no bytes.
  test::write_file(folder / "a.txt", "");
  // dump() adds the quotes and escapes, so the result can be spliced into the argument texts as a
  // JSON value.
  const std::string folder_json = nlohmann::json(folder.path().string()).dump();
  const std::string file_json = nlohmann::json((folder / "a.txt").string()).dump();

  EXPECT_EQ(answer_of("get_protected_file_list", "{}"), R"(["gtaweap3.ttf","gtaweap3.ttf.bak"])");
  EXPECT_EQ(answer_of("check_file_exists", R"({"path":)" + file_json + "}"), "true");
  // The path exists but is a file, so it is not reported as a folder.
  EXPECT_EQ(answer_of("check_folder_exists", R"({"path":)" + file_json + "}"), "false");
  EXPECT_EQ(answer_of("hash_file_sha256", R"({"path":)" + file_json + "}"),
            R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")");
  // No cache has been made for this folder, hence zero counts and null for the unknown values;
  // that is an answer and not an error.
  EXPECT_EQ(answer_of("get_game_integrity_cache_info", R"({"installPath":)" + folder_json + "}"),
            R"({"backup_exists":false,"cache_size":0,"exists":false,"file_count":0,"game_version":null,)"
            R"("graphics_preset_id":null,"last_modified":null})");
  // Clearing a cache that does not exist succeeds.
  EXPECT_EQ(answer_of("clear_game_integrity_cache", R"({"installPath":)" + folder_json + "}"), "null");
  EXPECT_EQ(answer_of("delete_file_if_exists", R"({"path":)" + file_json + "}"), "null");
  // Same path as the call above: a file that may already be gone is no error.
  EXPECT_EQ(answer_of("force_delete_file", R"({"path":)" + file_json + "}"), "null");
  EXPECT_EQ(answer_of("clear_samp_cache",
                      R"({"serverIp":"1.2.3.4","serverPort":7777,"customCacheRoot":)" + folder_json + "}"),
            "null");
  // Two dots as a server address are refused, and the refusal repeats the text. customCacheRoot
  // may be null, as the complaint is about the address alone.
  EXPECT_EQ(answer_of("clear_samp_cache", R"({"serverIp":"..","serverPort":7777,"customCacheRoot":null})"),
            "error:Địa chỉ server không hợp lệ: ..");
  EXPECT_EQ(answer_of("select_folder_dialog", R"({"title":"GTA"})"), R"("/games/GTA")");
  // Without a title the command supplies its default one, which the picker echoes.
  EXPECT_EQ(answer_of("select_folder_dialog", "{}"), R"("/games/Chọn thư mục cài đặt")");
  // A cancelled choice is a null answer and not an error.
  EXPECT_EQ(answer_of("select_folder_dialog", R"({"title":"cancel"})"), "null");
  EXPECT_EQ(answer_of("discord_clear_presence", "{}"), "null");
}

TEST_F(SystemCommandRows, TheFileManagerComesFromTheSettings) {
  // Changed after the dispatcher was built, so the command has to read the settings at the time of
  // the call.
  services.settings.file_manager_command = "/nonexistent/file-manager";
  // The folder / exists, so the error comes from starting the missing program: ENOENT, which is 2.
  EXPECT_EQ(answer_of("open_folder_in_explorer", R"({"path":"/"})"),
            "error:Failed to open folder: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::main
