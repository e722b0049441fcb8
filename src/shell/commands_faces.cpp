// Commands of the people panel and galleries.
#include "faces/commands.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_faces(CommandTable& table) {
  table.add(command_spec::create_face, [](std::int64_t folder_id, const std::string& name) {
    return create_face(folder_id, name);
  });
  table.add(command_spec::list_faces, [](std::int64_t folder_id) { return list_faces(folder_id); });
  table.add(command_spec::list_face_images,
            [](std::int64_t face_id, std::int64_t limit, std::int64_t offset) {
              return list_face_images(face_id, limit, offset);
            });
  table.add(command_spec::get_face_by_id, [](std::int32_t id) { return get_face_by_id(id); });
  table.add(command_spec::get_image_faces,
            [](std::int64_t image_id) { return get_image_faces(image_id); });
  // The wire arguments arrive in key order: embeddingId, faceId, imageId.
  table.add(command_spec::add_image_to_face,
            [](std::int64_t embedding_id, std::int64_t face_id, std::int64_t image_id) {
              return add_image_to_face(face_id, image_id, embedding_id);
            });
  table.add(command_spec::delete_image_from_face,
            [](std::int64_t embedding_id, std::int64_t face_id, std::int64_t image_id) {
              return delete_image_from_face(face_id, image_id, embedding_id);
            });
  table.add(command_spec::delete_face_image_embedding, [](std::int64_t embedding_id) {
    return delete_face_image_embedding(embedding_id);
  });
}

}  // namespace quillory
