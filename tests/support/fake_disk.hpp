// The system's disk with every call recorded and failures scripted per operation and file name, for
// the failures a test cannot provoke as root (a rename refused, a file that stays busy, a disk that
// fills half way through a write). What is not scripted to fail is done on the real disk. A rename or
// removal inside an open folder (a staged file's commit or discard) counts as a rename or a file
// removal of the entry's name.
//
//   test::FakeDisk disk;
//   using Op = test::FakeDisk::Operation;
//   disk.fail({.operation = Op::rename, .error = EACCES, .name_ending = ".tmp"});
//   disk.fail({.operation = Op::remove_tree, .error = EBUSY, .times = 1});
//   ... run the code under test with `disk` ...
//   EXPECT_EQ(disk.calls(), (std::vector<std::string>{"rename a.tmp -> a", ...}));
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "files/disk.hpp"

namespace orlek::test {

class FakeDisk final : public files::Disk {
 public:
  enum class Operation { remove_file, remove_empty_folder, remove_tree, rename, name_unnamed, write_file, sync_folder };

  // Calls of `operation` whose (first) path's file name ends with `name_ending` (any when empty) fail
  // with `error`, `times` times (for ever when negative). Rules are tried in the order they were given;
  // the first one that still applies decides.
  struct Failure {
    Operation operation;
    int error;
    std::string name_ending{};
    int times = -1;
    // A failing write_file stores the first half of its content before it fails, as a full disk would.
    bool leaves_part = false;
  };

  void fail(Failure failure) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(failure));
  }

  // Runs before every call, with the call's operation and (first) path, outside the fake's own lock:
  // a test may block a call there to hold the code under test in the middle of its work.
  std::function<void(Operation, const std::filesystem::path&)> before_each;

  // Every call so far, as "<operation> <file name>" ("rename <from> -> <to>").
  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of the given operations only.
  [[nodiscard]] std::vector<std::string> calls(std::initializer_list<Operation> operations) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> chosen;
    for (std::size_t index = 0; index < calls_.size(); ++index) {
      if (std::ranges::find(operations, operations_[index]) != operations.end()) chosen.push_back(calls_[index]);
    }
    return chosen;
  }

  std::error_code remove_file(const std::filesystem::path& path) override {
    if (auto failed = enter(Operation::remove_file, path)) return failed;
    return real().remove_file(path);
  }
  std::error_code remove_empty_folder(const std::filesystem::path& folder) override {
    if (auto failed = enter(Operation::remove_empty_folder, folder)) return failed;
    return real().remove_empty_folder(folder);
  }
  std::error_code remove_tree(const std::filesystem::path& path) override {
    if (auto failed = enter(Operation::remove_tree, path)) return failed;
    return real().remove_tree(path);
  }
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto failed = enter(Operation::rename, from, " -> " + to.filename().string())) return failed;
    return real().rename(from, to);
  }
  std::error_code rename_at(int folder, const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto failed = enter(Operation::rename, from, " -> " + to.filename().string())) return failed;
    return real().rename_at(folder, from, to);
  }
  std::error_code name_unnamed_at(int file, int folder, const std::filesystem::path& name) override {
    if (auto failed = enter(Operation::name_unnamed, name)) return failed;
    return real().name_unnamed_at(file, folder, name);
  }
  std::error_code remove_file_at(int folder, const std::filesystem::path& name) override {
    if (auto failed = enter(Operation::remove_file, name)) return failed;
    return real().remove_file_at(folder, name);
  }
  std::error_code write_file(const std::filesystem::path& path, std::span<const std::byte> content,
                             files::FileKind kind) override {
    bool leaves_part = false;
    if (auto failed = enter(Operation::write_file, path, {}, &leaves_part)) {
      if (leaves_part) (void)real().write_file(path, content.first(content.size() / 2), kind);
      return failed;
    }
    return real().write_file(path, content, kind);
  }
  std::error_code sync_folder(const std::filesystem::path& folder) override {
    if (auto failed = enter(Operation::sync_folder, folder)) return failed;
    return real().sync_folder(folder);
  }

 private:
  static files::Disk& real() { return files::system_disk(); }

  static const char* name_of(Operation operation) {
    switch (operation) {
      case Operation::remove_file:
        return "remove_file";
      case Operation::remove_empty_folder:
        return "remove_empty_folder";
      case Operation::remove_tree:
        return "remove_tree";
      case Operation::rename:
        return "rename";
      case Operation::name_unnamed:
        return "name_unnamed";
      case Operation::write_file:
        return "write_file";
      case Operation::sync_folder:
        return "sync_folder";
    }
    return "?";
  }

  // Records the call and answers its scripted failure, if any.
  std::error_code enter(Operation operation, const std::filesystem::path& path, const std::string& detail = {},
                        bool* leaves_part = nullptr) {
    if (before_each) before_each(operation, path);
    std::lock_guard lock(mutex_);
    const std::string name = path.filename().string();
    calls_.push_back(std::string(name_of(operation)) + " " + name + detail);
    operations_.push_back(operation);
    for (Failure& failure : failures_) {
      if (failure.operation != operation || failure.times == 0 || !name.ends_with(failure.name_ending)) continue;
      if (failure.times > 0) --failure.times;
      if (leaves_part != nullptr) *leaves_part = failure.leaves_part;
      return {failure.error, std::system_category()};
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Failure> failures_;
  std::vector<std::string> calls_;
  std::vector<Operation> operations_;
};

}  // namespace orlek::test
