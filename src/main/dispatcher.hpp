// The invoke handler: matches a call's name against the command table and runs the command on its road.
//
// Synchronous commands run one at a time, in arrival order, on the dispatcher's own command thread, so
// the window keeps painting while one runs. Asynchronous commands each run as a task of their own, any
// number at once, and answer when they finish. Every accepted call is answered exactly once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "main/command_call.hpp"
#include "main/command_table.hpp"

namespace orlek::main {

class Dispatcher {
 public:
  // `table` is the application's command table; tests give rows of their own.
  explicit Dispatcher(AppServices& services, std::span<const CommandRow> table = command_table());
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is a registered command: the call has been taken over (moved from) and will be
  // answered. False when it is not: the call is left as it was and nothing runs.
  bool invoke_handler(CommandCall& call);

 private:
  struct Queued {
    const CommandRow* row;
    CommandCall call;
  };

  void run_command_thread(std::stop_token stop);

  AppServices& services_;
  std::span<const CommandRow> table_;
  std::mutex mutex_;
  std::condition_variable_any queue_changed_;
  std::deque<Queued> queue_;
  std::jthread command_thread_;
};

// What the framework does around the handler: a name the handler refuses is answered with
// "Command {name} not found".
void dispatch(Dispatcher& dispatcher, CommandCall call);

// Runs one row's body for a call and answers it.
void run_row(const CommandRow& row, AppServices& services, CommandCall& call);

}  // namespace orlek::main
