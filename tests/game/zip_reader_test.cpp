/*
 * Builds small ZIP archives in memory with ZipWriter, opens them from bytes or from a temporary
 * file, and checks what ZipReader and ZipReadAhead report. Both are driven the same way:
 * next_entry moves to an entry or gives the reason it cannot be opened, and read_content then
 * pushes that entry's content through a sink in blocks. An entry's content may be left unread
 * before the next call. The later tests run one plan of taking, passing and stopping through both
 * classes, with the direct reader's results as the reference.
 */
#include "game/zip_reader.hpp"

#include "game/zip_read_ahead.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace orlek::game {
namespace {

using test::ZipEntrySpec;
using test::ZipMethod;
using test::ZipWriter;
using ::testing::HasSubstr;

// The entry limit for tests that are not about the limit; the archives built here stay far below
// it.
constexpr std::uint64_t no_limit = 1'000'000;

// Joins an entry's blocks into one string. A failure comes back as "error: " plus its message, and
// content already received is dropped, so tests can compare a single value. transcript relies on
// that prefix to tell failures from content.
std::string read_content(EntryContentSource& reader) {
  std::string content;
  auto read = reader.read_content([&](std::span<const std::byte> block) -> std::expected<void, std::string> {
    content.append(reinterpret_cast<const char*>(block.data()), block.size());
    return {};
  });
  if (!read) return "error: " + read.error();
  return content;
}

// For archives that are expected to open. The check is EXPECT_TRUE because the ASSERT macros only
// work in functions returning void; tests that expect a refusal call ZipReader::open_bytes
// themselves.
ZipReader open_bytes(const ZipWriter& zip) {
  auto reader = ZipReader::open_bytes(zip.finish(), no_limit);
  EXPECT_TRUE(reader.has_value()) << reader.error().message;
  return std::move(*reader);
}

TEST(ZipReaderTest, EveryMethodRoundTripsFromFileAndFromMemory) {
  // The 20,000 lines come to 548,890 bytes, so the content is far from trivial for each
  // compression method.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the game file\n";
  ZipWriter zip;
  zip.add_file("stored.txt", text, ZipMethod::stored);
  zip.add_file("deflate.txt", text, ZipMethod::deflate);
  zip.add_file("bzip2.txt", text, ZipMethod::bzip2);
  zip.add_file("zstd.txt", text, ZipMethod::zstd);
  // Asks for the 64-bit form of the entry although its sizes would fit the ordinary 32-bit fields,
  // so that path is tested without a huge archive.
  zip.add({.name = "zip64.txt", .content = text, .method = ZipMethod::deflate, .zip64 = true});
  zip.add_folder("data/");
  zip.add_file("empty.txt", "", ZipMethod::deflate);
  zip.force_zip64_end();

  test::TempFolder folder;
  zip.write_to(folder / "all.zip");
  auto from_file = ZipReader::open_file(folder / "all.zip", no_limit);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
  auto from_memory = ZipReader::open_bytes(zip.finish(), no_limit);
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error().message;
  // Only a reader opened from a file has an identity to report; one over bytes in memory has none.
  EXPECT_TRUE(from_file->file_identity().has_value());
  EXPECT_FALSE(from_memory->file_identity().has_value());

  // Both readers go through the same checks, entries coming in the order they were added: five
  // files with the long text, the folder, then the empty file, which makes 7.
  for (ZipReader* reader : {&*from_file, &*from_memory}) {
    ASSERT_EQ(reader->entry_count(), 7u);
    for (const char* name : {"stored.txt", "deflate.txt", "bzip2.txt", "zstd.txt", "zip64.txt"}) {
      auto entry = reader->next_entry();
      ASSERT_TRUE(entry.has_value()) << entry.error();
      EXPECT_EQ(entry->name, name);
      EXPECT_FALSE(entry->is_folder);
      EXPECT_EQ(entry->declared_size, text.size());
      EXPECT_EQ(read_content(*reader), text) << name;
    }
    // The folder's content is not read; the following next_entry must still arrive at empty.txt.
    auto folder_entry = reader->next_entry();
    ASSERT_TRUE(folder_entry.has_value());
    EXPECT_EQ(folder_entry->name, "data/");
    EXPECT_TRUE(folder_entry->is_folder);
    // The index counts from zero, so the five files before the folder give it 5.
    EXPECT_EQ(folder_entry->index, 5u);
    auto empty = reader->next_entry();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(read_content(*reader), "");
  }
}

TEST(ZipReaderTest, NamesAreDecodedAsCodePage437UnlessFlaggedAsUtf8) {
  ZipWriter zip;
  // Without the flag, the single byte 0x81 is taken as code page 437, where it is "ü", and comes
  // out as the two UTF-8 bytes c3 bc.
  zip.add({.name = "a\x81.txt", .content = "1"});
  // These bytes are already UTF-8 and must pass unchanged. Read as code page 437 they would become
  // two characters, "├" and "╝".
  zip.add({.name = "b\xc3\xbc.txt", .content = "2", .utf8_flag = true});
  zip.add({.name = "\x8e\xe1\xfb\xff", .content = "3"});
  ZipReader reader = open_bytes(zip);
  EXPECT_EQ(reader.next_entry()->name, "a\xc3\xbc.txt");  // "aü.txt"
  EXPECT_EQ(reader.next_entry()->name, "b\xc3\xbc.txt");
  EXPECT_EQ(reader.next_entry()->name, "\xc3\x84\xc3\x9f\xe2\x88\x9a\xc2\xa0");  // "Äß√" and a no-break space
}

TEST(ZipReaderTest, NamesStayAsStoredInTheCentralDirectory) {
  ZipWriter zip;
  zip.add({.name = "dir\\file.txt", .content = "1"});
  // The length of 12 is given explicitly (3 + 1 + 8) because a string built from the bare literal
  // would end at the NUL, after "nul".
  zip.add({.name = std::string("nul\0name.txt", 12), .content = "2"});
  // The two headers disagree on the name: the directory's is the one reported, while the content
  // must still be found behind the local header.
  zip.add({.name = "central.txt", .content = "3", .local_name = std::string("local.txt")});
  ZipReader reader = open_bytes(zip);
  EXPECT_EQ(reader.next_entry()->name, "dir\\file.txt");
  EXPECT_EQ(reader.next_entry()->name, std::string("nul\0name.txt", 12));
  EXPECT_EQ(reader.next_entry()->name, "central.txt");
  EXPECT_EQ(read_content(reader), "3");
}

// The stored bytes begin where the local header's own name and extra field end, whatever the directory
// says of their lengths: shorter, longer, or so much longer that no byte of the content follows in the
// first block read.
TEST(ZipReaderTest, ContentIsFoundBehindALocalHeaderOfAnyLength) {
  // 40,000 rows make 388,890 bytes, several times the longest possible local name.
  std::string spanning_blocks;
  for (int i = 0; i < 40000; ++i) spanning_blocks += "row " + std::to_string(i) + "\n";
  struct Case {
    std::string local_name;
    std::string content;
    ZipMethod method;
  };
  // The central names, such as "central0.txt", have 12 characters, so "short" is shorter and the
  // others longer. 0xFFFF is the largest length the header's 16-bit name field can hold. Pairing
  // it with the single byte "x" puts a tiny content behind a very long header.
  const std::vector<Case> cases = {
      {"short", "one", ZipMethod::stored},
      {"a local name much longer than the central one", "two", ZipMethod::stored},
      {"short", spanning_blocks, ZipMethod::stored},
      {std::string(0xFFFF, 'n'), spanning_blocks, ZipMethod::stored},
      {std::string(0xFFFF, 'n'), "x", ZipMethod::deflate},
      {"a longer local name", spanning_blocks, ZipMethod::deflate},
  };
  ZipWriter zip;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    zip.add({.name = "central" + std::to_string(i) + ".txt",
             .content = cases[i].content,
             .method = cases[i].method,
             .local_name = cases[i].local_name});
  }
  test::TempFolder folder;
  zip.write_to(folder / "local.zip");
  auto from_file = ZipReader::open_file(folder / "local.zip", no_limit);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
  ZipReader from_memory = open_bytes(zip);
  for (ZipReader* reader : {&*from_file, &from_memory}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      auto entry = reader->next_entry();
      ASSERT_TRUE(entry.has_value()) << entry.error();
      EXPECT_EQ(entry->name, "central" + std::to_string(i) + ".txt");
      EXPECT_EQ(read_content(*reader), cases[i].content);
    }
  }
}

