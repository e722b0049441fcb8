// From the service's reply to a stored variant: the base64 picture decoded
// and recognised by its content, written as a lossless WebP file named by a
// fresh UUID under <folder>/_reimagines/<image id>/, and recorded in the
// table reimagines.
//
// The file is written under a temporary name in its directory and renamed
// into place only when complete, so a failed write leaves nothing behind and
// no reader ever sees half a picture. The side folders are created below the
// library folder only while that folder exists: a library on a disk that is
// not mounted is not recreated on the mount point. _reimagines and the image
// id's folder must be real directories: a symbolic link at either name fails
// the directory step rather than write a variant wherever it points.
//
// Thread-safety: reentrant; calls for one image may run at once (each picks
// its own UUID).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::reimagine_detail {

inline constexpr std::string_view kSideFolder = "_reimagines";

// Decodes the reply's base64 text (strictly) and then its bytes as an image,
// trying every supported format.
Result<codec::RasterImage> decode_reply_picture(std::string_view base64_text,
                                                const ContextMap& context);

// Creates <folder_path>/_reimagines/<image_id>/ (the library folder itself
// must exist, the folders below it must be real directories), writes the picture there as
// <uuid>.webp and answers the file's full path as UTF-8 text (bytes that are not UTF-8 become
// U+FFFD).
Result<std::string> store_variant_file(const codec::RasterImage& picture,
                                       const std::filesystem::path& folder_path,
                                       std::int64_t image_id, const ContextMap& context);

// Inserts the row of a stored variant on a connection of its own.
Status record_variant(std::int64_t image_id, std::string_view prompt, std::string_view path,
                      const ContextMap& context);

}  // namespace quillory::reimagine_detail
