/*
 * Sends commands through the dispatcher and checks the answer text, the thread that answers and
 * the order of the work. The helper `call` wraps a command in a CommandCall whose Reply fulfils a
 * promise, so a test can start several calls and collect their futures later. The refusal test
 * uses the dispatcher's own commands, while the tests of arguments, threads and order pass in a
 * small table of probe rows. Those rows share a latch, a vector and a mutex with the test, which
 * must outlive the dispatcher. The last test uses Reply without a dispatcher.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_sink.hpp"

namespace orlek::main {
namespace {

using namespace std::chrono_literals;

// The thread is recorded inside the reply callback, so it is the one that delivered the answer,
// not the one that waits for it.
struct Outcome {
  Answer answer;
  std::thread::id thread;
};

// Sends one call through the dispatcher and hands back a future of its answer.
std::future<Outcome> call(Dispatcher& dispatcher, std::string name, const std::string& arguments_json,
                          std::optional<CallerWindow> window = CallerWindow{"main"}) {
  // Shared with the reply callback, because an asynchronous answer can arrive after this function
  // has returned and its own pointer is gone.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto arguments = core::json::parse(arguments_json);
  EXPECT_TRUE(arguments) << arguments_json;
  dispatch(dispatcher,
           CommandCall{std::move(name), std::move(*arguments), std::move(window), Reply([promise](Answer answer) {
                         promise->set_value(Outcome{std::move(answer), std::this_thread::get_id()});
                       })});
  return future;
}

// The prefix keeps a success and a failure with the same text apart in comparisons.
std::string text_of(const Answer& answer) { return answer ? "ok:" + *answer : "error:" + answer.error(); }

class DispatcherTest : public ::testing::Test {
 protected:
  // Must stay above `services`, which is built from it: members are constructed in declaration
  // order and destroyed in reverse.
  core::RecordingEventSink events;
  AppServices services{events, core::Settings{}};
};

TEST_F(DispatcherTest, MatchingAndArgumentRefusals) {
  Dispatcher dispatcher(services);
  struct Case {
    const char* command;
    const char* arguments;
    const char* answer;
  };
  // Names match exactly, so a capital letter or a trailing space means not found. The numbers lie
  // just outside their types or have the wrong kind: 70000 is above the u16 maximum of 65535, and
  // 2147483648 is one more than the i32 maximum of 2147483647. A quoted "7777" and 7.5 are refused
  // as types and not converted. The texts are compared whole, so any change of wording fails here.
  const Case cases[] = {
      {"check_file_exists", "{}",
       "error:invalid args `path` for command `check_file_exists`: command check_file_exists missing required key "
       "path"},
      {"Check_file_exists", R"({"path":"x"})", "error:Command Check_file_exists not found"},
      {"check_file_exists ", R"({"path":"x"})", "error:Command check_file_exists  not found"},
      {"cancel_download", "{}", "error:Command cancel_download not found"},
      {"clear_samp_cache", R"({"serverIp":"1.2.3.4","serverPort":70000})",
       "error:invalid args `serverPort` for command `clear_samp_cache`: invalid value: integer `70000`, expected u16"},
      {"clear_samp_cache", R"({"serverIp":"1.2.3.4","serverPort":-1})",
       "error:invalid args `serverPort` for command `clear_samp_cache`: invalid value: integer `-1`, expected u16"},
      {"clear_samp_cache", R"({"serverIp":"1.2.3.4","serverPort":"7777"})",
       "error:invalid args `serverPort` for command `clear_samp_cache`: invalid type: string \"7777\", expected u16"},
      {"launch_game_with_omp_launcher", R"({"nickname":"n","host":"h","port":2147483648,"gamePath":"g"})",
       "error:invalid args `port` for command `launch_game_with_omp_launcher`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"launch_game_with_omp_launcher", R"({"nickname":"n","host":"h","port":7.5,"gamePath":"g"})",
       "error:invalid args `port` for command `launch_game_with_omp_launcher`: invalid type: floating point `7.5`, "
       "expected i32"},
      // The first refusal in declaration order wins.
      {"launch_game_with_omp_launcher", R"({"host":5,"port":2147483648})",
       "error:invalid args `nickname` for command `launch_game_with_omp_launcher`: command "
       "launch_game_with_omp_launcher missing required key nickname"},
      {"smart_verify_game_integrity",
       R"({"installPath":"p","gameVersion":"1","expectedFiles":[["a","h",1]],"forbiddenFiles":[],"detectAllUnknownFiles":false})",
       "error:invalid args `expectedFiles` for command `smart_verify_game_integrity`: invalid length 3, expected "
       "struct IntegrityFile with 4 elements"},
      {"smart_verify_game_integrity",
       R"({"installPath":"p","gameVersion":"1","expectedFiles":[],"forbiddenFiles":[],"detectAllUnknownFiles":null})",
       "error:invalid args `detectAllUnknownFiles` for command `smart_verify_game_integrity`: invalid type: null, "
       "expected a boolean"},
      {"download_mod_file", R"({"downloadUrl":"u","targetPath":"t","expectedHash":"h","expectedSize":-5})",
       "error:invalid args `expectedSize` for command `download_mod_file`: invalid value: integer `-5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto outcome = call(dispatcher, c.command, c.arguments).get();
    EXPECT_EQ(text_of(outcome.answer), c.answer) << c.command << " " << c.arguments;
  }
}

// Rows of a test table: their bodies show what they were given.
std::vector<CommandRow> probe_table(std::latch* release_slow, std::vector<std::string>* order,
                                    std::mutex* order_mutex) {
  std::vector<CommandRow> rows;
  // Shows the parsed arguments and the caller's window in one line: port 7777 without a root from
  // window main gives "7777,none,main". A refused argument is passed on as the answer.
  rows.push_back({"echo", Road::sync, [](const ArgumentReader& reader, CommandContext& context) -> Answer {
                    auto values = reader.take_all(arg<std::uint16_t>("port"), arg<std::optional<std::string>>("root"));
                    if (!values) return std::unexpected(values.error());
                    auto [port, root] = *values;
                    return std::to_string(port) + "," + (root ? *root : "none") + "," +
                           (context.window ? context.window->label : "no window");
                  }});
  // Blocks its thread until the test opens the latch, which lets a test hold this command
  // unfinished for as long as it needs.
  rows.push_back({"slow", Road::async, [release_slow](const ArgumentReader&, CommandContext&) -> Answer {
                    release_slow->wait();
                    return std::string("\"slow\"");
                  }});
  rows.push_back(
      {"fast", Road::async, [](const ArgumentReader&, CommandContext&) -> Answer { return std::string("\"fast\""); }});
  // The short sleep gives rows that ran at the same time a chance to append out of order, so that
  // the order test would notice. The lock keeps the vector intact even then.
  rows.push_back({"record", Road::sync, [order, order_mutex](const ArgumentReader& reader, CommandContext&) -> Answer {
                    auto value = reader.take<std::string>("tag");
                    std::this_thread::sleep_for(2ms);
                    std::lock_guard lock(*order_mutex);
                    order->push_back(*value);
                    return std::string("null");
                  }});
  return rows;
}

TEST_F(DispatcherTest, OptionalKeysUndeclaredKeysAndBytes) {
  // Only fills the table's parameter: no call in this test runs "slow", so nothing waits on it.
  std::latch never(1);
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto rows = probe_table(&never, &order, &order_mutex);
  Dispatcher dispatcher(services, rows);

  // A missing key and an explicit null both leave the optional root empty, and a key the row does
  // not declare is ignored.
  EXPECT_EQ(text_of(call(dispatcher, "echo", R"({"port":7777})").get().answer), "ok:7777,none,main");
  EXPECT_EQ(text_of(call(dispatcher, "echo", R"({"port":7777,"root":null})").get().answer), "ok:7777,none,main");
  EXPECT_EQ(text_of(call(dispatcher, "echo", R"({"port":1,"root":"r","unknown":[1,2]})").get().answer), "ok:1,r,main");
  EXPECT_EQ(text_of(call(dispatcher, "echo", R"({"port":1})", std::nullopt).get().answer), "ok:1,none,no window");

  auto promise = std::make_shared<std::promise<Answer>>();
  // Built by hand because `call` only sends JSON. A bytes payload has no keys, so the first
  // declared argument, port, is the one refused.
  dispatch(dispatcher, CommandCall{"echo", BytesPayload{{1, 2, 3}}, CallerWindow{"main"},
                                   Reply([promise](Answer answer) { promise->set_value(std::move(answer)); })});
  EXPECT_EQ(text_of(promise->get_future().get()),
            "error:invalid args `port` for command `echo`: command echo expected a value for key port but the IPC call "
            "used a bytes payload");
  never.count_down();
}

TEST_F(DispatcherTest, AsynchronousAnswersArriveLaterAndInAnyOrder) {
  // Declared before the dispatcher and so destroyed after it, as the "slow" row keeps a pointer to
  // the latch.
  std::latch release_slow(1);
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto rows = probe_table(&release_slow, &order, &order_mutex);
  Dispatcher dispatcher(services, rows);

  auto slow = call(dispatcher, "slow", "{}");
  auto fast = call(dispatcher, "fast", "{}");
  // A synchronous command is answered while the asynchronous one still runs.
  auto echo = call(dispatcher, "echo", R"({"port":5})");
  // Both answers are awaited while the latch is still closed, so a dispatcher that ran commands
  // one after another behind "slow" would hang here.
  EXPECT_EQ(text_of(fast.get().answer), "ok:\"fast\"");
  EXPECT_EQ(text_of(echo.get().answer), "ok:5,none,main");
  // A wait of zero only polls the future. It cannot be ready yet, because the row cannot return
  // before the latch opens.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout) << "the dispatcher returned before the slow answer";
  // Has to come before slow.get(), which would otherwise wait forever.
  release_slow.count_down();
  auto slow_outcome = slow.get();
  EXPECT_EQ(text_of(slow_outcome.answer), "ok:\"slow\"");
  EXPECT_NE(slow_outcome.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::latch unused(1);
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto rows = probe_table(&unused, &order, &order_mutex);
  Dispatcher dispatcher(services, rows);
  std::vector<std::future<Outcome>> answers;
  // The calls are sent without waiting for answers, so they can pile up and their order is really
  // put to the test.
  for (int i = 0; i < 20; ++i)
    answers.push_back(call(dispatcher, "record", R"({"tag":")" + std::to_string(i) + R"("})"));
  std::thread::id command_thread = answers.front().get().thread;
  // Starts at 1 because the first future was already consumed above, and get() may be called only
  // once on a future.
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().thread, command_thread);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  // Every answer has been received by now, and a row appends its tag before it returns its answer.
  // The vector is therefore complete and can be read without the mutex.
  EXPECT_EQ(order, expected);
  unused.count_down();
}

// The first send wins and the second is ignored. A Reply destroyed without a send answers with an
// error, so a caller is not left waiting; one that has answered adds nothing when destroyed. The
// inner scopes run both destructors before the final check.
TEST(Reply, AnswersExactlyOnceEvenWhenDropped) {
  std::vector<std::string> answers;
  {
    Reply reply([&](Answer answer) { answers.push_back(text_of(answer)); });
    reply.send(std::string("1"));
    reply.send(std::string("2"));
  }
  {
    Reply dropped([&](Answer answer) { answers.push_back(text_of(answer)); });
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"ok:1", "error:command ended without an answer"}));
}

}  // namespace
}  // namespace orlek::main
