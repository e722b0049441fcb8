// Commands of the collections, favourites and export pages.
#include "collections/collections.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_collections(CommandTable& table) {
  table.add(command_spec::create_collection, create_collection);
  table.add(command_spec::list_collections, list_collections);
  table.add(command_spec::delete_collection, delete_collection);
  table.add(command_spec::add_image_to_collection, add_image_to_collection);
  table.add(command_spec::add_video_to_collection, add_video_to_collection);
  table.add(command_spec::delete_image_from_collection, delete_image_from_collection);
  table.add(command_spec::delete_video_from_collection, delete_video_from_collection);

  table.add(command_spec::add_image_to_favorites, add_image_to_favorites);
  table.add(command_spec::add_video_to_favorites, add_video_to_favorites);
  table.add(command_spec::delete_image_from_favorites, delete_image_from_favorites);
  table.add(command_spec::delete_video_from_favorites, delete_video_from_favorites);
  table.add(command_spec::get_favorite_images, get_favorite_images);
  table.add(command_spec::get_favorite_videos, get_favorite_videos);

  table.add(command_spec::materialize_collection, materialize_collection);
  table.add(command_spec::materialize_group, materialize_group);
}

}  // namespace quillory