TEST(ZipReaderTest, ContentThatFailsItsChecksIsAnError) {
  // Long enough to come in several blocks, so that the reader's own size check is the one that acts.
  std::string long_text(5'000'000, 'a');
  ZipWriter zip;
  // The content is intact and only the recorded CRC is wrong, so the failure must come from
  // comparing checksums.
  zip.add({.name = "crc.txt", .content = "hello", .crc = 1});
  zip.add({.name = "longer.txt", .content = long_text, .method = ZipMethod::deflate, .declared_size = 10});
  zip.add({.name = "shorter.txt", .content = "abc", .method = ZipMethod::deflate, .declared_size = 5000});
  ZipReader reader = open_bytes(zip);

  ASSERT_TRUE(reader.next_entry().has_value());
  EXPECT_THAT(read_content(reader), HasSubstr("error: ZIP bad CRC"));

  ASSERT_TRUE(reader.next_entry().has_value());
  std::uint64_t delivered = 0;
  // Counts bytes in its own sink because the read_content helper discards what it received once
  // the read fails.
  auto longer = reader.read_content([&](std::span<const std::byte> block) -> std::expected<void, std::string> {
    delivered += block.size();
    return {};
  });
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error(), "entry content is longer than its declared size of 10 bytes");
  // The sink may have been given up to the declared 10 bytes before the failure, but nothing
  // beyond them.
  EXPECT_LE(delivered, 10u);

  ASSERT_TRUE(reader.next_entry().has_value());
  // Here 3 bytes stand against 5,000 declared. Only the error prefix is checked, so the test does
  // not depend on the wording of the message.
  EXPECT_THAT(read_content(reader), HasSubstr("error:"));
}

TEST(ZipReaderTest, EncryptedEntriesAndUnknownMethodsCannotBeOpened) {
  ZipWriter zip;
  zip.add({.name = "secret.txt", .content = std::string(24, 'x'), .encrypted_flag = true});
  // The content "qq" is not meant to be decompressed: the method number alone must make next_entry
  // fail, before any read_content.
  zip.add({.name = "lzma.txt", .content = "qq", .raw_method = 14});
  zip.add({.name = "after.txt", .content = "still readable"});
  ZipReader reader = open_bytes(zip);
  auto secret = reader.next_entry();
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error(), "encrypted ZIP entries are not supported");
  auto lzma = reader.next_entry();
  ASSERT_FALSE(lzma.has_value());
  EXPECT_EQ(lzma.error(), "unsupported ZIP compression method (14: lzma)");
  // A failed next_entry still moves on, so one entry that cannot be opened does not hide those
  // after it.
  auto after = reader.next_entry();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(read_content(reader), "still readable");
}

TEST(ZipReaderTest, LinkEntriesGiveTheirTargetAsContent) {
  ZipWriter zip;
  // Octal 0120777 is the Unix mode of a symbolic link (0120000) with permissions 0777. The reader
  // hands out the stored target text and does not follow it.
  zip.add({.name = "link", .content = "/etc/passwd", .unix_mode = 0120777});
  ZipReader reader = open_bytes(zip);
  ASSERT_TRUE(reader.next_entry().has_value());
  EXPECT_EQ(read_content(reader), "/etc/passwd");
}

TEST(ZipReaderTest, EntryCountAboveTheLimitIsRefusedBeforeTheRecordsAreRead) {
  ZipWriter zip;
  for (int i = 0; i < 12; ++i) zip.add_file("f" + std::to_string(i), "x");
  // The limit is inclusive: 12 entries are refused at 11 and accepted at 12. The refusal also
  // carries the count found.
  auto refused = ZipReader::open_bytes(zip.finish(), 11);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ZipOpenError::Kind::too_many_entries);
  EXPECT_EQ(refused.error().entry_count, 12u);
  auto accepted = ZipReader::open_bytes(zip.finish(), 12);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->entry_count(), 12u);
}

TEST(ZipReaderTest, DamagedOrForeignDataIsUnreadable) {
  ZipWriter overlapping;
  overlapping.add_file("first", "1");
  // Adds a second directory record that points at the local header of entry 0, so two entries
  // claim the same data.
  overlapping.add_central_alias("again", 0);
  std::string truncated_directory = [] {
    ZipWriter zip;
    zip.add_file("a", "1");
    zip.add_file("b", "2");
    std::string bytes = zip.finish();
    // Claim three entries where the directory holds two.
    std::size_t end = bytes.size() - 22;
    // Offsets 8 and 10 hold the entry count for this disk and in total, as 16-bit little-endian
    // numbers. Both low bytes are changed so that the two counts agree with each other and only
    // the directory contradicts them.
    bytes[end + 8] = 3;
    bytes[end + 10] = 3;
    return bytes;
  }();

  struct Case {
    const char* label;
    std::string bytes;
    const char* message_part;
  };
  std::vector<Case> cases = {
      {"not a zip", "just some text that is long enough to be searched", "end of central directory record"},
      {"empty", "", "end of central directory record"},
      {"overlapping entries", overlapping.finish(), "share one local header"},
      {"entry count beyond the directory", truncated_directory, "damaged central directory"},
  };
  for (const Case& c : cases) {
    auto opened = ZipReader::open_bytes(c.bytes, no_limit);
    ASSERT_FALSE(opened.has_value()) << c.label;
    EXPECT_EQ(opened.error().kind, ZipOpenError::Kind::unreadable) << c.label;
    EXPECT_THAT(opened.error().message, HasSubstr(c.message_part)) << c.label;
  }

  test::TempFolder folder;
  // A path that cannot be opened has its own kind, apart from data that opens but is no usable
  // archive. The messages carry the Linux error numbers.
  auto missing = ZipReader::open_file(folder / "missing.zip", no_limit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ZipOpenError::Kind::cannot_open);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto a_folder = ZipReader::open_file(folder.path(), no_limit);
  ASSERT_FALSE(a_folder.has_value());
  EXPECT_EQ(a_folder.error().message, "Is a directory (os error 21)");
}

