// Page operations on files, each checked against the file scope before anything happens:
// "exists" {path} and "mkdir" {path, recursive} anywhere; "read_text_file" {path} and
// "write_text_file" {path, contents} inside the application's configuration folder, a read taking
// regular files only (files/regular_file.hpp) and a write replacing the file as a whole in one durable step. Each runs on a task of its own, off the window's thread.
// A text file is reached beneath the configuration folder without following links: a link on the
// way, or a link under the file's own name, is refused by a read with the system's ELOOP text, and a
// write replaces a link at the file's name instead of writing through it.
#pragma once

#include "host/file_scope.hpp"
#include "host/page_plugin.hpp"

namespace orlek::host {

class FsPlugin final : public PagePlugin {
 public:
  explicit FsPlugin(FileScope scope) : scope_(std::move(scope)) {}
  [[nodiscard]] std::string_view name() const override { return "fs"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

  // The operation itself, on the calling thread.
  [[nodiscard]] main::Answer run(std::string_view operation, const core::json::Value& args) const;

 private:
  FileScope scope_;
};

}  // namespace orlek::host
