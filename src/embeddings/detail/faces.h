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
// In the same write, the people labels held for an item whose picture
// changed (media/held_labels.h) go back onto its new boxes that show their
// face (held_face_distance), and the rest go.
//
// Thread-safety: any thread; the calls block for the whole exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"
#include "media/held_labels.h"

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

// A box just stored: its id, place and vector.
struct StoredFaceBox {
  std::int64_t id = 0;
  FacePlace place;
  std::span<const float> vector;
};

// The cosine distance between a held label's old box and `found` when
// `found` shows the same face (same frame, overlapping by at least 0.8 of
// their union, distance below kFaceMatchThreshold); nullopt otherwise.
std::optional<float> held_face_distance(const HeldLabel& held, const StoredFaceBox& found);

// Inside the write that stored `boxes`, all of `owner`'s new boxes: puts the
// labels held for it back onto the boxes that show their face (each old box
// onto the nearest such box no other old box took, old boxes in id order)
// and drops every label held for it.
DbResult<void> settle_held_labels(const Connection& connection, const FaceBoxTables& tables,
                                  std::int64_t owner, std::span<const StoredFaceBox> boxes);

}  // namespace quillory
