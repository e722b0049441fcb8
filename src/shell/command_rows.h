// The wire interface of every command: name, mode and arguments in reading
// order. A subsystem binds its functions to these in its
// commands_<module>.cpp (see dispatch.h); declaring them here, once, keeps
// the keys, kinds and modes the page relies on in one place: the mode is
// never changed where a command is bound, and a command whose function takes
// an argument struct binds each key to its member here (arg::Into), so the
// function receives the struct as read.
//
// Commands that take the application handle list no argument for it (the
// clipboard, opener and events are process-wide); `arg::State{}` hands the
// command the shared AppState.
#pragma once

#include "folders/commands.h"
#include "images/commands.h"
#include "reimagine/reimagine.h"
#include "shell/dispatch.h"
#include "videos/listing.h"

namespace quillory {

struct CreateWatermarkInput;

namespace command_rows {

using arg::Bool;
using arg::Field;
using arg::Int;
using arg::Int32;
using arg::IntList;
using arg::Into;
using arg::OptInt;
using arg::OptIntList;
using arg::OptText;
using arg::State;
using arg::Text;
using WatermarkInput = arg::Record<CreateWatermarkInput>;
constexpr auto sync = CommandMode::sync;
constexpr auto async = CommandMode::async;
constexpr auto blocking = CommandMode::blocking;
constexpr auto ordered = CommandMode::ordered;

// Settings, service key, counts.
inline constexpr CommandRow get_app_settings{"get_app_settings", sync};
inline constexpr CommandRow update_app_settings{"update_app_settings", sync, Bool{"useLocalSearch"},
                                                Text{"gallerySize"}};
inline constexpr CommandRow set_app_key{"set_app_key", sync, Text{"appKey"}};
inline constexpr CommandRow get_user_info{"get_user_info", async};

// Log file and updates.
inline constexpr CommandRow open_log_file{"open_log_file", async};
inline constexpr CommandRow check_for_app_updates{"check_for_app_updates", async, State{}};
inline constexpr CommandRow install_app_update{"install_app_update", async};
inline constexpr CommandRow hide_app_update_notification{"hide_app_update_notification", async,
                                                         State{}};

// Folders.
inline constexpr CommandRow list_folders{"list_folders", sync};
inline constexpr CommandRow add_folder{"add_folder", async,
                                       Into{Field{"folderPath", &AddFolderArgs::folder_path},
                                            Field{"toOptimize", &AddFolderArgs::to_optimize},
                                            Field{"detectFaces", &AddFolderArgs::detect_faces},
                                            Field{"maxSideSize", &AddFolderArgs::max_side_size}}};
inline constexpr CommandRow refresh_folder{"refresh_folder", async, Int{"folderId"}};
inline constexpr CommandRow update_folder_settings{
    "update_folder_settings", sync,
    Into{Field{"folderId", &UpdateFolderSettingsArgs::folder_id},
         Field{"toOptimize", &UpdateFolderSettingsArgs::to_optimize},
         Field{"maxSideSize", &UpdateFolderSettingsArgs::max_side_size},
         Field{"folderPath", &UpdateFolderSettingsArgs::folder_path},
         Field{"detectFaces", &UpdateFolderSettingsArgs::detect_faces},
         Field{"nonRepeatingGroups", &UpdateFolderSettingsArgs::non_repeating_groups}}};
// Deletes a whole folder's rows in one transaction, which may take a while on
// a large library: off the main thread, where it would freeze the window.
inline constexpr CommandRow delete_folder{"delete_folder", async, Int{"folderId"}};

// Images.
inline constexpr CommandRow list_images{
    "list_images", async,
    Into{Field{"folderId", &ListImagesArgs::folder_id}, Field{"offset", &ListImagesArgs::offset},
         Field{"limit", &ListImagesArgs::limit}, Field{"searchTerm", &ListImagesArgs::search_term},
         Field{"startTimestamp", &ListImagesArgs::start_timestamp},
         Field{"endTimestamp", &ListImagesArgs::end_timestamp},
         Field{"imageId", &ListImagesArgs::image_id},
         Field{"peopleIds", &ListImagesArgs::people_ids}}};
inline constexpr CommandRow open_image{"open_image", sync, Text{"path"}};
inline constexpr CommandRow open_video{"open_video", sync, Text{"path"}};
// A delete first looks whether any other catalogued row reaches the same file,
// which stats every catalogued path: off the main thread, still in order.
inline constexpr CommandRow delete_image{"delete_image", ordered, Int{"imageId"}};
inline constexpr CommandRow copy_image_to_clipboard{"copy_image_to_clipboard", sync,
                                                    Text{"imagePath"}};

// Videos.
inline constexpr CommandRow list_videos{
    "list_videos", async,
    Into{Field{"folderId", &ListVideosArgs::folder_id}, Field{"offset", &ListVideosArgs::offset},
         Field{"limit", &ListVideosArgs::limit}, Field{"searchTerm", &ListVideosArgs::search_term},
         Field{"startTimestamp", &ListVideosArgs::filters, &VideoFilters::start_timestamp},
         Field{"endTimestamp", &ListVideosArgs::filters, &VideoFilters::end_timestamp},
         Field{"videoId", &ListVideosArgs::video_id},
         Field{"peopleIds", &ListVideosArgs::filters, &VideoFilters::people_ids}}};
inline constexpr CommandRow delete_video{"delete_video", ordered, Int{"videoId"}};

// Embeddings, search and duplicates.
inline constexpr CommandRow get_potential_duplicates{"get_potential_duplicates", async,
                                                     Int{"folderId"}};
inline constexpr CommandRow set_non_duplicates{"set_non_duplicates", sync, IntList{"imageIds"}};
inline constexpr CommandRow get_local_model_status{"get_local_model_status", sync};
inline constexpr CommandRow is_local_model_available{"is_local_model_available", sync};
inline constexpr CommandRow download_local_model{"download_local_model", async};

// People.
inline constexpr CommandRow list_faces{"list_faces", async, Int{"folderId"}};
inline constexpr CommandRow get_face_by_id{"get_face_by_id", sync, Int32{"id"}};
inline constexpr CommandRow create_face{"create_face", async, Int{"folderId"}, Text{"name"}};
inline constexpr CommandRow list_face_images{"list_face_images", async, Int{"faceId"}, Int{"limit"},
                                             Int{"offset"}};
inline constexpr CommandRow get_image_faces{"get_image_faces", async, Int{"imageId"}};
inline constexpr CommandRow add_image_to_face{"add_image_to_face", async, Int{"embeddingId"},
                                              Int{"faceId"}, Int{"imageId"}};
inline constexpr CommandRow delete_image_from_face{
    "delete_image_from_face", async, Int{"embeddingId"}, Int{"faceId"}, Int{"imageId"}};
inline constexpr CommandRow delete_face_image_embedding{"delete_face_image_embedding", async,
                                                        Int{"embeddingId"}};

// Groups.
inline constexpr CommandRow list_groups{"list_groups", async, Int{"folderId"}};
inline constexpr CommandRow create_group{"create_group",           async,
                                         Int{"folderId"},          Text{"name"},
                                         OptInt{"startTimestamp"}, OptInt{"endTimestamp"}};
inline constexpr CommandRow rename_group{"rename_group", sync, Int{"groupId"}, Text{"name"}};
inline constexpr CommandRow delete_group{"delete_group", sync, Int{"groupId"}};
inline constexpr CommandRow update_group_timestamps{"update_group_timestamps", sync, Int{"groupId"},
                                                    OptInt{"startTimestamp"},
                                                    OptInt{"endTimestamp"}};
inline constexpr CommandRow add_group_keyword{"add_group_keyword", async, Int{"groupId"},
                                              Text{"keyword"}};
inline constexpr CommandRow remove_group_keyword{"remove_group_keyword", sync, Int{"keywordId"}};
inline constexpr CommandRow get_group_images{"get_group_images", async,        Int{"groupId"},
                                             Int{"folderId"},    Int{"limit"}, Int{"offset"}};
inline constexpr CommandRow get_ungrouped_image_count{"get_ungrouped_image_count", sync,
                                                      Int{"folderId"}};
inline constexpr CommandRow add_image_to_group{"add_image_to_group", sync, Int{"groupId"},
                                               Int{"imageId"}};
inline constexpr CommandRow delete_image_from_group{"delete_image_from_group", sync, Int{"groupId"},
                                                    Int{"imageId"}};
inline constexpr CommandRow materialize_group{"materialize_group", async, Int{"groupId"},
                                              OptInt{"watermarkId"}};

// Watermarks.
// A design carries its whole picture, as a list of numbers both ways: its
// commands run off the main thread, where a large picture would freeze the
// window for seconds, and one at a time in arrival order, as they would on
// the main thread (a list asked for before a delete answers before it).
inline constexpr CommandRow list_watermarks{"list_watermarks", ordered};
inline constexpr CommandRow get_watermark{"get_watermark", ordered, Int{"watermarkId"}};
inline constexpr CommandRow create_watermark{"create_watermark", ordered, WatermarkInput{"input"}};
inline constexpr CommandRow update_watermark{"update_watermark", ordered, Int{"watermarkId"},
                                             WatermarkInput{"input"}};
inline constexpr CommandRow delete_watermark{"delete_watermark", ordered, Int{"watermarkId"}};
inline constexpr CommandRow get_random_preview_image{"get_random_preview_image", sync};
// Reads and answers a whole file of up to 64 MB: off the main thread.
inline constexpr CommandRow read_image_file{"read_image_file", async, Text{"filePath"}};
inline constexpr CommandRow generate_watermark_preview{"generate_watermark_preview", async,
                                                       Text{"imagePath"}, Int{"watermarkId"}};
inline constexpr CommandRow generate_watermark_preview_from_input{
    "generate_watermark_preview_from_input", async, Text{"imagePath"}, WatermarkInput{"input"}};

// Collections, favourites and export.
inline constexpr CommandRow list_collections{"list_collections", async,        Int{"folderId"},
                                             Bool{"loadImages"}, Int{"limit"}, Int{"offset"}};
inline constexpr CommandRow create_collection{"create_collection", async, Int{"folderId"},
                                              Text{"name"}};
inline constexpr CommandRow delete_collection{"delete_collection", sync, Int{"collectionId"}};
inline constexpr CommandRow add_image_to_collection{"add_image_to_collection", sync,
                                                    Int{"collectionId"}, Int{"imageId"}};
inline constexpr CommandRow add_video_to_collection{"add_video_to_collection", sync,
                                                    Int{"collectionId"}, Int{"videoId"}};
inline constexpr CommandRow delete_image_from_collection{"delete_image_from_collection", sync,
                                                         Int{"collectionId"}, Int{"imageId"}};
inline constexpr CommandRow delete_video_from_collection{"delete_video_from_collection", sync,
                                                         Int{"collectionId"}, Int{"videoId"}};
inline constexpr CommandRow materialize_collection{"materialize_collection", async,
                                                   Int{"collectionId"}, OptInt{"watermarkId"}};
inline constexpr CommandRow get_favorite_images{"get_favorite_images", async, Int{"folderId"},
                                                Int{"offset"}, Int{"limit"}};
inline constexpr CommandRow get_favorite_videos{"get_favorite_videos", async, Int{"folderId"},
                                                Int{"offset"}, Int{"limit"}};
inline constexpr CommandRow add_image_to_favorites{"add_image_to_favorites", sync, Int{"imageId"}};
inline constexpr CommandRow add_video_to_favorites{"add_video_to_favorites", sync, Int{"videoId"}};
inline constexpr CommandRow delete_image_from_favorites{"delete_image_from_favorites", sync,
                                                        Int{"imageId"}};
inline constexpr CommandRow delete_video_from_favorites{"delete_video_from_favorites", sync,
                                                        Int{"videoId"}};

// Re-imagining.
// Waits on the image service for as long as it takes to make a picture: on
// the blocking pool that wait never holds one of the few workers that answer
// the page's quick commands.
inline constexpr CommandRow reimagine{
    "reimagine", blocking,
    Into{Field{"prompt", &ReimagineRequest::prompt},
         Field{"inputImagePath", &ReimagineRequest::input_image_path},
         Field{"imageId", &ReimagineRequest::image_id},
         Field{"rewrite", &ReimagineRequest::rewrite},
         Field{"reimagineAspectRatio", &ReimagineRequest::aspect_ratio}}};
inline constexpr CommandRow get_reimagines{"get_reimagines", async, Int32{"folderId"}};
inline constexpr CommandRow delete_reimagine{"delete_reimagine", async, Int32{"reimagineId"}};

}  // namespace command_rows
}  // namespace quillory