TEST(ZipReaderTest, EntriesComeInTheOrderOfTheCentralDirectory) {
  ZipWriter zip;
  zip.add_file("first", "1");
  zip.add_file("second", "2", ZipMethod::deflate);
  zip.add_file("third", "3", ZipMethod::bzip2);
  // Each number names an entry by the order it was added: third, first, second. The local data
  // stays where it was written.
  zip.set_central_order({2, 0, 1});
  ZipReader reader = open_bytes(zip);
  std::size_t index = 0;
  for (auto [name, content] : {std::pair{"third", "3"}, std::pair{"first", "1"}, std::pair{"second", "2"}}) {
    auto entry = reader.next_entry();
    ASSERT_TRUE(entry.has_value()) << entry.error();
    // The index is the position in the directory, not the order of adding: "third" gets 0.
    EXPECT_EQ(entry->index, index++);
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(read_content(reader), content);
  }
}

TEST(ZipReaderTest, SizesAndCrcComeFromTheDirectoryEvenWhenTheLocalHeaderLeavesThemOut) {
  for (ZipMethod method : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::zstd}) {
    SCOPED_TRACE(static_cast<int>(method));
    ZipWriter zip;
    zip.add_file("streamed.txt", std::string(5000, 's'), method);
    std::string bytes = zip.finish();
    // As a streaming writer leaves it: flag bit 3 set, CRC and sizes zero (they follow the data).
    bytes[6] = static_cast<char>(bytes[6] | 0x08);
    // Bytes 14 to 25 are the CRC, the compressed size and the full size, 4 bytes each. They are
    // overwritten in place, so the offsets recorded in the directory remain right.
    std::fill(bytes.begin() + 14, bytes.begin() + 26, '\0');
    auto reader = ZipReader::open_bytes(bytes, no_limit);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    auto entry = reader->next_entry();
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(read_content(*reader), std::string(5000, 's'));
  }
}

TEST(ZipReaderTest, AnArchiveWithoutEntriesHasNone) {
  ZipWriter zip;
  auto reader = ZipReader::open_bytes(zip.finish(), no_limit);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(reader->entry_count(), 0u);
  // With nothing left, next_entry gives an error, not an empty entry.
  EXPECT_FALSE(reader->next_entry().has_value());
}

TEST(ZipReaderTest, ArchiveWithDataBeforeItIsRead) {
  ZipWriter zip;
  zip.add_file("inside.txt", "content", ZipMethod::deflate);
  // The stub moves the archive by 23 bytes while the offsets written inside it still count from
  // the archive's own start, so the reader has to allow for the difference.
  auto reader = ZipReader::open_bytes("a self-extracting stub\n" + zip.finish(), no_limit);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  ASSERT_EQ(reader->next_entry()->name, "inside.txt");
  EXPECT_EQ(read_content(*reader), "content");
}

// What a caller sees of an archive when it takes some entries' content whole, passes over others,
// and stops taking one part way (its sink fails at the first block): the entry or the failure to open
// it, and the content or the failure to read it, in order, and one call past the last entry.
template <class Reader>
std::vector<std::string> transcript(Reader& reader, const std::vector<char>& plan) {
  std::vector<std::string> seen;
  // Each step uses up one next_entry call. 'p' passes over the content, 's' stops at the first
  // block, and any other letter, 't' in the plan below, takes it whole.
  for (char step : plan) {
    auto entry = reader.next_entry();
    if (!entry) {
      // A failed open adds this one line and ignores the step's letter.
      seen.push_back("cannot open: " + entry.error());
      continue;
    }
    seen.push_back(entry->name);
    if (step == 'p') continue;
    if (step == 's') {
      auto read = reader.read_content([](std::span<const std::byte>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("the disk is full"));
      });
      // The sink's own message must come back unaltered as the error of the read.
      seen.push_back(read ? "read whole" : read.error());
      continue;
    }
    std::string content = read_content(reader);
    // Size and hash stand in for the content, so that a mismatch does not print megabytes. The
    // hash is only compared within one run of the program.
    seen.push_back(content.starts_with("error: ") ? content
                                                  : std::to_string(content.size()) + " bytes, " +
                                                        std::to_string(std::hash<std::string>{}(content)));
  }
  return seen;
}

// The reading thread runs ahead by a few blocks; the entries, contents and failures that the caller
// takes are the reader's own, whatever the caller takes, passes over or stops.
TEST(ZipReadAheadTest, TheCallerSeesWhatTheReaderGives) {
  std::string big;
  // The multiplication scatters the row numbers, so neighbouring rows differ more than a plain
  // count would. About 190,000 rows are needed, which keeps i * 7919 near 1.5 billion, within a
  // 32-bit int.
  for (int i = 0; big.size() < 3'000'000; ++i) big += "block row " + std::to_string(i * 7919 % 100003) + "\n";
  ZipWriter zip;
  zip.add_file("a.txt", "first");
  zip.add_file("big.txt", big, ZipMethod::deflate);
  zip.add_file("passed.txt", big, ZipMethod::stored);
  zip.add({.name = "crc.txt", .content = "hello", .crc = 1});
  // This bad CRC belongs to an entry the plan passes over, so it must not show up in the
  // transcript, even if the reading thread has already met it.
  zip.add({.name = "damaged-and-passed.txt", .content = "hello", .crc = 2});
  zip.add_file("cut.txt", big, ZipMethod::zstd);
  zip.add_folder("dir/");
  zip.add_file("empty.txt", "", ZipMethod::deflate);
  zip.add_file("after.txt", big.substr(0, 300'000), ZipMethod::bzip2);
  zip.add({.name = "secret.txt", .content = std::string(24, 'x'), .encrypted_flag = true});
  // Ten steps match the ten entries in order, and the eleventh asks past the end.
  const std::vector<char> plan = {'t', 't', 'p', 't', 'p', 's', 'p', 't', 't', 't', 't'};

  test::TempFolder folder;
  zip.write_to(folder / "plan.zip");
  auto direct = ZipReader::open_file(folder / "plan.zip", no_limit);
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  const std::vector<std::string> expected = transcript(*direct, plan);
  // Five entries taken whole and the one stopped give two lines each, the one with the bad CRC
  // being among the five; wait-free steps, the three passed, the encrypted entry and the call past
  // the end, give one each: 12 + 5 = 17.
  ASSERT_EQ(expected.size(), 17u);
  EXPECT_THAT(expected[6], HasSubstr("ZIP bad CRC"));
  EXPECT_EQ(expected[9], "the disk is full");
  EXPECT_THAT(expected[15], HasSubstr("encrypted"));
  EXPECT_EQ(expected[16], "cannot open: no more entries");

  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    auto reader =
        from_file ? ZipReader::open_file(folder / "plan.zip", no_limit) : ZipReader::open_bytes(zip.finish(), no_limit);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    // The reader is moved in, so from here on entries are taken only through `ahead`.
    ZipReadAhead ahead(std::move(*reader));
    EXPECT_EQ(ahead.entry_count(), 10u);
    EXPECT_EQ(ahead.file_identity().has_value(), from_file);
    EXPECT_EQ(transcript(ahead, plan), expected);
  }
}

TEST(ZipReadAheadTest, ACallerThatStopsEarlyLeavesNothingRunning) {
  ZipWriter zip;
  for (int i = 0; i < 40; ++i)
    zip.add_file("f" + std::to_string(i), std::string(300'000, static_cast<char>('a' + i % 26)));
  // Takes none, one or two of the 40 entries, then lets `ahead` be destroyed with the rest
  // untaken. Nothing is asserted after that: a destructor that waited forever for its thread would
  // show as a hanging test.
  for (std::size_t taken : {0u, 1u, 2u}) {
    auto reader = ZipReader::open_bytes(zip.finish(), no_limit);
    ASSERT_TRUE(reader.has_value());
    ZipReadAhead ahead(std::move(*reader));
    for (std::size_t i = 0; i < taken; ++i) {
      ASSERT_TRUE(ahead.next_entry().has_value());
      EXPECT_EQ(read_content(ahead), std::string(300'000, static_cast<char>('a' + i)));
    }
  }
}

}  // namespace
}  // namespace orlek::game
