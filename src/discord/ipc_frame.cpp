/*
 * Builds and reads the byte strings exchanged with Discord, without touching a socket. A sender
 * makes the payload first, because the header carries its length in bytes, and sends the header
 * ahead of it. For a reply the header is decoded first, since its length says how many payload
 * bytes to read; opcode and payload together then decide whether it means READY.
 */
#include "discord/ipc_frame.hpp"

#include <array>
#include <random>

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace orlek::discord {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  // Shifting makes the low byte come first whatever the machine's own byte order: 258 goes out as
  // 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

std::string encode_frame_header(Opcode opcode, std::size_t payload_length) {
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(opcode));
  put_u32(header, static_cast<std::uint32_t>(payload_length));
  return header;
}

FrameHeader decode_frame_header(std::string_view header) {
  // Needs all eight header bytes, as get_u32 reads four without checking the length.
  return {get_u32(header.substr(0, 4)), get_u32(header.substr(4, 4))};
}

std::string handshake_payload(std::string_view client_id) {
  return core::to_text(nlohmann::json{{"client_id", client_id}, {"v", 1}});
}

std::string activity_payload(const std::optional<Activity>& activity, std::uint32_t pid, std::string_view nonce) {
  // Without an activity this stays null, so the "activity" key is still sent.
  nlohmann::json activity_value = nullptr;
  if (activity) {
    activity_value = {{"assets", {{"large_image", "logo128"}, {"large_text", "ORLEK Launcher"}}},
                      {"details", activity->details},
                      {"state", activity->state}};
  }
  return core::to_text(nlohmann::json{
      {"args", {{"activity", activity_value}, {"pid", pid}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", nonce}});
}

std::string random_uuid_v4() {
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  // The masks fix the top bits and keep the random rest: 0xFF becomes 0x4F here and 0xBF in byte
  // 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

bool is_ready_reply(std::uint32_t opcode, std::string_view payload) {
  if (opcode != static_cast<std::uint32_t>(Opcode::frame)) return false;
  // With exceptions turned off, malformed JSON comes back as a discarded value and counts as not
  // ready.
  const auto reply = nlohmann::json::parse(payload, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return false;
  const auto event = reply.find("evt");
  return event != reply.end() && *event == "READY";
}

}  // namespace orlek::discord
