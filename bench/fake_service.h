// The fake AI service (tests/fakes/fake_ai_service.py) on 127.0.0.1 for a
// benchmark process: started once, SERVER_URL pointed at it. Targets that use
// it define QUILLORY_SOURCE_DIR.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/process.h"

namespace quillory::bench {

inline process::Child start_fake_service() {
  process::Command command;
  command.program = "/usr/bin/python3";
  command.args = {std::string(QUILLORY_SOURCE_DIR) + "/tests/fakes/fake_ai_service.py"};
  command.stdout_mode = process::Stdio::pipe;
  auto child = process::Child::spawn(command);
  std::string line;
  char c = 0;
  while (child && ::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  if (!child || line.rfind("PORT ", 0) != 0) {
    std::fprintf(stderr, "benchmark set-up failed: start the fake AI service\n");
    std::abort();
  }
  ::setenv("SERVER_URL", ("http://127.0.0.1:" + line.substr(5) + "/api").c_str(), 1);
  return std::move(*child);
}

}  // namespace quillory::bench
