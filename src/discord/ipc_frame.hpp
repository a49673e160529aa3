// The frames of Discord's local IPC: an opcode and a payload length, both unsigned 32-bit
// little-endian, then the payload, compact JSON with the keys of every object in alphabetical order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlek::discord {

enum class Opcode : std::uint32_t { handshake = 0, frame = 1, close = 2 };

inline constexpr std::size_t frame_header_size = 8;

struct FrameHeader {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};

std::string encode_frame_header(Opcode opcode, std::size_t payload_length);
FrameHeader decode_frame_header(std::string_view header);

// {"client_id":"…","v":1}
std::string handshake_payload(std::string_view client_id);

struct Activity {
  std::string state;
  std::string details;
};

// {"args":{"activity":…,"pid":…},"cmd":"SET_ACTIVITY","nonce":"…"}; no activity clears it. The activity
// carries the launcher's logo as its large image.
std::string activity_payload(const std::optional<Activity>& activity, std::uint32_t pid, std::string_view nonce);

// A random (version 4) UUID: 36 characters, lower-case hexadecimal in the 8-4-4-4-12 form.
std::string random_uuid_v4();

// True for Discord's answer to a handshake that it accepted: a frame dispatching the READY event.
bool is_ready_reply(std::uint32_t opcode, std::string_view payload);

}  // namespace orlek::discord
