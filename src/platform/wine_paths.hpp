// Windows paths of programs run by Wine, as the Linux files they name.
//
// Wine reaches each drive letter through a link in its prefix, `dosdevices/c:` for C: (usually to
// `../drive_c`), `dosdevices/z:` for the root of the Linux file system. A Windows program's command
// line carries its own file as such a drive path, while /proc/PID/exe names Wine's loader.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/process_table.hpp"

namespace orlek::platform {

// "C:\Games\GTA\gta_sa.exe" (also with "/" separators, or behind the "\\?\" and "\??\" prefixes) as
// `wine_prefix`/dosdevices/c:/Games/GTA/gta_sa.exe. Wine matches names without regard to letter case,
// so a component that is missing as spelt takes the name of an entry that differs from it only in
// case. None for a text that is not an absolute path on a drive letter.
std::optional<std::filesystem::path> linux_path_of_windows_path(std::string_view windows_path,
                                                                const std::filesystem::path& wine_prefix);

// The program file that a process runs: for a Windows program run by Wine the Linux path of the first
// entry of its command line, a drive path mapped through the prefix or a relative path resolved against
// the process's working folder; else the process's executable. None when neither can be read.
std::optional<std::filesystem::path> program_file(const ProcessInfo& process, const std::filesystem::path& wine_prefix);

}  // namespace orlek::platform
