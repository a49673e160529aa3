/*
 * Joins the kernel's mount table with sysfs, the label links and a space query to build the drive
 * list. A mount line first gets its block device number, which leads to the device's sysfs folder;
 * the name found there decides whether the mount is kept and is the key into the label map. The
 * helpers share no state and answer trouble with an empty or fallback value, so an unreadable
 * device costs its own mount or one detail of it.
 */
#include "platform/volumes.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/utf8_text.hpp"

namespace orlek::platform {
namespace fs = std::filesystem;
namespace {

struct MountLine {
  std::string device;  // "MAJ:MIN"
  std::string mount_path;
  std::string source;
};

// mountinfo writes space, tab, newline and backslash in paths as three octal digits ("\040").
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Three characters must follow the backslash; a cut-off or non-octal sequence is copied as it
    // stands. "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<MountLine> read_mountinfo(const fs::path& file) {
  std::vector<MountLine> mounts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(std::move(part));
    // A varying number of optional fields stands before the "-", so the source is counted from
    // there. In "29 1 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw", parts[2] is "8:2", parts[4] is
    // "/home" and the source lies two past the dash. Unescaping waits until after the split, since
    // a decoded space would break a path apart.
    auto separator = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 5 || separator == parts.end() || std::distance(separator, parts.end()) < 3) continue;
    mounts.push_back({parts[2], unescape_octal(parts[4]), unescape_octal(*(separator + 2))});
  }
  return mounts;
}

std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Mounts of file systems that span devices (btrfs) carry an anonymous device number (major 0); their
// source names the block device.
std::string device_of(const MountLine& mount) {
  if (!mount.device.starts_with("0:")) return mount.device;
  struct stat info {};
  // Without a block device node as its source, the mount keeps the anonymous number, and
  // list_volume_mounts drops it if sysfs has no folder of that number.
  if (!mount.source.starts_with("/dev/") || ::stat(mount.source.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
    return mount.device;
  }
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

std::string device_name(const fs::path& device_folder) {
  std::ifstream in(device_folder / "uevent");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("DEVNAME=")) return line.substr(8);
  }
  // The given folder is a link named after the number, such as 8:1, so its target has to be
  // resolved to get a device name.
  std::error_code error;
  fs::path resolved = fs::canonical(device_folder, error);
  return (error ? device_folder : resolved).filename().string();
}

bool is_listed_kind(std::string_view name) {
  // Matched as prefixes: "sr" covers sr0 and "loop" covers loop7, but "ram" does not cover zram0,
  // which needs its own entry.
  constexpr std::array<std::string_view, 4> virtual_or_optical = {"loop", "ram", "zram", "sr"};
  return std::none_of(virtual_or_optical.begin(), virtual_or_optical.end(),
                      [name](std::string_view prefix) { return name.starts_with(prefix); });
}

// A partition has no queue of its own; the disk it lies on has.
std::optional<bool> read_rotational(const fs::path& device_folder) {
  std::error_code error;
  fs::path resolved = fs::canonical(device_folder, error);
  if (error) return std::nullopt;
  // The folder has to be resolved first: the parent of a resolved partition folder (.../sda/sda1)
  // is its disk's folder, while the parent of the link is just the folder of links.
  for (const fs::path& folder : {resolved, resolved.parent_path()}) {
    if (auto flag = read_first_line(folder / "queue" / "rotational")) {
      if (*flag == "1") return true;
      if (*flag == "0") return false;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// udev writes unsafe bytes of a label as "\xHH".
std::string unescape_udev(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
        hex(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Device name → label, from the links of the label folder ("My\x20NVMe" -> ../../nvme0n1p1).
std::map<std::string, std::string> read_labels(const fs::path& folder) {
  std::map<std::string, std::string> labels;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code link_error;
    fs::path target = fs::read_symlink(entry.path(), link_error);
    if (link_error) continue;
    // Escapes are decoded before the UTF-8 replacement, because they can stand for invalid bytes.
    // If two links lead to one device, emplace keeps the label read first.
    labels.emplace(target.filename().string(),
                   core::replace_invalid_utf8(unescape_udev(entry.path().filename().string())));
  }
  return labels;
}

}  // namespace

std::optional<VolumeSpace> statvfs_space(const fs::path& mount_path) {
  struct statvfs info {};
  if (::statvfs(mount_path.c_str(), &info) != 0) return std::nullopt;
  // statvfs counts blocks in f_frsize units; f_bsize steps in when that is zero. The counts are
  // widened to 64 bits before multiplying, so a narrower field type cannot overflow.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return VolumeSpace{static_cast<std::uint64_t>(info.f_bfree) * unit, static_cast<std::uint64_t>(info.f_blocks) * unit};
}

std::vector<VolumeMount> list_volume_mounts(const VolumeSources& sources) {
  const auto labels = read_labels(sources.disk_labels);
  // Devices in the order of their first mount, each with its mounts in order.
  std::vector<std::pair<std::string, std::vector<VolumeMount>>> devices;
  for (const MountLine& mount : read_mountinfo(sources.mountinfo)) {
    const std::string device = device_of(mount);
    const fs::path device_folder = sources.sys_dev_block / device;
    std::error_code error;
    if (!fs::exists(device_folder, error)) continue;
    const std::string name = device_name(device_folder);
    if (!is_listed_kind(name)) continue;
    auto space = sources.space(mount.mount_path);
    if (!space || space->total_bytes == 0) continue;
    auto label = labels.find(name);
    VolumeMount entry{mount.mount_path, *space, read_rotational(device_folder),
                      label == labels.end() ? std::string() : label->second};
    // The key is the number from device_of, so two btrfs mounts of /dev/sda2 share the group 8:2.
    // A vector keeps the order of first mounts: "/" on A, "/home" on B, then "/data" on A come out
    // as "/", "/data", "/home".
    auto known = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == device; });
    if (known == devices.end()) {
      devices.push_back({device, {}});
      known = std::prev(devices.end());
    }
    known->second.push_back(std::move(entry));
  }
  std::vector<VolumeMount> mounts;
  for (auto& [device, entries] : devices) {
    for (auto& entry : entries) mounts.push_back(std::move(entry));
  }
  return mounts;
}

// A new entry needs write permission on the folder and search permission to reach into it. access
// judges by the real user ID, not the effective one, and a missing folder answers false.
bool can_create_folder_in(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace orlek::platform
