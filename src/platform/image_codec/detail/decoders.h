// Per-format decoders behind decode_image, and the allocation check they
// share. Each decoder fails on bytes that are not its own format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/image_codec/image_codec.h"

namespace quillory::codec::detail {

// Fails when width x height x bytes_per_pixel would exceed the decode budget
// (or is zero), before the decoder allocates it.
CodecResult<void> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_pixel);
// The same for a decoder's own image, counting the bytes per pixel the caller
// reserved for its later copies too.
CodecResult<void> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_pixel, const DecodeOptions& options);

// The failure text of an image too large for the decode budget, the form
// exceeds_decode_budget recognises; `image` names it ("image of 640x480").
std::string over_budget_failure(std::string_view image);

// buffer.resize(size), with large buffers asked to use huge pages.
void size_large_buffer(std::vector<std::uint8_t>& buffer, std::size_t size);

// An empty image of the given layout, its samples allocated.
RasterImage make_raster(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                        std::uint8_t bits_per_sample = 8);

using Bytes = std::span<const std::uint8_t>;

CodecResult<RasterImage> decode_jpeg(Bytes bytes, const DecodeOptions& options);
CodecResult<RasterImage> decode_png(Bytes bytes, const DecodeOptions& options);
CodecResult<RasterImage> decode_webp(Bytes bytes, const DecodeOptions& options);
CodecResult<RasterImage> decode_gif(Bytes bytes, const DecodeOptions& options);
CodecResult<RasterImage> decode_bmp(Bytes bytes, const DecodeOptions& options);
CodecResult<RasterImage> decode_tiff(Bytes bytes, const DecodeOptions& options);

}  // namespace quillory::codec::detail
