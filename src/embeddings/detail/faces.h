// Faces found by the AI service in images and video frames, and their storage
// as unassigned face rows (face_id -1).
//
// The requests use the service transport of service_client.h: one
// /embed_faces request per batch of images (pictures sent with a short side
// of 640) or per video (all sampled frames, sized from the first frame with a
// short side of 512). A reply must hold exactly one element per picture sent,
// every box at least four numbers and a 1152-float finite vector per box;
// anything else fails the call without another attempt, and nothing of it is
// returned, so faces never land on the wrong image.
//
// The stores write every face row and the face_processed marks of a batch in
// one transaction: an item is marked only when its faces are stored, and an
// item the call did not reach stays unmarked and is sent again later. So
// does an item whose row went or holds other content by now
// (detail/current_content.h): its faces are of a picture it no longer shows.
//
// Thread-safety: any thread; the calls block for the whole exchange.
#pragma once

#include <utility>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

// The images sent (argument order, those whose picture could be made) and
// for each of them its faces (possibly none).
Result<std::pair<std::vector<Image>, std::vector<std::vector<FaceInfo>>>> get_face_image_embeddings(
    const std::vector<Image>& images);

// Every face of every sampled frame, image_id being the video's id.
Result<std::vector<FaceInfo>> get_face_video_embeddings(const Video& video);

// Pairs images and lists by position up to the shorter list; each paired
// image gets its faces and face_processed = 1, also with no face.
Status add_face_image_embeddings_to_db(const std::vector<Image>& images,
                                       const std::vector<std::vector<FaceInfo>>& faces);

// The video's faces (frame_idx -1) and its face_processed = 1.
Status add_face_video_embeddings_to_db(const Video& video, const std::vector<FaceInfo>& faces);

}  // namespace quillory
