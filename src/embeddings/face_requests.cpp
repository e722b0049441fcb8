// The face requests: pictures to /embed_faces, boxes and vectors back.
#include "embeddings/detail/faces.h"
#include "embeddings/detail/service_internal.h"
#include "videos/frames.h"

namespace quillory {

using namespace embeddings_detail;

namespace {

constexpr ServiceTexts kImageFaceTexts{
    kImageFacesMethod, "Could not connect to the image analysis service",
    "Received an invalid response from the image analysis service"};
// The wording is the same as for images; only the method name differs, so an error tells which of
// the two requests failed.
constexpr ServiceTexts kVideoFaceTexts{
    "get_face_video_embeddings", "Could not connect to the image analysis service",
    "Received an invalid response from the image analysis service"};

// The faces of one reply element, owned by `owner_id`; the text of what does
// not fit otherwise. Vectors beyond the boxes are ignored.
std::expected<std::vector<FaceInfo>, std::string> faces_of(const FaceEmbeddingInfo& element,
                                                           std::int64_t owner_id) {
  std::vector<FaceInfo> faces;
  // No boxes is a valid answer, a picture without faces, and not an error. Vectors that come
  // without boxes are not looked at.
  if (element.face_bboxes.empty()) return faces;
  // Checked before the loop so that embeddings[j] is in range for every box: 3 boxes with 2
  // vectors is refused here, while 2 boxes with 3 vectors passes.
  if (element.embeddings.size() < element.face_bboxes.size()) {
    return std::unexpected(std::to_string(element.face_bboxes.size()) + " boxes but " +
                           std::to_string(element.embeddings.size()) + " vectors");
  }
  for (std::size_t j = 0; j < element.face_bboxes.size(); ++j) {
    const auto& box = element.face_bboxes[j];
    // Four numbers are needed for the two corners; further numbers in a box are ignored.
    if (box.size() < 4) {
      return std::unexpected("a box of " + std::to_string(box.size()) + " numbers");
    }
    if (!is_usable_vector(element.embeddings[j])) {
      return std::unexpected("a face vector of " + std::to_string(element.embeddings[j].size()) +
                             " values, expected 1152 finite floats");
    }
    faces.push_back(
        FaceInfo{0, -1, owner_id, box[0], box[1], box[2], box[3], element.embeddings[j]});
  }
  return faces;
}

}  // namespace

Result<std::pair<std::vector<Image>, std::vector<std::vector<FaceInfo>>>> get_face_image_embeddings(
    const std::vector<Image>& images) {
  // Encodes with the face requests' own short side, then hands over to faces_of_encoded_images.
  // List i holds the faces of returned image i, and an image without faces keeps an empty list, so
  // the store can still mark it as processed.
  ContextMap context;
  auto batch = encode_image_batch(images, kFaceRequestShortSide, kImageFaceTexts.method, context);
  if (!batch) return std::unexpected(batch.error());
  return faces_of_encoded_images(std::move(*batch), context);
}

namespace embeddings_detail {

Result<std::pair<std::vector<Image>, std::vector<std::vector<FaceInfo>>>> faces_of_encoded_images(
    EncodedImages batch, ContextMap& context) {
  context["api_endpoint"] = get_server_url() + std::string(kFacesPath);
  const std::string key = get_app_key();
  // Moves only the pictures; batch.sent is still needed for the count check, the owner ids and the
  // result.
  const GetFaceEmbeddingBody body{std::move(batch.pictures)};
  auto reply = send_service_request(kFacesPath, body, key, kImageFaceTexts, context);
  if (!reply) return std::unexpected(reply.error());
  // One element per picture sent, or the faces could land on the wrong image.
  if (reply->result.size() != batch.sent.size()) {
    return std::unexpected(misfit_reply(kImageFaceTexts, context,
                                        std::to_string(reply->result.size()) + " elements for " +
                                            std::to_string(batch.sent.size()) + " images"));
  }
  std::vector<std::vector<FaceInfo>> lists;
  for (std::size_t i = 0; i < reply->result.size(); ++i) {
    // The owner id comes from the image at the same position, which the count check above makes
    // valid. One element that does not fit refuses the whole batch, the lists already built
    // included.
    auto faces = faces_of(reply->result[i], batch.sent[i].id);
    if (!faces) return std::unexpected(misfit_reply(kImageFaceTexts, context, faces.error()));
    lists.push_back(std::move(*faces));
  }
  return std::pair{std::move(batch.sent), std::move(lists)};
}

}  // namespace embeddings_detail

Result<std::vector<FaceInfo>> get_face_video_embeddings(const Video& video) {
  // Sends all encoded frames of the video in one request and joins the faces of every reply
  // element into one list. Which frame a face came from is not kept, and a face seen in three
  // frames gives three entries.
  ContextMap context{{"video_id", std::to_string(video.id)}};
  auto frames = read_video(video.path);
  if (!frames) return std::unexpected(frames.error());
  std::vector<std::string> pictures = encode_video_frames(*frames, kVideoFaceTexts.method, context);
  // Frees the decoded frames before the request, as only the encoded pictures are needed from here
  // on.
  frames->clear();
  if (pictures.empty()) {
    return std::unexpected(no_video_frames_error(video.path, kVideoFaceTexts.method, context));
  }
  context["api_endpoint"] = get_server_url() + std::string(kFacesPath);
  const std::string key = get_app_key();
  const GetFaceEmbeddingBody body{std::move(pictures)};
  auto reply = send_service_request(kFacesPath, body, key, kVideoFaceTexts, context);
  if (!reply) return std::unexpected(reply.error());
  std::vector<FaceInfo> all;
  // Unlike for images, the number of elements is not compared with the number of pictures: every
  // face belongs to the same video, so a position cannot assign one to the wrong owner. A reply
  // without elements gives an empty list and counts as success.
  for (const FaceEmbeddingInfo& element : reply->result) {
    auto faces = faces_of(element, video.id);
    if (!faces) return std::unexpected(misfit_reply(kVideoFaceTexts, context, faces.error()));
    all.insert(all.end(), std::make_move_iterator(faces->begin()),
               std::make_move_iterator(faces->end()));
  }
  return all;
}

}  // namespace quillory
