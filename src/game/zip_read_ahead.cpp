#include "game/zip_read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace orlek::game {
namespace {

// libarchive hands decompressed content out in blocks of up to 256 KiB; a block of that size holds a
// small entry whole, so such an entry crosses from one thread to the other in one piece.
constexpr std::size_t block_size = 256 * 1024;
// How far the reading runs ahead: enough to keep the writer busy while the next entries are
// decompressed, little enough to stay a few MiB whatever the archive holds.
constexpr std::size_t block_count = 8;

}  // namespace

ZipReadAhead::ZipReadAhead(ZipReader reader)
    : reader_(std::move(reader)),
      entry_count_(reader_.entry_count()),
      identity_(reader_.file_identity()),
      full_(block_count),
      free_(block_count) {
  reader_.leave_crc_check_to_caller();
  for (std::size_t i = 0; i < block_count; ++i) free_.send(std::make_unique_for_overwrite<std::byte[]>(block_size));
  thread_ = std::jthread([this] { read_entries(); });
}

ZipReadAhead::~ZipReadAhead() {
  // Wakes the reading thread wherever it waits; it ends at its next hand-over.
  full_.close();
  free_.close();
  if (thread_.joinable()) thread_.join();
}

void ZipReadAhead::read_entries() {
  try {
    read_all_entries();
  } catch (...) {
    Piece failed;
    failed.failure = std::current_exception();
    full_.send(std::move(failed));
  }
  // However the reading ends, the caller never waits for a piece that will not come.
  full_.close();
}

void ZipReadAhead::read_all_entries() {
  for (std::size_t k = 0; k < entry_count_; ++k) {
    Piece piece;
    piece.opened = reader_.next_entry();
    if (!*piece.opened) {
      full_.send(std::move(piece));
      return;
    }
    bool handed_on = true;
    auto ended = reader_.read_content([&](std::span<const std::byte> block) -> std::expected<void, std::string> {
      while (!block.empty()) {
        if (!piece.data) {
          auto buffer = free_.receive();
          if (!buffer) return std::unexpected(std::string("the reading was stopped"));
          piece.data = std::move(*buffer);
        }
        const std::size_t take = std::min(block.size(), block_size - piece.size);
        std::memcpy(piece.data.get() + piece.size, block.data(), take);
        piece.size += take;
        block = block.subspan(take);
        if (piece.size == block_size) {
          handed_on = full_.send(std::exchange(piece, Piece{}));
          if (!handed_on) return std::unexpected(std::string("the reading was stopped"));
        }
      }
      return {};
    });
    if (!handed_on) return;
    piece.ended = std::move(ended);
    if (!full_.send(std::move(piece))) return;
  }
}

std::optional<ZipReadAhead::Piece> ZipReadAhead::receive() {
  auto piece = full_.receive();
  if (piece && piece->failure) std::rethrow_exception(piece->failure);
  return piece;
}

void ZipReadAhead::recycle(Piece& piece) {
  if (piece.data) free_.send(std::move(piece.data));
  piece.size = 0;
}

void ZipReadAhead::drop_rest_of_entry() {
  while (at_hand_) {
    const bool last = at_hand_->ended.has_value();
    recycle(*at_hand_);
    at_hand_.reset();
    if (!last) at_hand_ = receive();
  }
}

std::expected<ZipEntry, std::string> ZipReadAhead::next_entry() {
  drop_rest_of_entry();
  auto piece = receive();
  if (!piece || !piece->opened) return std::unexpected(std::string("no more entries"));
  auto opened = std::move(*piece->opened);
  if (opened) {
    declared_crc_ = opened->crc;
    at_hand_ = std::move(piece);
  }
  return opened;
}

std::expected<void, std::string> ZipReadAhead::read_content(const ContentSink& sink) {
  if (!at_hand_ || !at_hand_->opened) return std::unexpected(std::string("no entry is open"));
  // Once the content is being taken, it is not taken again.
  at_hand_->opened.reset();
  std::uint32_t crc = 0;
  for (;;) {
    Piece& piece = *at_hand_;
    if (piece.size > 0) {
      const std::span<const std::byte> block(piece.data.get(), piece.size);
      crc = content_crc(crc, block);
      auto taken = sink(block);
      recycle(piece);
      if (!taken) return taken;
    }
    if (piece.ended) {
      auto ended = std::move(*piece.ended);
      at_hand_.reset();
      if (ended && crc != declared_crc_) return std::unexpected(crc_mismatch_text(crc, declared_crc_));
      return ended;
    }
    at_hand_ = receive();
    if (!at_hand_) return std::unexpected(std::string("the reading ended within an entry"));
  }
}

}  // namespace orlek::game
