/*
 * Looks a call up by name and sends it down one of two roads: a queue drained by a single thread,
 * or a task of its own. Both end in run_row, which answers through the call's own reply. Rows are
 * kept by pointer and the services by reference, so both must outlive the queue and the running
 * tasks.
 */
#include "main/dispatcher.hpp"

#include <memory>

#include "core/tasks.hpp"

namespace orlek::main {

void run_row(const CommandRow& row, AppServices& services, CommandCall& call) {
  ArgumentReader reader(row.name, call.arguments);
  CommandContext context{services, call.window};
  call.reply.send(row.run(reader, context));
}

Dispatcher::Dispatcher(AppServices& services, std::span<const CommandRow> table)
    : services_(services), table_(table), command_thread_([this](std::stop_token stop) { run_command_thread(stop); }) {}

Dispatcher::~Dispatcher() {
  // The jthread is the last member, so it is joined before the queue and mutex it uses are
  // destroyed.
  command_thread_.request_stop();
  queue_changed_.notify_all();
}

bool Dispatcher::invoke_handler(CommandCall& call) {
  const CommandRow* selected = nullptr;
  for (const auto& row : table_) {
    if (row.name == call.name) {
      selected = &row;
      break;
    }
  }
  if (selected == nullptr) return false;

  if (selected->road == Road::sync) {
    std::lock_guard lock(mutex_);
    queue_.push_back(Queued{selected, std::move(call)});
    queue_changed_.notify_one();
    return true;
  }
  // The task owns the whole call; should no thread start, dropping it answers the call.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  core::spawn_task([selected, owned, &services = services_] { run_row(*selected, services, *owned); });
  return true;
}

void Dispatcher::run_command_thread(std::stop_token stop) {
  while (true) {
    std::optional<Queued> next;
    {
      std::unique_lock lock(mutex_);
      // A stop request also ends the wait, but calls still queued are run first: the thread
      // returns only once the queue is empty.
      queue_changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      next.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    run_row(*next->row, services_, next->call);
  }
}

void dispatch(Dispatcher& dispatcher, CommandCall call) {
  if (!dispatcher.invoke_handler(call)) {
    call.reply.send(std::unexpected("Command " + call.name + " not found"));
  }
}

}  // namespace orlek::main
