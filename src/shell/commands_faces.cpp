// Commands of the people panel and galleries.
#include "faces/commands.h"
#include "shell/command_rows.h"

namespace quillory {

// Connects the face rows of the command table to their functions. Most are passed directly; adding
// an image to a face and removing one go through small lambdas that put the arguments in the order
// the functions expect.
void register_commands_faces(CommandTable& table) {
  table.add(command_rows::create_face, create_face);
  table.add(command_rows::list_faces, list_faces);
  table.add(command_rows::list_face_images, list_face_images);
  table.add(command_rows::get_face_by_id, get_face_by_id);
  table.add(command_rows::get_image_faces, get_image_faces);
  // The wire arguments arrive in key order: embeddingId, faceId, imageId.
  table.add(command_rows::add_image_to_face,
            [](std::int64_t embedding_id, std::int64_t face_id, std::int64_t image_id) {
              // All three ids are std::int64_t, so a swapped pair would still compile: wire values
              // 7, 3, 5 must become face 3, image 5, embedding 7.
              return add_image_to_face(face_id, image_id, embedding_id);
            });
  table.add(command_rows::delete_image_from_face,
            [](std::int64_t embedding_id, std::int64_t face_id, std::int64_t image_id) {
              return delete_image_from_face(face_id, image_id, embedding_id);
            });
  table.add(command_rows::delete_face_image_embedding, delete_face_image_embedding);
}

}  // namespace quillory
