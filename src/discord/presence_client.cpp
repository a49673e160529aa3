/*
 * Finds Discord's socket, shakes hands over it once and then sends activity frames on the same
 * connection. init has to succeed first: the activity calls write through the connection it stores
 * and send nothing without one. The public methods hold one mutex from start to end, so frames
 * from two threads cannot interleave, but a slow handshake also holds up activity writes. The
 * discord_ functions at the end pass their arguments to one shared client.
 */
#include "discord/presence_client.hpp"

#include <cstddef>
#include <memory>
#include <span>

#include "discord/ipc_frame.hpp"
#include "platform/process_id.hpp"

namespace orlek::discord {
namespace fs = std::filesystem;
namespace {

constexpr int socket_count = 10;

std::optional<std::string> set_variable(const platform::Environment& env, std::string_view name) {
  auto value = env(name);
  // An empty variable counts as unset, so the search goes on to the next name.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The span borrows the string's memory, so the string has to outlive the write.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

}  // namespace

std::vector<IpcSocketCandidate> ipc_socket_candidates(const platform::Environment& env) {
  fs::path folder = "/tmp";
  bool must_belong_to_user = true;
  if (auto runtime = set_variable(env, "XDG_RUNTIME_DIR")) {
    folder = *runtime;
    must_belong_to_user = false;
  } else {
    for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) {
      if (auto temporary = set_variable(env, name)) {
        folder = *temporary;
        break;
      }
    }
  }
  std::vector<IpcSocketCandidate> candidates;
  for (int index = 0; index < socket_count; ++index) {
    candidates.push_back({folder / ("discord-ipc-" + std::to_string(index)), must_belong_to_user});
  }
  return candidates;
}

PresenceClient::PresenceClient(platform::Environment env, PresenceTiming timing)
    : env_(std::move(env)), timing_(timing) {}

std::optional<platform::LocalSocket> PresenceClient::handshake(const std::string& client_id) {
  std::optional<platform::LocalSocket> socket;
  for (const IpcSocketCandidate& candidate : ipc_socket_candidates(env_)) {
    // Ownership is checked before connecting, so a socket of another user is passed over and the
    // next index tried.
    if (candidate.must_belong_to_user && !platform::is_own_socket(candidate.path)) continue;
    auto connected = platform::LocalSocket::connect(candidate.path, timing_.connect_timeout);
    if (connected) {
      socket = std::move(*connected);
      // The first socket that accepts is final: if its handshake fails below, the later candidates
      // are not tried.
      break;
    }
  }
  if (!socket) return std::nullopt;  // Couldn't connect to the Discord IPC socket

  const std::string payload = handshake_payload(client_id);
  const std::string frame = encode_frame_header(Opcode::handshake, payload.size()) + payload;
  if (!socket->write_all(bytes_of(frame), timing_.write_timeout)) return std::nullopt;

  // One reply within one time limit, header and payload together.
  const auto deadline = std::chrono::steady_clock::now() + timing_.reply_timeout;
  // Worked out anew for each read: with the default 5 seconds, a header that took 2 leaves 3 for
  // the payload.
  auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  std::string header(frame_header_size, '\0');
  if (!socket->read_exact(std::as_writable_bytes(std::span(header)), time_left())) return std::nullopt;
  const FrameHeader reply = decode_frame_header(header);
  // The length comes from the other side, so it is checked before that much memory is allocated;
  // exactly 64 KiB still passes.
  if (reply.length > handshake_reply_cap) return std::nullopt;
  std::string reply_payload(reply.length, '\0');
  if (!socket->read_exact(std::as_writable_bytes(std::span(reply_payload)), time_left())) return std::nullopt;
  if (!is_ready_reply(reply.opcode, reply_payload)) return std::nullopt;
  return socket;
}

bool PresenceClient::init(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  if (connection_) return true;
  auto socket = handshake(client_id);
  if (!socket) return false;
  connection_.emplace(Connection{client_id, std::move(*socket)});
  return true;
}

// Takes no lock itself: its callers already hold mutex_, which a thread cannot lock twice.
bool PresenceClient::write_activity(const std::optional<Activity>& activity) {
  if (!connection_) return false;
  const std::string payload = activity_payload(activity, platform::current_process_id(), random_uuid_v4());
  const std::string header = encode_frame_header(Opcode::frame, payload.size());
  // A failed header write keeps the payload from being sent. Each write has its own time limit, so
  // the two together may take twice write_timeout.
  return connection_->socket.write_all(bytes_of(header), timing_.write_timeout) &&
         connection_->socket.write_all(bytes_of(payload), timing_.write_timeout);
}

bool PresenceClient::set_presence(const std::string& state, const std::string& details) {
  std::lock_guard lock(mutex_);
  return write_activity(Activity{state, details});
}

void PresenceClient::clear_presence() {
  std::lock_guard lock(mutex_);
  write_activity(std::nullopt);
}

PresenceClient& discord_client() {
  // Never destroyed, so a command that still holds it while the process ends finds it intact.
  union NeverDestroyed {
    // A union neither constructs nor destroys such a member by itself, so the client is built by
    // hand here and the empty destructor leaves it alone at exit.
    NeverDestroyed() { std::construct_at(&client); }
    ~NeverDestroyed() {}
    PresenceClient client;
  };
  // The language runs this initialisation once, even when several threads arrive together.
  static NeverDestroyed holder;
  return holder.client;
}

bool discord_init(const std::string& client_id) { return discord_client().init(client_id); }

bool discord_set_presence(const std::string& state, const std::string& details) {
  return discord_client().set_presence(state, details);
}

void discord_clear_presence() { discord_client().clear_presence(); }

}  // namespace orlek::discord
