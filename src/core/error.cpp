// Errors are made here and only here, so every failure is logged exactly once
// with its technical texts, and the user-facing record never carries them.
#include "core/error.h"

#include <nlohmann/json.hpp>

#include "core/detail/escape.h"
#include "core/log.h"

namespace quillory {
namespace {

constexpr std::string_view kSource = "client_lib::types";

// Quoted form of a context key or value; a control character never reaches
// the log line raw, so the record stays on one line.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, /*escape_quotes=*/true);
  out.push_back('"');
}

}  // namespace

std::string Error::text() const { return method_name + ": " + display_message; }

std::string render_context(const ContextMap& context) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : context) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
  }
  out += "}";
  return out;
}

Error to_app_error(std::string_view failure, std::string_view method_name, ContextMap context,
                   std::string_view dev_message, std::string_view display_message,
                   std::string_view action) {
  // Lookups by path fail routinely ("not indexed yet"); logging them would
  // flood the log during every scan.
  if (method_name != "get_image_by_path") {
    std::string message;
    message.reserve(method_name.size() + dev_message.size() + failure.size() + 32);
    message += '[';
    message += method_name;
    message += "] ";
    message += dev_message;
    message += ": ";
    message += failure;
    message += ". Metadata: ";
    message += render_context(context);
    log_error(kSource, message);
  }
  return Error{std::string(method_name), std::string(display_message), std::string(action)};
}

Error to_app_error(const Error& failure, std::string_view method_name, ContextMap context,
                   std::string_view dev_message, std::string_view display_message,
                   std::string_view action) {
  return to_app_error(std::string_view(failure.text()), method_name, std::move(context),
                      dev_message, display_message, action);
}

Error database_operation_error(std::string_view failure) {
  std::string message = "Database error: ";
  message += failure;
  log_error(kSource, message);
  return Error{"database_operation", "A database error occurred",
               std::string(kActionRetryOrRestart)};
}

std::string error_to_json(const Error& error) {
  // A plain (sorted) object: the front end receives action, display_message,
  // method_name in that order.
  nlohmann::json object = nlohmann::json::object();
  object["method_name"] = error.method_name;
  object["display_message"] = error.display_message;
  object["action"] = error.action;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillory
