// Commands of the video catalogue.
#include "embeddings/search_embedding.h"
#include "shell/command_specs.h"
#include "videos/commands.h"

namespace quillory {

void register_commands_videos(CommandTable& table) {
  table.add(command_spec::list_videos,
            [](std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
               std::optional<std::string> search_term, std::optional<std::int64_t> start_timestamp,
               std::optional<std::int64_t> end_timestamp, std::optional<std::int64_t> video_id,
               std::optional<std::vector<std::int64_t>> people_ids) {
              ListVideosArgs args;
              args.folder_id = folder_id;
              args.offset = offset;
              args.limit = limit;
              args.search_term = std::move(search_term);
              args.filters = {start_timestamp, end_timestamp, std::move(people_ids)};
              args.video_id = video_id;
              return list_videos(args, search_vectors_from(search_vector_cache()));
            });
  table.add(command_spec::delete_video, [](std::int64_t video_id) { return delete_video(video_id); });
}

}  // namespace quillory
