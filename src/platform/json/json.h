// The JSON value of the whole program: objects keep insertion order (records
// are written in declaration order) and floating-point numbers are float32,
// so a stored 0.1 is written 0.1 and 2 as 2.0; NaN and infinities are
// written as null. Header only.
//
// Thread-safety: values are plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillory {

using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

// Compact text; invalid UTF-8 is replaced, never thrown (paths and peer
// texts may hold it, and a reply must never fail on it).
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillory
