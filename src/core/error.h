// The failure convention of the back end.
//
// Failures are values: every operation that can fail returns
// std::expected<T, Error>, and every command answers with its result or with
// exactly one Error. An Error carries only what the user sees (display
// message, action) and the name of the operation that failed; everything
// technical is logged once, when the Error is made by to_app_error.
//
// Thread-safety: all functions here may be called from any thread.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quillory {

struct Error {
  std::string method_name;
  std::string display_message;
  std::string action;

  // "method_name: display_message", used when an Error is itself the failure
  // handed to to_app_error.
  std::string text() const;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Context of a failing call: snake_case argument names to their texts.
using ContextMap = std::unordered_map<std::string, std::string>;

// The three texts of one way to fail: the technical message goes only to the
// log, the display message and the action reach the user.
struct ErrorTexts {
  std::string_view technical;
  std::string_view display;
  std::string_view action;
};

// Actions that many failures share, spelled once.
inline constexpr std::string_view kActionRetryOrRestart =
    "Please try again or restart the application";
inline constexpr std::string_view kActionRestartIfPersists =
    "Try restarting the application if this issue persists";
inline constexpr std::string_view kActionDatabaseCorrupt =
    "The database may be corrupted, try repairing or recreating it";

// Logs "[method_name] dev_message: failure. Metadata: {context}" at error
// level (source client_lib::types), except for method name
// "get_image_by_path", and returns the Error of the three user-facing texts.
Error to_app_error(std::string_view failure, std::string_view method_name, ContextMap context,
                   std::string_view dev_message, std::string_view display_message,
                   std::string_view action);
Error to_app_error(const Error& failure, std::string_view method_name, ContextMap context,
                   std::string_view dev_message, std::string_view display_message,
                   std::string_view action);

// Any failure value with a text form (DbFailure, Error, ...).
template <class Failure>
requires requires(const Failure& f) {
  { f.text() } -> std::convertible_to<std::string_view>;
}
Error to_app_error(const Failure& failure, std::string_view method_name, ContextMap context,
                   std::string_view dev_message, std::string_view display_message,
                   std::string_view action) {
  return to_app_error(std::string_view(failure.text()), method_name, std::move(context),
                      dev_message, display_message, action);
}

// The same with the three texts bundled.
template <class Failure>
Error to_app_error(const Failure& failure, std::string_view method_name, ContextMap context,
                   const ErrorTexts& texts) {
  return to_app_error(failure, method_name, std::move(context), texts.technical, texts.display,
                      texts.action);
}

// The context map as the error log line shows it: {"key": "value", ...} with
// quotes, backslashes and control characters escaped.
std::string render_context(const ContextMap& context);

// The fixed conversion of a database failure passed up without texts of its
// own: logs "Database error: <failure>" and returns database_operation.
Error database_operation_error(std::string_view failure);

// Compact JSON of an Error as the front end receives it: members in key order
// action, display_message, method_name.
std::string error_to_json(const Error& error);

}  // namespace quillory
