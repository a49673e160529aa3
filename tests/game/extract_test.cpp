/*
 * Runs ZIP archives built in memory through the extractor and checks what ends up on disk, which
 * error text comes back and which progress events were sent. A typical test describes entries in a
 * ZipWriter, writes them to an archive in a temporary folder and extracts into a sibling folder,
 * so that anything landing outside the target is still visible to the test. Most tests go through
 * extract_zip_with_progress with a recording sink; the last two call extract_zip_blocking directly
 * to pin how it behaves against a closed or full channel. Error texts are compared literally,
 * including index, path and byte counts, so rewording a message means changing it here too.
 */
#include "game/extract.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "game/verification.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

extern char** environ;

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using test::ZipEntrySpec;
using test::ZipMethod;
using test::ZipWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The (current, total) pairs of the "extract-progress" events, checking that nothing else was sent.
std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_of(const core::RecordingEventSink& events) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const auto& event : events.events()) {
    EXPECT_EQ(event.name, "extract-progress");
    // Rebuilding the whole payload text from its two values pins the exact key set: an additional
    // key would make the dumps differ. The check is non-fatal, so the pair is still collected and
    // the caller's comparison shows it as well.
    EXPECT_EQ(event.payload.dump(),
              "{\"current\":" + event.payload["current"].dump() + ",\"total\":" + event.payload["total"].dump() + "}");
    seen.emplace_back(event.payload["current"].get<std::uint64_t>(), event.payload["total"].get<std::uint64_t>());
  }
  return seen;
}

// Fixture whose target folder and event sink last for one whole test. A test that extracts several
// times therefore sees files and events of its earlier runs unless it clears them, while the
// archive path is reused by each call to extract.
class ExtractTest : public ::testing::Test {
 protected:
  fs::path archive() const { return folder / "archive.zip"; }
  fs::path out() const { return folder / "out"; }

