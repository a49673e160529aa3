/*
 * Checks reading a regular file in one call under a byte cap: the content comes back whole, or an
 * error in the system's wording does. Real entries are made in a temporary folder, and a table of
 * paths that are not regular files is run through the same call.
 */
#include "files/regular_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_folder.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsARegularFileWholeUpToTheCap) {
  test::TempFolder folder;
  const std::string content(100'000, 'x');
  test::write_file(folder / "state.json", content);
  EXPECT_EQ(read_regular_file(folder / "state.json", content.size()), content);
  // The cap is inclusive: 100,000 bytes pass with a cap of 100,000 and fail with 99,999. The
  // answer is then an error, not the first 99,999 bytes.
  EXPECT_EQ(read_regular_file(folder / "state.json", content.size() - 1).error(), "File too large (os error 27)");
  test::write_file(folder / "empty.json", "");
  EXPECT_EQ(read_regular_file(folder / "empty.json", 0), "");
}

// Everything but a regular file is refused at once: a FIFO without a writer would otherwise hold the
// read for ever.
TEST(ReadRegularFile, AnythingButARegularFileIsRefusedAtOnce) {
  test::TempFolder folder;
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    std::string error;
  };
  const Case cases[] = {
      {"missing", [&] { return folder / "missing.json"; }, "No such file or directory (os error 2)"},
      {"folder",
       [&] {
         fs::create_directory(folder / "folder.json");
         return folder / "folder.json";
       },
       "Is a directory (os error 21)"},
      {"fifo",
       [&] {
         EXPECT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0644), 0);
         return folder / "fifo.json";
       },
       "Invalid argument (os error 22)"},
      {"device", [] { return fs::path("/dev/zero"); }, "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry is made only now, by its own row, just before the read. /dev/zero never reports an
    // end, so a read of it could stop only at the cap.
    auto read = read_regular_file(c.make(), state_file_cap);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace orlek::files
