// Commands of the video catalogue.
#include "embeddings/search_embedding.h"
#include "shell/command_specs.h"
#include "videos/commands.h"

namespace quillory {

void register_commands_videos(CommandTable& table) {
  table.add(command_spec::list_videos, [](const ListVideosArgs& args) {
    return list_videos(args, search_vectors_from(search_vector_cache()));
  });
  table.add(command_spec::delete_video, delete_video);
}

}  // namespace quillory