  std::expected<void, std::string> extract(const ZipWriter& zip) {
    zip.write_to(archive());
    return extract_zip_with_progress(events, archive(), out());
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const { return progress_of(events); }

  test::TempFolder folder;
  core::RecordingEventSink events;
};

TEST_F(ExtractTest, WritesFilesAndFoldersOfEveryMethod) {
  ZipWriter zip;
  zip.add_file("readme.txt", "hello", ZipMethod::stored);
  zip.add_folder("data/");
  zip.add_file("data/models/gta3.img", std::string(300'000, 'g'), ZipMethod::deflate);
  zip.add_file("data/b.dat", "bzip2 content", ZipMethod::bzip2);
  zip.add_file("data/z.dat", "zstd content", ZipMethod::zstd);
  // No entry lies below this folder, so it can exist afterwards only if the folder entry itself
  // creates it.
  zip.add_folder("empty/");
  ASSERT_TRUE(extract(zip).has_value());
  EXPECT_EQ(read_file(out() / "readme.txt"), "hello");
  EXPECT_EQ(read_file(out() / "data/models/gta3.img"), std::string(300'000, 'g'));
  EXPECT_EQ(read_file(out() / "data/b.dat"), "bzip2 content");
  EXPECT_EQ(read_file(out() / "data/z.dat"), "zstd content");
  EXPECT_TRUE(fs::is_directory(out() / "empty"));
  // Folder entries count towards both numbers: four files and two folders make 6. No tenth entry
  // is reached, so the single event comes from the last one.
  EXPECT_THAT(progress(), ElementsAre(std::pair{6u, 6u}));
}

// The folders of a run are kept open between entries; entries that move between more folders than are
// kept at once, at every depth, must still each land in their own.
TEST_F(ExtractTest, EntriesTakingTurnsOverManyFoldersEachLandInTheirOwn) {
  ZipWriter zip;
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) {
    // Two files in three go two levels deep and the rest into seven shared top folders. For
    // example, 5 gives d5/s2/f5.dat, 405 gives top6/f405.dat and 805 gives d5/s1/f805.dat, so a
    // parent is revisited long after other folders were used.
    const std::string entry_folder =
        i % 3 == 0 ? "top" + std::to_string(i % 7) : "d" + std::to_string(i % 400) + "/s" + std::to_string(i % 3);
    names.push_back(entry_folder + "/f" + std::to_string(i) + ".dat");
    // Holds for 5, 405 and 805. The first and last announce a folder no earlier entry has used,
    // while top6 already exists since entry 6, so both a fresh and a repeated folder are covered.
    if (i % 400 == 5) zip.add_folder(entry_folder + "/");
    zip.add_file(names.back(), names.back());
  }
  ASSERT_TRUE(extract(zip).has_value());
  for (const std::string& name : names) ASSERT_EQ(read_file(out() / name), name);
  // Reading each name back proves the expected files are right; the count also catches a stray
  // copy in some other folder.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, names.size());
}

TEST_F(ExtractTest, HostileNamesAreSkippedAndTheRunGoesOn) {
  // Besides climbing and absolute paths, this pins stricter rules: two dots inside a plain file
  // name, a backslash and a colon are each enough to have an entry skipped. The last name needs
  // its explicit length of 12, or the string would end at the NUL and become an ordinary name.
  const std::vector<std::string> hostile = {
      "../evil.exe",
      "a/../b.txt",
      "notes..txt",
      "/abs.txt",
      "dir\\file.txt",
      "C:x.txt",
      std::string("nul\0name.txt", 12),
  };
  ZipWriter zip;
  for (const auto& name : hostile) zip.add_file(name, "bad");
  zip.add_file("good.txt", "good");
  ASSERT_TRUE(extract(zip).has_value());

  std::vector<std::string> written;
  // Walks the parent of the target, so a file written through "../evil.exe" would show up in the
  // list. The paths are sorted afterwards because directory iteration has no defined order.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    written.push_back(fs::relative(entry.path(), folder.path()).string());
  }
  std::ranges::sort(written);
  EXPECT_THAT(written, ElementsAre("archive.zip", "out", "out/good.txt"));
  // Skipped entries still advance the position: seven hostile names and one good file give 8 of 8.
  EXPECT_THAT(progress(), ElementsAre(std::pair{8u, 8u}));
}

TEST_F(ExtractTest, ProgressIsSentAfterExtractedEntriesAtEveryTenthAndTheLast) {
  struct Case {
    const char* label;
    std::optional<int> skipped;  // 1-based entry given an unsafe name
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  };
  // A skipped entry sends nothing even when its position is due, and the event is not made up for
  // later. With entry 10 skipped the first event is 20 of 25; with entry 25 skipped no final 25 of
  // 25 arrives.
  const std::vector<Case> cases = {
      {"all written", std::nullopt, {{10, 25}, {20, 25}, {25, 25}}},
      {"entry 25 skipped", 25, {{10, 25}, {20, 25}}},
      {"entry 10 skipped", 10, {{20, 25}, {25, 25}}},
  };
  for (const Case& c : cases) {
    // Each case records into its own sink, because the fixture's sink would mix the events of all
    // three runs. The output folder is shared, so later cases also write over files left by
    // earlier ones.
    core::RecordingEventSink case_events;
    ZipWriter zip;
    for (int i = 1; i <= 25; ++i) {
      // An empty optional compares unequal to any number, so the first case skips nothing.
      if (c.skipped == i) {
        zip.add_file("../skipped.txt", "x");
      } else if (i % 2 == 0) {
        zip.add_folder("folder" + std::to_string(i) + "/");  // folders count as extracted too
      } else {
        zip.add_file("file" + std::to_string(i) + ".txt", "x");
      }
    }
    zip.write_to(archive());
    ASSERT_TRUE(extract_zip_with_progress(case_events, archive(), out()).has_value()) << c.label;
    EXPECT_EQ(progress_of(case_events), c.expected) << c.label;
  }
}

TEST_F(ExtractTest, ProtectedFontsAreWrittenOnlyWhenAbsent) {
  ZipWriter zip;
  // One protected font is already present and the other is not, so a single run shows both
  // outcomes: the existing file is kept and the absent one is written.
  zip.add_file("fonts/GTAWEAP3.TTF", "new weapons font");
  zip.add_file("models/sampaux3.ttf", "new aux font");
  write_file(out() / "fonts/GTAWEAP3.TTF", "player's font");
  ASSERT_TRUE(extract(zip).has_value());
  EXPECT_EQ(read_file(out() / "fonts/GTAWEAP3.TTF"), "player's font");
  EXPECT_EQ(read_file(out() / "models/sampaux3.ttf"), "new aux font");
}

TEST_F(ExtractTest, EntryThatCannotBeOpenedFailsTheRunWithItsIndex) {
  struct Case {
    const char* label;
    ZipEntrySpec entry;
    const char* message;
  };
  // The index in the message counts from zero: first.txt is 0, so the failing second entry is 1.
  const std::vector<Case> cases = {
      {"encrypted",
       {.name = "secret.txt", .content = std::string(20, 's'), .encrypted_flag = true},
       "Lỗi khi đọc entry zip tại index 1: encrypted ZIP entries are not supported"},
      {"unsupported method",
       {.name = "ppmd.txt", .content = "pp", .raw_method = 98},
       "Lỗi khi đọc entry zip tại index 1: unsupported ZIP compression method (98: ppmd)"},
  };
  for (const Case& c : cases) {
    ZipWriter zip;
    zip.add_file("first.txt", "first");
    zip.add(c.entry);
    zip.add_file("never.txt", "never");
    auto result = extract(zip);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.message);
    // The failure stops the run without undoing it: the entry before stays, and neither the
    // failing entry nor the one after it leaves a file.
    EXPECT_EQ(read_file(out() / "first.txt"), "first");
    EXPECT_FALSE(fs::exists(out() / "never.txt"));
    EXPECT_FALSE(fs::exists(out() / c.entry.name));
  }
}

TEST_F(ExtractTest, EntriesAreVisitedInCentralDirectoryOrder) {
  ZipWriter zip;
  for (int i = 0; i < 10; ++i) zip.add_file("f" + std::to_string(i) + ".txt", std::to_string(i));
  zip.add({.name = "secret.txt", .content = "s", .encrypted_flag = true});
  // The directory lists the encrypted entry third, although its local header comes last.
  zip.set_central_order({0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9});
  auto result = extract(zip);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Lỗi khi đọc entry zip tại index 2: encrypted ZIP entries are not supported");
  EXPECT_TRUE(fs::exists(out() / "f1.txt"));
  EXPECT_FALSE(fs::exists(out() / "f2.txt"));

  ZipWriter reordered;
  for (int i = 0; i < 10; ++i) reordered.add_file("f" + std::to_string(i) + ".txt", std::to_string(i));
  reordered.add_file("last-in-file.txt", "x");
  reordered.set_central_order({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Drops whatever the failed run may have sent, so the progress check below sees the second
  // archive alone.
  events.clear();
  ASSERT_TRUE(extract(reordered).has_value());
  EXPECT_THAT(progress(), ElementsAre(std::pair{10u, 11u}, std::pair{11u, 11u}));
}

TEST_F(ExtractTest, AValidArchiveWithoutEntriesExtractsToNothing) {
  ZipWriter empty;
  ASSERT_TRUE(extract(empty).has_value());
  // Both outcomes are accepted: the target folder may be created and left empty, or not created at
  // all.
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out()));
  EXPECT_THAT(progress(), IsEmpty());
}

TEST_F(ExtractTest, ContentThatFailsTheReadersChecksIsAWriteFailure) {
  ZipWriter crc;
  // The recorded checksum 7 does not belong to "hello". A CRC covers the complete content, so the
  // mismatch can be known only after all bytes were read, which is why the test also demands that
  // no file remains.
  crc.add({.name = "crc.txt", .content = "hello", .crc = 7});
  auto bad_crc = extract(crc);
  ASSERT_FALSE(bad_crc.has_value());
  EXPECT_THAT(bad_crc.error(), StartsWith("Không thể ghi nội dung vào file " + (out() / "crc.txt").string() + ": "));
  EXPECT_THAT(bad_crc.error(), HasSubstr("CRC"));
  EXPECT_FALSE(fs::exists(out() / "crc.txt")) << "a torn entry never stays";

  ZipWriter bomb;
  // Declares 1000 bytes but inflates to 8,000,000. The declared size acts as a hard bound on the
  // output, not as a hint, and the partial file must be gone after the failure.
  bomb.add({.name = "bomb.bin",
            .content = std::string(8'000'000, 'b'),
            .method = ZipMethod::deflate,
            .declared_size = 1000});
  auto inflated = extract(bomb);
  ASSERT_FALSE(inflated.has_value());
  EXPECT_EQ(inflated.error(), "Không thể ghi nội dung vào file " + (out() / "bomb.bin").string() +
                                  ": entry content is longer than its declared size of 1000 bytes");
  EXPECT_FALSE(fs::exists(out() / "bomb.bin"));
}

TEST_F(ExtractTest, DeclaredTotalAbove100GiBStopsTheRunAtThatEntry) {
  constexpr std::uint64_t sixty_gib = 60ull << 30;
  ZipWriter zip;
  zip.add_file("a.txt", "before");
  // Folder entries carry the huge sizes, so the declared total grows without any such content.
  // After a.txt the total is 6 bytes, after big1 it is 60 GiB + 6 and still allowed, and big2
  // would raise it to 120 GiB + 6.
  zip.add({.name = "big1/", .declared_size = sixty_gib});
  zip.add({.name = "big2/", .declared_size = sixty_gib});
  zip.add_file("after.txt", "after");
  auto result = extract(zip);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Tổng kích thước giải nén vượt quá giới hạn: " + std::to_string(2 * sixty_gib + 6) + " bytes");
  EXPECT_EQ(read_file(out() / "a.txt"), "before");
  // The total is checked entry by entry, before the entry is created: big1 was still within the
  // limit and exists, while big2 crossed it and does not.
  EXPECT_TRUE(fs::is_directory(out() / "big1"));
  EXPECT_FALSE(fs::exists(out() / "big2"));
}

TEST_F(ExtractTest, EntryCountLimitIsInclusiveAndCheckedBeforeWriting) {
  // Unsafe names keep the accepted run quick: every entry is read and skipped.
  for (std::uint64_t count : {max_zip_entries, max_zip_entries + 1}) {
    ZipWriter zip;
    zip.add_file("first.txt", "first");
    // Starts at 1 because first.txt is already one of the counted entries.
    for (std::uint64_t i = 1; i < count; ++i) zip.add_file("../x", "");
    auto result = extract(zip);
    if (count == max_zip_entries) {
      // The streamed error() is evaluated only when the check fails. That matters because calling
      // error() on a result that holds a value is undefined.
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(fs::exists(out() / "first.txt"));
      // Clears the target for the second round, whose check that no output folder exists would
      // otherwise find this round's folder.
      fs::remove_all(out());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Quá nhiều file trong zip: 100001 (max: 100000)");
      EXPECT_FALSE(fs::exists(out()));
    }
  }
}

TEST_F(ExtractTest, ArchiveSizeLimitIsCheckedBeforeTheArchiveIsOpened) {
  // Sparse files: nothing of their size is written to disk.
  auto sparse = [&](const fs::path& path, std::uint64_t size) {
    { std::ofstream(path.string()); }
    // Resizing needs an existing file, so the stream above creates an empty one and its inner
    // scope closes it first.
    fs::resize_file(path, size);
  };
  sparse(folder / "limit.zip", max_zip_size);
  sparse(folder / "over.zip", max_zip_size + 1);
  auto over = extract_zip_with_progress(events, folder / "over.zip", out());
  ASSERT_FALSE(over.has_value());
  // Neither file is a real archive, so getting the size message rather than the damaged-archive
  // one shows that the size is judged first.
  EXPECT_EQ(over.error(), "File zip quá lớn: 53687091201 bytes (max: 53687091200 bytes)");
  auto at_limit = extract_zip_with_progress(events, folder / "limit.zip", out());
  // A file of exactly the maximum size passes the size check and fails later, when its content
  // turns out not to be an archive. This makes the limit inclusive.
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_THAT(at_limit.error(), StartsWith("Không thể đọc file zip (có thể bị hỏng): "));
}

TEST_F(ExtractTest, MissingOrDamagedArchivesFailWithTheirTexts) {
  auto missing = extract_zip_with_progress(events, folder / "nothing.zip", out());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "File zip không tồn tại: " + (folder / "nothing.zip").string());
  EXPECT_TRUE(events.events().empty());

  write_file(archive(), "this is not an archive");
  auto damaged = extract_zip_with_progress(events, archive(), out());
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error(),
            "Không thể đọc file zip (có thể bị hỏng): not a ZIP archive: the end of central "
            "directory record is missing");
}

