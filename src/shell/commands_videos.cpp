// Commands of the video catalogue.
#include "embeddings/search_embedding.h"
#include "shell/command_rows.h"
#include "videos/commands.h"

namespace quillory {

// Connects the video rows of the command table to listing and deletion; listing also receives
// vectors from the search cache.
void register_commands_videos(CommandTable& table) {
  table.add(command_rows::list_videos, [](const ListVideosArgs& args) {
    return list_videos(args, search_vectors_from(search_vector_cache()));
  });
  table.add(command_rows::delete_video, delete_video);
}

}  // namespace quillory
