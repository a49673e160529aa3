/*
 * Checks a buffered file writer both on its own and when it lends its written buffers to a reader.
 * Each table row sets a buffer size and a number of lent buffers, and one set of assertions covers
 * every row. A flush is the meeting point: after it the file is complete and the reader has caught
 * up, so its text may be compared.
 */
#include "files/file_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace orlek::files {
namespace {

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

// The 0644 matters only when the flags include O_CREAT. A failed open is recorded but does not
// stop the test, and the empty descriptor is still returned.
UniqueFd open_for(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd) << path;
  return fd;
}

// Keeps what it is handed; read by the test only after a flush, which waits for it.
class RecordingReader final : public core::WrittenBytesReader {
 public:
  // Copies the bytes out, as the span is only lent for the call.
  void read(std::span<const std::byte> bytes) override {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string text;
};

struct WriterCase {
  std::string name;
  std::size_t buffer_size;
  std::size_t lent_buffers;  // 0: no reader
};

const WriterCase writer_cases[] = {
    {"in_line", 7, 0},
    {"lent_to_a_reader", 7, 3},
    {"lent_one_byte_at_a_time", 1, 2},
};

BufferedFileWriter writer_for(const WriterCase& c, UniqueFd fd, RecordingReader& reader) {
  if (c.lent_buffers == 0) return BufferedFileWriter::adopt(std::move(fd), c.buffer_size);
  // The 4096 would swallow these small writes whole; the size under test is the one passed to
  // lend_written_buffers.
  auto writer = BufferedFileWriter::adopt(std::move(fd), 4096);
  EXPECT_TRUE(writer.lend_written_buffers(reader, c.buffer_size, c.lent_buffers)) << c.name;
  return writer;
}

TEST(BufferedFileWriter, WritesEveryPieceInOrderAcrossTheBuffersBorders) {
  // Pieces shorter than, as long as and longer than a buffer, an empty one, and writes after a flush.
  const std::vector<std::string> pieces = {"a", "bcdef", "ghijklm", "", "nopqrstuvwxyz0123", "4", "56789"};
  for (const WriterCase& c : writer_cases) {
    test::TempFolder folder;
    const auto path = folder / "out.bin";
    // Declared before the writer and so destroyed after it, because the writer keeps using the
    // reader until it is gone itself.
    RecordingReader reader;
    auto writer = writer_for(c, open_for(path, O_WRONLY | O_CREAT), reader);
    std::string expected;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      ASSERT_TRUE(writer.write(bytes_of(pieces[index])).has_value()) << c.name;
      expected += pieces[index];
      // By now 1 + 5 + 7 = 13 bytes are written. With buffers of 7 that is one full buffer and 6
      // bytes over, so the flush has a partly filled buffer to push out.
      if (index == 2) {
        ASSERT_TRUE(writer.flush().has_value()) << c.name;
        EXPECT_EQ(test::read_file(path), expected) << c.name << ": a flush leaves nothing behind";
        if (c.lent_buffers > 0) {
          EXPECT_EQ(reader.text, expected) << c.name << ": nor anything unread";
        }
      }
    }
    ASSERT_TRUE(writer.flush().has_value()) << c.name;
    EXPECT_EQ(test::read_file(path), expected) << c.name;
    if (c.lent_buffers > 0) {
      EXPECT_EQ(reader.text, expected) << c.name;
    }
  }
}

TEST(BufferedFileWriter, AFailedWriteIsAnsweredAtOnceAndItsBytesAreNeverRead) {
  for (const WriterCase& c : writer_cases) {
    test::TempFolder folder;
    test::write_file(folder / "read-only.bin", "");
    // Open for reading only: every write of it fails.
    RecordingReader reader;
    auto writer = writer_for(c, open_for(folder / "read-only.bin", O_RDONLY), reader);
    // Twice the buffer size, 14 bytes or 2, cannot all stay in memory, so the error has to come
    // from write itself and not from a later flush.
    const std::string two_buffers(2 * c.buffer_size, 'x');
    const auto written = writer.write(bytes_of(two_buffers));
    ASSERT_FALSE(written.has_value()) << c.name << ": the write that reached the file";
    EXPECT_EQ(written.error(), "Bad file descriptor (os error 9)") << c.name;
    (void)writer.flush();
    // The flush before this lets the reader catch up, so an empty text means that nothing was
    // handed over, not that it is still on its way.
    EXPECT_EQ(reader.text, "") << c.name;
  }
}

TEST(BufferedFileWriter, AWriterGoesWhileItsReaderIsBehind) {
  test::TempFolder folder;
  RecordingReader reader;
  {
    auto writer = BufferedFileWriter::adopt(open_for(folder / "out.bin", O_WRONLY | O_CREAT), 4096);
    ASSERT_TRUE(writer.lend_written_buffers(reader, 1024, 3));
    // Ten buffers' worth goes through three lent ones, so buffers must be reused along the way. No
    // flush follows: the writer's destruction has to finish with the reader before the test looks
    // at its text.
    ASSERT_TRUE(writer.write(bytes_of(std::string(10 * 1024, 'z'))).has_value());
  }
  // Whatever the reader was handed before the end, it came in order and whole buffers.
  EXPECT_EQ(reader.text.size() % 1024, 0u);
  EXPECT_EQ(reader.text, std::string(reader.text.size(), 'z'));
}

}  // namespace
}  // namespace orlek::files
