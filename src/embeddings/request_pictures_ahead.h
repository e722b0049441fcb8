// Request pictures made from the scan's decode of a new image.
//
// install_request_pictures_ahead installs into the image catalogue's
// new-image decode (images/new_image_decode.h): the scan then decodes a new
// image at a scale that also serves its request picture at the service's
// short side, makes that picture (Lanczos3 + PNG) at once and keeps it in a
// bounded store, from which the image vector fill takes it instead of
// decoding the file a second time. What is sent is byte for byte what the
// fill would make from its own decode; anything kept that no longer fits
// (evicted, file changed, other short side, app restarted) is made afresh.
//
// Thread-safety: call once at start-up, before folders are scanned.
#pragma once

namespace quillory {

void install_request_pictures_ahead();

}  // namespace quillory
