// Commands of the collections, favourites and export pages.
#include "collections/collections.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_collections(CommandTable& table) {
  table.add(command_spec::create_collection, [](std::int64_t folder_id, const std::string& name) {
    return create_collection(folder_id, name);
  });
  table.add(command_spec::list_collections,
            [](std::int64_t folder_id, bool load_images, std::int64_t limit, std::int64_t offset) {
              return list_collections(folder_id, load_images, limit, offset);
            });
  table.add(command_spec::delete_collection,
            [](std::int64_t collection_id) { return delete_collection(collection_id); });
  table.add(command_spec::add_image_to_collection,
            [](std::int64_t collection_id, std::int64_t image_id) {
              return add_image_to_collection(collection_id, image_id);
            });
  table.add(command_spec::add_video_to_collection,
            [](std::int64_t collection_id, std::int64_t video_id) {
              return add_video_to_collection(collection_id, video_id);
            });
  table.add(command_spec::delete_image_from_collection,
            [](std::int64_t collection_id, std::int64_t image_id) {
              return delete_image_from_collection(collection_id, image_id);
            });
  table.add(command_spec::delete_video_from_collection,
            [](std::int64_t collection_id, std::int64_t video_id) {
              return delete_video_from_collection(collection_id, video_id);
            });

  table.add(command_spec::add_image_to_favorites,
            [](std::int64_t image_id) { return add_image_to_favorites(image_id); });
  table.add(command_spec::add_video_to_favorites,
            [](std::int64_t video_id) { return add_video_to_favorites(video_id); });
  table.add(command_spec::delete_image_from_favorites,
            [](std::int64_t image_id) { return delete_image_from_favorites(image_id); });
  table.add(command_spec::delete_video_from_favorites,
            [](std::int64_t video_id) { return delete_video_from_favorites(video_id); });
  table.add(command_spec::get_favorite_images,
            [](std::int64_t folder_id, std::int64_t offset, std::int64_t limit) {
              return get_favorite_images(folder_id, offset, limit);
            });
  table.add(command_spec::get_favorite_videos,
            [](std::int64_t folder_id, std::int64_t offset, std::int64_t limit) {
              return get_favorite_videos(folder_id, offset, limit);
            });

  table.add(command_spec::materialize_collection,
            [](std::int64_t collection_id, std::optional<std::int64_t> watermark_id) {
              return materialize_collection(collection_id, watermark_id);
            });
  table.add(command_spec::materialize_group,
            [](std::int64_t group_id, std::optional<std::int64_t> watermark_id) {
              return materialize_group(group_id, watermark_id);
            });
}

}  // namespace quillory
