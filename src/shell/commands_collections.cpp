// Commands of the collections, favourites and export pages.
#include "collections/collections.h"
#include "shell/command_rows.h"

namespace quillory {

// Fills the command table with the handlers for collections, their image and video members,
// favourites and the materialize pair. Each add call ties a row from command_rows to the free
// function of the same name, which is passed as it stands, so the parameters and result of that
// function are what the table works with.
void register_commands_collections(CommandTable& table) {
  table.add(command_rows::create_collection, create_collection);
  table.add(command_rows::list_collections, list_collections);
  table.add(command_rows::delete_collection, delete_collection);
  table.add(command_rows::add_image_to_collection, add_image_to_collection);
  table.add(command_rows::add_video_to_collection, add_video_to_collection);
  table.add(command_rows::delete_image_from_collection, delete_image_from_collection);
  table.add(command_rows::delete_video_from_collection, delete_video_from_collection);

  // Favourites have rows of their own, so these calls do not pass through the collection rows
  // above.
  table.add(command_rows::add_image_to_favorites, add_image_to_favorites);
  table.add(command_rows::add_video_to_favorites, add_video_to_favorites);
  table.add(command_rows::delete_image_from_favorites, delete_image_from_favorites);
  table.add(command_rows::delete_video_from_favorites, delete_video_from_favorites);
  table.add(command_rows::get_favorite_images, get_favorite_images);
  table.add(command_rows::get_favorite_videos, get_favorite_videos);

  table.add(command_rows::materialize_collection, materialize_collection);
  table.add(command_rows::materialize_group, materialize_group);
}

}  // namespace quillory
