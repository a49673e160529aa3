// A mount that a test may make without touching the machine (a bind mount, or a small file system to
// fill): the work runs in a forked child in a private mount namespace of its own, so the mount
// vanishes with the child, whatever happens.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orlek::test {

struct MountedRun {
  // Set when this machine lets the test make no mount (no privilege, no namespaces): the reason, for
  // GTEST_SKIP.
  std::string skipped;
  // What the work answered, line by line (each line without a line break).
  std::vector<std::string> lines;
};

// Mounts `source` on the existing folder `target` (a bind mount) in a child process with a private
// mount namespace, runs `work` there and answers its lines. The child ends with _exit, so nothing of
// the test's own (temporary folders included) is cleaned up twice.
MountedRun run_with_bind_mount(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::function<std::vector<std::string>()>& work);

// The same with a tmpfs of `size` ("5m") mounted on the existing folder `target`: a disk that fills up.
MountedRun run_with_small_tmpfs(const std::filesystem::path& target, const std::string& size,
                                const std::function<std::vector<std::string>()>& work);

}  // namespace orlek::test
