// The Discord Rich Presence client: one connection to the Discord desktop client's local socket,
// identified once by the application id and then used to set or clear the activity.
//
// Discord listens on `discord-ipc-0` … `discord-ipc-9` in the user's runtime folder ($XDG_RUNTIME_DIR,
// else the first of TMPDIR, TMP, TEMP that is set, else /tmp). Outside XDG_RUNTIME_DIR, a folder that
// other users can write to, only a socket that belongs to the current user is used.
//
// A connection, once made, stays for the rest of the process: a Discord client that quits later
// leaves it stored, and activity writes then answer false.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_socket.hpp"
#include "platform/user_folders.hpp"

namespace orlek::discord {

struct PresenceTiming {
  std::chrono::milliseconds connect_timeout{1'000};
  std::chrono::milliseconds reply_timeout{5'000};
  std::chrono::milliseconds write_timeout{2'000};
};

// The largest handshake reply read; a longer one fails the handshake.
inline constexpr std::uint32_t handshake_reply_cap = 64 * 1024;

struct IpcSocketCandidate {
  std::filesystem::path path;
  bool must_belong_to_user = false;
};

// discord-ipc-0 … discord-ipc-9 of the runtime folder, in order.
std::vector<IpcSocketCandidate> ipc_socket_candidates(const platform::Environment& env);

class PresenceClient {
 public:
  explicit PresenceClient(platform::Environment env = platform::process_environment, PresenceTiming timing = {});

  // True when a connection exists once the call ends. Without one it connects to the first socket
  // that accepts, sends the handshake with `client_id` and keeps the connection only when Discord
  // answers READY; with one, the id is not used.
  bool init(const std::string& client_id);

  // Writes the activity frame (header, then payload); true when both writes succeeded, false without a
  // connection or when a write failed.
  bool set_presence(const std::string& state, const std::string& details);

  // Writes the frame that removes the activity, when connected; the outcome is not reported.
  void clear_presence();

 private:
  struct Connection {
    std::string client_id;
    platform::LocalSocket socket;
  };

  std::optional<platform::LocalSocket> handshake(const std::string& client_id);
  bool write_activity(const std::optional<struct Activity>& activity);

  platform::Environment env_;
  PresenceTiming timing_;
  std::mutex mutex_;  // held for the whole of each call
  std::optional<Connection> connection_;
};

// The process-wide client, created on first use and never destroyed.
PresenceClient& discord_client();

// The three commands, on discord_client().
bool discord_init(const std::string& client_id);
bool discord_set_presence(const std::string& state, const std::string& details);
void discord_clear_presence();

}  // namespace orlek::discord
