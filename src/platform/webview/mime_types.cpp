/*
 * Maps a file name to a MIME type by comparing its lowercased last extension with a fixed table,
 * and falls back to a generic binary type.
 */
#include "platform/webview/mime_types.h"

#include <cctype>
#include <string>
#include <utility>

namespace quillory {

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".txt", "text/plain"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".webp", "image/webp"},       {".gif", "image/gif"},
      {".bmp", "image/bmp"},       {".tif", "image/tiff"},        {".tiff", "image/tiff"},
      {".ico", "image/x-icon"},    {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},        {".wasm", "application/wasm"}, {".mp4", "video/mp4"},
      {".mov", "video/quicktime"}, {".webm", "video/webm"},       {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"}, {".map", "application/json"},
  };
  // The search covers the whole string, so "/a.b/c" yields ".b/c", which matches no entry and gets
  // the fallback.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The dot stays in the copy, as in the table: "clip.v2.MP4" becomes ".mp4" and gives
  // "video/mp4". The returned view points at a string literal, so it outlives this copy.
  std::string ext(file_name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace quillory