TEST_F(ExtractTest, FolderAndFileFailuresNameTheTarget) {
  // A regular file in the place of a folder makes any path below it impossible to create, and the
  // folder "taken" does the same to a file of that name. The three archives below reach the
  // parent, folder and file messages in turn.
  write_file(out() / "blocker", "a file where a folder is needed");
  fs::create_directories(out() / "taken");

  ZipWriter parent;
  parent.add_file("blocker/inner.txt", "x");
  auto no_parent = extract(parent);
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_THAT(no_parent.error(),
              StartsWith("Không thể tạo thư mục cha cho " + (out() / "blocker/inner.txt").string() + ": "));

  ZipWriter folder_entry;
  folder_entry.add_folder("blocker/sub/");
  auto no_folder = extract(folder_entry);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_THAT(no_folder.error(), StartsWith("Không thể tạo thư mục " + (out() / "blocker/sub/").string() + ": "));

  ZipWriter file_on_folder;
  file_on_folder.add_file("taken", "x");
  auto no_file = extract(file_on_folder);
  ASSERT_FALSE(no_file.has_value());
  EXPECT_EQ(no_file.error(), "Không thể tạo file " + (out() / "taken").string() + ": Is a directory (os error 21)");
}

TEST_F(ExtractTest, LinksAlreadyInTheFolderAreNeverFollowed) {
  const fs::path elsewhere = folder / "elsewhere";
  write_file(elsewhere / "target.txt", "not the archive's");
  fs::create_directories(out() / "real");
  // Links are planted at three places: as the first folder of a path, as a deeper folder, and as
  // the final file itself. Entries below a linked folder are passed over without failing the run,
  // whereas a link in the file's own place is replaced by a regular file.
  fs::create_directory_symlink(elsewhere, out() / "prelink");
  fs::create_directory_symlink(elsewhere, out() / "real" / "deeper");
  fs::create_symlink(elsewhere / "target.txt", out() / "victim.txt");

  ZipWriter zip;
  zip.add_file("prelink/x.txt", "through a link");
  zip.add_folder("prelink/sub/");
  zip.add_file("real/deeper/y.txt", "through a deeper link");
  zip.add_file("victim.txt", "the archive's own file");
  zip.add_file("real/ok.txt", "fine");
  ASSERT_TRUE(extract(zip).has_value());

  EXPECT_EQ(read_file(elsewhere / "target.txt"), "not the archive's");
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) outside.push_back(entry.path().filename());
  // Finding just the original file here shows that x.txt, sub and y.txt did not arrive through the
  // links.
  EXPECT_THAT(outside, ElementsAre("target.txt"));
  EXPECT_FALSE(fs::is_symlink(out() / "victim.txt"));
  EXPECT_EQ(read_file(out() / "victim.txt"), "the archive's own file");
  EXPECT_EQ(read_file(out() / "real/ok.txt"), "fine");
  EXPECT_TRUE(fs::is_symlink(out() / "prelink"));  // passed over, not removed
  EXPECT_THAT(progress(), ElementsAre(std::pair{5u, 5u}));
}

TEST_F(ExtractTest, AHardLinkInTheFolderIsReplacedNotWrittenThrough) {
  const fs::path outside = folder / "outside";
  write_file(outside / "victim.txt", "the outside file");
  write_file(outside / "deep.txt", "another outside file");
  fs::create_directories(out() / "sub");
  // Both names share one inode, so opening the existing file and truncating it would change the
  // outside file too. The old name has to be replaced by a new file.
  fs::create_hard_link(outside / "victim.txt", out() / "victim.txt");
  fs::create_hard_link(outside / "deep.txt", out() / "sub" / "deep.txt");

  ZipWriter zip;
  zip.add_file("victim.txt", "the archive's bytes");
  zip.add_file("sub/deep.txt", "more of the archive's bytes");
  ASSERT_TRUE(extract(zip).has_value());

  EXPECT_EQ(read_file(outside / "victim.txt"), "the outside file");
  EXPECT_EQ(read_file(outside / "deep.txt"), "another outside file");
  EXPECT_EQ(read_file(out() / "victim.txt"), "the archive's bytes");
  EXPECT_EQ(read_file(out() / "sub/deep.txt"), "more of the archive's bytes");
  // One link on each side proves the two names no longer share an inode, which equal or differing
  // contents alone would not show.
  EXPECT_EQ(fs::hard_link_count(out() / "victim.txt"), 1u);
  EXPECT_EQ(fs::hard_link_count(outside / "victim.txt"), 1u);
}

TEST_F(ExtractTest, EntryNamedLikeTheArchiveNeverTruncatesIt) {
  ZipWriter zip;
  zip.add_file("archive.zip", "would destroy the archive");
  zip.add_file("later.txt", "still read");
  std::string bytes = zip.write_to(archive());
  // Extracts into the folder that holds the archive, so the first entry resolves to the very file
  // being read. Unchanged bytes show it was skipped, and later.txt shows that reading went on.
  ASSERT_TRUE(extract_zip_with_progress(events, archive(), folder.path()).has_value());
  EXPECT_EQ(read_file(archive()), bytes);
  EXPECT_EQ(read_file(folder / "later.txt"), "still read");
}

TEST_F(ExtractTest, FileHeldByARunningProgramIsSkipped) {
  fs::create_directories(out());
  // Linux refuses to open a running executable for writing, so a real program is copied into the
  // target and started from there. The copy keeps the execute permission that spawning it needs.
  fs::copy_file("/bin/sleep", out() / "busy.exe");
  std::string program = (out() / "busy.exe").string();
  std::vector<char*> argv = {program.data(), const_cast<char*>("5"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Wait until the program runs from the file.
  for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != out() / "busy.exe"; ++i) {
    // At most 200 rounds of 5 ms, about one second, which leaves most of the program's five-second
    // sleep for the extraction.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ZipWriter zip;
  zip.add_file("busy.exe", "replacement");
  zip.add_file("other.txt", "written");
  // The result is kept and checked only after the child has been killed and reaped, because a
  // failing ASSERT returns at once and would leave the process behind.
  auto result = extract(zip);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_NE(read_file(out() / "busy.exe"), "replacement");
  EXPECT_EQ(read_file(out() / "other.txt"), "written");
  EXPECT_THAT(progress(), ElementsAre(std::pair{2u, 2u}));
}

TEST_F(ExtractTest, OnlyProgramsAndScriptsBecomeExecutableAndNothingBecomesALink) {
  ZipWriter zip;
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  // The length 7 covers that byte, the three letters and the three bytes after them.
  zip.add_file("tool", std::string("\x7f"
                                   "ELF\x02\x01\x01",
                                   7) +
                           "rest of a program");
  zip.add_file("run.sh", "#!/bin/sh\necho hi\n");
  // Mode 0106777 marks a regular file with the set-uid and set-gid bits and full permissions;
  // 0120777 on the next entry marks a symbolic link, whose content would be its target. The checks
  // show that content, not the recorded mode, decides what is executable.
  zip.add({.name = "setuid.txt", .content = "plain", .unix_mode = 0106777});
  zip.add({.name = "link", .content = "/etc/passwd", .unix_mode = 0120777});
  ASSERT_TRUE(extract(zip).has_value());
  auto mode = [&](const char* name) { return fs::status(out() / name).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode("tool"), fs::perms(0755));
  EXPECT_EQ(mode("run.sh"), fs::perms(0755));
  EXPECT_EQ(mode("setuid.txt") & (fs::perms::set_uid | fs::perms::owner_exec | fs::perms::others_write),
            fs::perms::none);
  // Uses symlink_status because status would follow a link and describe its target instead.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "link")));
  EXPECT_EQ(read_file(out() / "link"), "/etc/passwd");
}

// A disk that fills up inside an entry: the torn file is removed before the failure is answered, so the
// next verification reports it missing instead of trusting a file that is present. The entries
// before it stay.
TEST_F(ExtractTest, AnEntryCutShortByAFullDiskIsRemovedAndAVerificationFindsItMissing) {
  ZipWriter zip;
  zip.add_file("models/small.txt", "small");
  zip.add_file("models/big.img", std::string(8'000'000, 'x'));
  zip.add_file("after.txt", "after");
  // The archive lies beside the output folder, so it takes no room on the small file system
  // mounted there. Of its contents, small.txt fits into 5 MiB and the 8,000,000 bytes of big.img
  // do not.
  zip.write_to(archive());
  fs::create_directory(out());
  // Everything that depends on the mounted file system is observed inside the callback and
  // returned as text lines; the expectations are applied to those lines afterwards.
  auto run = test::run_with_small_tmpfs(out(), "5m", [&] {
    std::vector<std::string> lines;
    auto extracted = extract_zip_with_progress(events, archive(), out());
    lines.push_back(extracted ? "extracted" : extracted.error());
    lines.push_back(fs::exists(out() / "models/big.img") ? "big.img stays" : "no big.img");
    lines.push_back(fs::exists(out() / "after.txt") ? "after.txt written" : "no after.txt");
    lines.push_back(read_file(out() / "models/small.txt"));
    core::RecordingEventSink verification_events;
    VerificationResult verified = smart_verify_game_integrity(
        {.install_path = out().string(),
         .game_version = "1",
         .expected_files = {{.path = "models/big.img", .hash = "", .size = 8'000'000, .critical = std::nullopt}},
         .forbidden_files = {},
         .detect_all_unknown_files = false,
         .graphics_preset_id = std::nullopt},
        verification_events);
    lines.push_back(verified.is_valid ? "valid" : "missing: " + std::to_string(verified.missing.size()));
    return lines;
  });
  // Mounting may be impossible in the current environment, in which case the test counts as
  // skipped and not as failed.
  if (!run.skipped.empty()) GTEST_SKIP() << "no file system can be mounted here: " << run.skipped;
  EXPECT_THAT(run.lines, ElementsAre("Không thể ghi nội dung vào file " + (out() / "models/big.img").string() +
                                         ": No space left on device (os error 28)",
                                     "no big.img", "no after.txt", "small", "missing: 1"));
}

TEST_F(ExtractTest, WorkerGoesOnWhenTheReceiverIsGone) {
  ZipWriter zip;
  for (int i = 0; i < 40; ++i) zip.add_file("f" + std::to_string(i), "x");
  zip.write_to(archive());
  core::BoundedChannel<ExtractProgress> channel(1);
  // Closed before the worker starts, so none of its progress messages can be delivered. The last
  // of 40 files must exist all the same, which shows that a lost receiver neither stops nor fails
  // the extraction.
  channel.close();
  ASSERT_TRUE(extract_zip_blocking(archive(), out(), channel).has_value());
  EXPECT_TRUE(fs::exists(out() / "f39"));
}

TEST_F(ExtractTest, WorkerWaitsWhileTheChannelIsFull) {
  ZipWriter zip;
  for (int i = 0; i < 30; ++i) zip.add_file("f" + std::to_string(i), "x");
  zip.write_to(archive());
  core::BoundedChannel<ExtractProgress> channel(1);
  // Declared after the channel, so the thread is joined before the channel is destroyed.
  std::jthread worker([&] {
    EXPECT_TRUE(extract_zip_blocking(archive(), out(), channel).has_value());
    // Ends the receive loop below, which would otherwise wait for another message after the last
    // one.
    channel.close();
  });
  // Gives the worker time to reach the point where it is held: the message for entry 10 fills the
  // channel and the one for entry 20 has to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // With room for one message, the worker is held after its second message, before entry 21.
  EXPECT_FALSE(fs::exists(out() / "f20"));
  std::vector<ExtractProgress> seen;
  while (auto message = channel.receive()) seen.push_back(*message);
  // Waiting loses nothing: once the receiver drains the channel, all three messages arrive in
  // order, including the one queued just before the close.
  EXPECT_THAT(seen, ElementsAre(ExtractProgress{10, 30}, ExtractProgress{20, 30}, ExtractProgress{30, 30}));
}

}  // namespace
}  // namespace orlek::game
