// Test helper: runs loopback_server.py on 127.0.0.1 for the life of the
// object (see the script for its routes). The server stops when its stdin
// closes, that is when this object is destroyed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/process.h"

namespace quillory::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::filesystem::path& served_dir) {
    // Debian's interpreter starts faster than a version manager's shim.
    auto python = std::filesystem::path("/usr/bin/python3");
    if (!std::filesystem::exists(python)) python = process::find_in_path("python3").value_or("");
    if (python.empty()) {
      ADD_FAILURE() << "python3 not found";
      return;
    }
    process::Command command;
    command.program = python;
    command.args = {std::string(QUILLORY_SOURCE_DIR) + "/tests/platform/http/loopback_server.py",
                    served_dir.string()};
    command.stdin_mode = process::Stdio::pipe;
    command.stdout_mode = process::Stdio::pipe;
    command.stderr_mode = process::Stdio::inherit;
    auto child = process::Child::spawn(command);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    std::string line;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    port_ = line;
    EXPECT_FALSE(port_.empty()) << "the test server did not start";
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + port_ + std::string(path);
  }

 private:
  std::optional<process::Child> child_;  // closing its stdin ends the server
  std::string port_;
};

}  // namespace quillory::testing
