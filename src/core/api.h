// The remote AI service: its request bodies, its reply records, its base URL
// and the user's service key.
//
// Request bodies are written like the shared records (declaration order,
// compact, absent optionals as null). Replies are read strictly: the whole
// body must be one object of the record (or an array of its field values in
// order); unknown keys are skipped, a repeated known key, a missing field, a
// wrong type, anything after the value or nesting deeper than 128 levels is a
// failure whose text (for the log only) names what did not fit, with line and
// column. Counts and vector lengths are the callers' business.
//
// get_server_url and get_app_key read anew on every call and never fail; the
// key never appears in a log line or an Error.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

// POST /embeddings
struct GetEmbeddingBody {
  std::string request_type;              // "text" or "image"
  std::vector<std::string> image_bytes;  // lowercase hex per image; empty for text
  std::optional<std::string> text;       // absent in an image request
};

// POST /embed_faces
struct GetFaceEmbeddingBody {
  std::vector<std::string> image_bytes;
};

// POST /reimagine
struct GetReimagineBody {
  std::string image_bytes;  // base64
  std::string prompt;
  bool rewrite = false;
  std::optional<std::string> aspect_ratio;
};

struct GetEmbeddingResponse {
  std::vector<std::vector<float>> result;
};

struct FaceEmbeddingInfo {
  std::vector<std::vector<float>> embeddings;
  std::vector<std::vector<float>> face_bboxes;  // first four: x_start, y_start, x_end, y_end
};

struct GetFaceEmbeddingResponse {
  std::vector<FaceEmbeddingInfo> result;
};

struct GetReimagineResponse {
  std::string image;  // base64
  std::string prompt;
};

void to_json(Json& json, const GetEmbeddingBody& value);
void to_json(Json& json, const GetFaceEmbeddingBody& value);
void to_json(Json& json, const GetReimagineBody& value);

// The request body as sent: compact JSON text.
std::string write_body(const GetEmbeddingBody& value);
std::string write_body(const GetFaceEmbeddingBody& value);
std::string write_body(const GetReimagineBody& value);

// Strict readers of whole reply bodies; the failure is its text.
std::expected<GetEmbeddingResponse, std::string> read_get_embedding_response(std::string_view body);
std::expected<GetFaceEmbeddingResponse, std::string> read_get_face_embedding_response(
    std::string_view body);
std::expected<GetReimagineResponse, std::string> read_get_reimagine_response(std::string_view body);

// The environment's SERVER_URL when set and valid UTF-8 (unchanged, even
// empty), else the built-in default of the build.
std::string get_server_url();

// The content of app_key.txt in the data directory, unchanged; the empty text
// when it is missing or unreadable.
std::string get_app_key();

// Command set_app_key: stores the key as the whole content of app_key.txt,
// readable and writable by the owner alone. The file is replaced in one step
// (a new owner-only file renamed over the old one), so a concurrent reader
// sees the old key or the new one, never a partial one. A key holding a line
// break is refused: it could not be sent in a request header.
Status set_app_key(std::string_view app_key);

}  // namespace quillory
