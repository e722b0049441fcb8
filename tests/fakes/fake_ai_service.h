// Starts tests/fakes/fake_ai_service.py on a free port of 127.0.0.1 for one
// test and points SERVER_URL at it ("http://127.0.0.1:<port>/api"); the
// process is killed and reaped when the object goes.
//
// Link: quillory_platform_process, quillory_platform_http, nlohmann_json.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "platform/process/process.h"

namespace quillory::testing {

class FakeAiService {
 public:
  FakeAiService() {
    process::Command command;
    command.program = "/usr/bin/python3";
    command.args = {std::string(QUILLORY_SOURCE_DIR) + "/tests/fakes/fake_ai_service.py"};
    command.stdout_mode = process::Stdio::pipe;
    auto child = process::Child::spawn(command);
    if (!child) {
      ADD_FAILURE() << "cannot start the fake AI service: " << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    // The first line is "PORT <n>", written once the socket listens.
    std::string line;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("PORT ", 0) != 0) {
      ADD_FAILURE() << "the fake AI service did not report its port: " << line;
      return;
    }
    base_ = "http://127.0.0.1:" + line.substr(5);
    ::setenv("SERVER_URL", (base_ + "/api").c_str(), 1);
  }
  ~FakeAiService() {
    ::unsetenv("SERVER_URL");
    if (child_) child_->kill();
  }
  FakeAiService(const FakeAiService&) = delete;
  FakeAiService& operator=(const FakeAiService&) = delete;

  // "http://127.0.0.1:<port>": the server root, without the /api prefix.
  const std::string& base() const { return base_; }

  // Queues scripted answers for the next requests to "/embeddings" or
  // "/embed_faces" (see the script for the fields of an entry).
  void script(std::string_view path, const nlohmann::json& responses) {
    control("/_control/script", {{"path", path}, {"responses", responses}});
  }
  void configure(const nlohmann::json& config) { control("/_control/config", config); }
  // Answers every request without a scripted answer as `entry` says (see the
  // script) until fault(nullptr) ends it: a service that is down or failing.
  void fault(const nlohmann::json& entry) { control("/_control/fault", {{"entry", entry}}); }
  void serve_files(const nlohmann::json& files) { control("/_control/files", files); }

  // Every request so far, in arrival order.
  std::vector<nlohmann::json> requests() const {
    auto response = http::get(base_ + "/_control/requests");
    EXPECT_TRUE(response.has_value());
    if (!response) return {};
    return nlohmann::json::parse(response->body).get<std::vector<nlohmann::json>>();
  }

 private:
  void control(std::string_view path, const nlohmann::json& body) {
    auto response = http::post_json(base_ + std::string(path), body.dump());
    EXPECT_TRUE(response.has_value() && response->ok()) << "control request " << path << " failed";
  }

  std::optional<process::Child> child_;
  std::string base_;
};

}  // namespace quillory::testing
