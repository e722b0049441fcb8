#include "core/detail/schema.h"

#include <array>

namespace quillory {
namespace {

// What a held people label keeps, for images and videos alike (050): the
// label as it was, and the place and vector of the box it was on.
#define HELD_LABEL_COLUMNS                                               \
  "  face_id INTEGER NOT NULL REFERENCES faces(id) ON DELETE CASCADE,\n" \
  "  box_id INTEGER NOT NULL,\n"                                         \
  "  frame_idx INTEGER NOT NULL,\n"                                      \
  "  x_start REAL NOT NULL,\n"                                           \
  "  y_start REAL NOT NULL,\n"                                           \
  "  x_end REAL NOT NULL,\n"                                             \
  "  y_end REAL NOT NULL,\n"                                             \
  "  vector BLOB NOT NULL,\n"                                            \
  "  added_manually BOOLEAN NOT NULL,\n"                                 \
  "  is_removed BOOLEAN NOT NULL,\n"                                     \
  "  created_at TIMESTAMP\n"

constexpr std::array kMigrations = {
    Migration{"001_folders",
              "CREATE TABLE IF NOT EXISTS folders (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  path VARCHAR NOT NULL,\n"
              "  indexing_status VARCHAR NOT NULL DEFAULT 'indexing started',\n"
              "  indexed_count INTEGER NOT NULL DEFAULT 0,\n"
              "  last_checked_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
              "  check_interval INTEGER NOT NULL DEFAULT 3600,\n"
              "  to_optimize BOOLEAN NOT NULL DEFAULT 0,\n"
              "  max_side_size INTEGER NOT NULL DEFAULT 1920,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"002_images",
              "CREATE TABLE IF NOT EXISTS images (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  path VARCHAR NOT NULL,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  hash VARCHAR NOT NULL,\n"
              "  is_optimized BOOLEAN NOT NULL DEFAULT 0,\n"
              "  image_created_at TIMESTAMP,\n"
              "  image_modified_at TIMESTAMP,\n"
              "  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"003_image_embeddings",
              "CREATE VIRTUAL TABLE IF NOT EXISTS image_embeddings USING vec0(\n"
              "  id INTEGER PRIMARY KEY,\n"
              "  vector float[1152] distance_metric=l2\n"
              ")"},
    Migration{"004_folder_index", "CREATE INDEX folder_idx ON images (folder_id)"},
    Migration{"005_duplicate_items",
              "CREATE TABLE IF NOT EXISTS duplicate_items (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  cluster_id INTEGER,\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"006_duplicate_items_index",
              "CREATE INDEX duplicate_items_idx ON duplicate_items (folder_id)"},
    Migration{"007_groups",
              "CREATE TABLE IF NOT EXISTS groups (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  name VARCHAR NOT NULL,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"008_group_images",
              "CREATE TABLE IF NOT EXISTS group_images (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  group_id INTEGER REFERENCES groups(id),\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  added_manually BOOLEAN NOT NULL DEFAULT 0,\n"
              "  is_removed BOOLEAN NOT NULL DEFAULT 0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"009_favorite_images",
              "CREATE TABLE IF NOT EXISTS favorite_images (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"010_collections",
              "CREATE TABLE IF NOT EXISTS collections (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  name VARCHAR NOT NULL,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"011_collection_images",
              "CREATE TABLE IF NOT EXISTS collection_images (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  collection_id INTEGER REFERENCES collections(id),\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  added_manually BOOLEAN NOT NULL DEFAULT 0,\n"
              "  is_removed BOOLEAN NOT NULL DEFAULT 0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"012_images_count",
              "ALTER TABLE folders ADD COLUMN images_count INTEGER NOT NULL DEFAULT 0"},
    Migration{"013_reimagines",
              "CREATE TABLE IF NOT EXISTS reimagines (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  prompt TEXT,\n"
              "  generated_image_path TEXT,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"014_videos",
              "CREATE TABLE IF NOT EXISTS videos (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  path VARCHAR NOT NULL,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  hash VARCHAR NOT NULL,\n"
              "  is_indexed BOOLEAN NOT NULL DEFAULT 0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
              "  video_created_at TIMESTAMP,\n"
              "  video_modified_at TIMESTAMP\n"
              ")"},
    Migration{"015_video_embeddings",
              "CREATE VIRTUAL TABLE IF NOT EXISTS video_embeddings USING vec0(\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  video_id INTEGER REFERENCES videos(id),\n"
              "  vector float[1152] distance_metric=l2\n"
              ")"},
    Migration{"016_video_index", "CREATE INDEX video_folder_idx ON videos (folder_id)"},
    Migration{"017_videos_count",
              "ALTER TABLE folders ADD COLUMN videos_count INTEGER NOT NULL DEFAULT 0"},
    Migration{"018_collection_videos",
              "CREATE TABLE IF NOT EXISTS collection_videos (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  collection_id INTEGER REFERENCES collections(id),\n"
              "  video_id INTEGER REFERENCES videos(id),\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"019_favorite_videos",
              "CREATE TABLE IF NOT EXISTS favorite_videos (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  video_id INTEGER REFERENCES videos(id),\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"020_videos_updated_at",
              "ALTER TABLE videos ADD COLUMN updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"},
    Migration{"021_videos_duration",
              "ALTER TABLE videos ADD COLUMN duration INTEGER NOT NULL DEFAULT 0"},
    Migration{"022_folder_detect_faces",
              "ALTER TABLE folders ADD COLUMN detect_faces BOOLEAN NOT NULL DEFAULT 0"},
    Migration{"023_faces",
              "CREATE TABLE IF NOT EXISTS faces (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  name VARCHAR NOT NULL,\n"
              "  folder_id INTEGER REFERENCES folders(id),\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"024_face_image_embeddings",
              "CREATE VIRTUAL TABLE IF NOT EXISTS face_image_embeddings USING vec0(\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  x_start FLOAT,\n"
              "  y_start FLOAT,\n"
              "  x_end FLOAT,\n"
              "  y_end FLOAT,\n"
              "  face_id INTEGER,\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  vector float[1152] distance_metric=l2\n"
              ")"},
    Migration{"025_image_face_processed",
              "ALTER TABLE images ADD COLUMN face_processed BOOLEAN NOT NULL DEFAULT 0"},
    Migration{"026_video_face_processed",
              "ALTER TABLE videos ADD COLUMN face_processed BOOLEAN NOT NULL DEFAULT 0"},
    Migration{"027_face_video_embeddings",
              "CREATE VIRTUAL TABLE IF NOT EXISTS face_video_embeddings USING vec0(\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  frame_idx INTEGER,\n"
              "  x_start FLOAT,\n"
              "  y_start FLOAT,\n"
              "  x_end FLOAT,\n"
              "  y_end FLOAT,\n"
              "  face_id INTEGER,\n"
              "  video_id INTEGER REFERENCES videos(id),\n"
              "  vector float[1152] distance_metric=l2\n"
              ")"},
    Migration{"028_face_images",
              "CREATE TABLE IF NOT EXISTS face_images (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  face_id INTEGER REFERENCES faces(id),\n"
              "  embedding_id INTEGER,\n"
              "  image_id INTEGER REFERENCES images(id),\n"
              "  added_manually BOOLEAN NOT NULL DEFAULT 0,\n"
              "  is_removed BOOLEAN NOT NULL DEFAULT 0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"029_face_images_index", "CREATE INDEX face_images_idx ON face_images (image_id)"},
    Migration{"030_face_videos",
              "CREATE TABLE IF NOT EXISTS face_videos (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  face_id INTEGER REFERENCES faces(id),\n"
              "  embedding_id INTEGER,\n"
              "  video_id INTEGER REFERENCES videos(id),\n"
              "  added_manually BOOLEAN NOT NULL DEFAULT 0,\n"
              "  is_removed BOOLEAN NOT NULL DEFAULT 0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"031_face_videos_index", "CREATE INDEX face_videos_idx ON face_videos (video_id)"},
    Migration{"032_folder_non_repeating_groups",
              "ALTER TABLE folders ADD COLUMN non_repeating_groups INTEGER DEFAULT 0"},
    Migration{"033_folder_use_local_embeddings",
              "ALTER TABLE folders ADD COLUMN use_local_embeddings INTEGER DEFAULT 0"},
    Migration{"034_app_settings",
              "CREATE TABLE IF NOT EXISTS app_settings (\n"
              "  key VARCHAR PRIMARY KEY,\n"
              "  value VARCHAR NOT NULL\n"
              ")"},
    Migration{"035_folder_use_local_embeddings",
              "ALTER TABLE folders DROP COLUMN use_local_embeddings"},
    Migration{"036_group_keywords",
              "CREATE TABLE IF NOT EXISTS group_keywords (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  group_id INTEGER REFERENCES groups(id),\n"
              "  keyword VARCHAR NOT NULL,\n"
              "  vector BLOB NOT NULL,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    Migration{"037_group_timestamps", "ALTER TABLE groups ADD COLUMN start_timestamp INTEGER"},
    Migration{"038_group_timestamps_end", "ALTER TABLE groups ADD COLUMN end_timestamp INTEGER"},
    Migration{"039_watermarks",
              "CREATE TABLE IF NOT EXISTS watermarks (\n"
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "  name VARCHAR NOT NULL,\n"
              "  watermark_type VARCHAR NOT NULL,\n"
              "  text_content VARCHAR,\n"
              "  text_color VARCHAR DEFAULT '#FFFFFF',\n"
              "  image_data BLOB,\n"
              "  image_format VARCHAR,\n"
              "  mode VARCHAR NOT NULL DEFAULT 'position',\n"
              "  position VARCHAR DEFAULT 'bottom_right',\n"
              "  tile_spacing_x REAL DEFAULT 25.0,\n"
              "  tile_spacing_y REAL DEFAULT 25.0,\n"
              "  size_percent REAL NOT NULL DEFAULT 10.0,\n"
              "  opacity REAL NOT NULL DEFAULT 80.0,\n"
              "  rotation REAL NOT NULL DEFAULT 0.0,\n"
              "  margin_percent REAL NOT NULL DEFAULT 5.0,\n"
              "  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
              ")"},
    // Every file event looks its row up by path, and removing a file's row
    // clears (and, with foreign keys on, checks) the rows that name it: without
    // these each such step scans a whole table, so a bulk arrival or removal
    // costs the square of its size.
    Migration{
        "040_path_indexes",
        "CREATE INDEX IF NOT EXISTS image_path_idx ON images (path);\n"
        "CREATE INDEX IF NOT EXISTS video_path_idx ON videos (path);\n"
        "CREATE INDEX IF NOT EXISTS duplicate_items_image_idx ON duplicate_items (image_id);\n"
        "CREATE INDEX IF NOT EXISTS group_images_image_idx ON group_images (image_id);\n"
        "CREATE INDEX IF NOT EXISTS collection_images_image_idx ON collection_images (image_id);\n"
        "CREATE INDEX IF NOT EXISTS favorite_images_image_idx ON favorite_images (image_id);\n"
        "CREATE INDEX IF NOT EXISTS reimagines_image_idx ON reimagines (image_id);\n"
        "CREATE INDEX IF NOT EXISTS collection_videos_video_idx ON collection_videos (video_id);\n"
        "CREATE INDEX IF NOT EXISTS favorite_videos_video_idx ON favorite_videos (video_id)"},
    // Each listing walks an index in its own order and stops after its page,
    // instead of reading and sorting every row it could show. The trailing id
    // keeps rows with equal dates in the order the sorts gave them (oldest
    // row first); the people, group and collection indexes turn each filter
    // or member list into a range of one index.
    Migration{
        "041_listing_indexes",
        "CREATE INDEX IF NOT EXISTS image_listing_idx ON images "
        "(folder_id, image_modified_at DESC, id);\n"
        "CREATE INDEX IF NOT EXISTS video_listing_idx ON videos "
        "(folder_id, video_modified_at DESC, id);\n"
        "CREATE INDEX IF NOT EXISTS face_images_face_idx ON face_images "
        "(face_id, is_removed, image_id);\n"
        "CREATE INDEX IF NOT EXISTS face_videos_face_idx ON face_videos "
        "(face_id, is_removed, video_id);\n"
        "CREATE INDEX IF NOT EXISTS faces_listing_idx ON faces (folder_id, created_at DESC, id);\n"
        "CREATE INDEX IF NOT EXISTS groups_listing_idx ON groups (folder_id, updated_at);\n"
        "CREATE INDEX IF NOT EXISTS group_images_listing_idx ON group_images "
        "(group_id, is_removed, added_manually DESC, id);\n"
        "CREATE INDEX IF NOT EXISTS collections_listing_idx ON collections "
        "(folder_id, updated_at DESC, id);\n"
        "CREATE INDEX IF NOT EXISTS collection_images_collection_idx ON collection_images "
        "(collection_id);\n"
        "CREATE INDEX IF NOT EXISTS collection_videos_collection_idx ON collection_videos "
        "(collection_id);\n"
        "CREATE INDEX IF NOT EXISTS duplicate_items_cluster_idx ON duplicate_items "
        "(folder_id, cluster_id, image_id)"},
    // Which videos have a frame vector. The vector table keeps each frame's
    // video id packed in per-chunk blobs and cannot find a video's frames by
    // key, so asking it for a page's videos reads every frame's video id.
    // Derived data: written in the same transactions that add or remove frame
    // vectors, and filled here from the vectors an existing database holds.
    Migration{"042_indexed_videos",
              "CREATE TABLE IF NOT EXISTS indexed_videos (video_id INTEGER PRIMARY KEY);\n"
              "INSERT OR IGNORE INTO indexed_videos (video_id) "
              "SELECT video_id FROM video_embeddings WHERE video_id IS NOT NULL"},
    // Member lists (favourites, a person's images) are paged in date order
    // across the whole catalogue: with many members a page walks these in
    // that order and stops once it is complete (see media/member_page.h).
    Migration{"043_date_indexes",
              "CREATE INDEX IF NOT EXISTS image_date_idx ON images (image_modified_at DESC, id);\n"
              "CREATE INDEX IF NOT EXISTS video_date_idx ON videos (video_modified_at DESC, id)"},
    // Rows with one content hash: a delete looks at these alone to find
    // another row of the same file, which without them reads both tables.
    Migration{"044_hash_indexes",
              "CREATE INDEX IF NOT EXISTS image_hash_idx ON images (hash);\n"
              "CREATE INDEX IF NOT EXISTS video_hash_idx ON videos (hash)"},
    // The size and modification time (ns) of the file at a row's path when
    // its hash was taken: a scan tells a file edited while nobody watched by
    // the stat it makes anyway, without reading every file again. NULL in
    // rows written before; those compare by their modification date.
    Migration{"045_file_stamps",
              "ALTER TABLE images ADD COLUMN file_size INTEGER;\n"
              "ALTER TABLE images ADD COLUMN file_modified_ns INTEGER;\n"
              "ALTER TABLE videos ADD COLUMN file_size INTEGER;\n"
              "ALTER TABLE videos ADD COLUMN file_modified_ns INTEGER"},
    // Which file a row's path led to when its hash was taken: its device and
    // inode, and for a path through a symbolic link the path it resolved to
    // (NULL for a path without one). A delete finds by these the rows that
    // still reach the file after its content (and so its hash) changed, and
    // a directory found empty tells a disk that was unmounted from it (the
    // rows' device differs) from a folder emptied by hand. NULL in rows
    // written before: those are found by their hash alone.
    // A path is looked up within its folder: the path indexes carry the
    // folder, or the wider rows make the planner walk the folder's listing
    // index instead (every row of the folder for one path).
    Migration{"046_file_devices",
              "ALTER TABLE images ADD COLUMN file_device INTEGER;\n"
              "ALTER TABLE images ADD COLUMN file_inode INTEGER;\n"
              "ALTER TABLE images ADD COLUMN link_target TEXT;\n"
              "ALTER TABLE videos ADD COLUMN file_device INTEGER;\n"
              "ALTER TABLE videos ADD COLUMN file_inode INTEGER;\n"
              "ALTER TABLE videos ADD COLUMN link_target TEXT;\n"
              "CREATE INDEX IF NOT EXISTS image_inode_idx ON images (file_inode, file_device);\n"
              "CREATE INDEX IF NOT EXISTS video_inode_idx ON videos (file_inode, file_device);\n"
              "DROP INDEX IF EXISTS image_path_idx;\n"
              "CREATE INDEX image_path_idx ON images (path, folder_id);\n"
              "DROP INDEX IF EXISTS video_path_idx;\n"
              "CREATE INDEX video_path_idx ON videos (path, folder_id);\n"
              "CREATE INDEX IF NOT EXISTS image_link_idx ON images (link_target) "
              "WHERE link_target IS NOT NULL;\n"
              "CREATE INDEX IF NOT EXISTS video_link_idx ON videos (link_target) "
              "WHERE link_target IS NOT NULL"},
    // The owner of every face box, indexed by owner: the vector tables find a
    // box by its id alone, so the boxes of one image or video are found here
    // (see media/face_boxes.h), filled from the boxes a database holds.
    Migration{
        "047_face_box_owners",
        "CREATE TABLE IF NOT EXISTS face_image_boxes (\n"
        "  id INTEGER PRIMARY KEY,\n"
        "  image_id INTEGER NOT NULL\n"
        ");\n"
        "CREATE INDEX IF NOT EXISTS face_image_boxes_image_idx ON face_image_boxes (image_id);\n"
        "INSERT OR IGNORE INTO face_image_boxes (id, image_id) "
        "SELECT id, image_id FROM face_image_embeddings WHERE image_id IS NOT NULL;\n"
        "CREATE TABLE IF NOT EXISTS face_video_boxes (\n"
        "  id INTEGER PRIMARY KEY,\n"
        "  video_id INTEGER NOT NULL\n"
        ");\n"
        "CREATE INDEX IF NOT EXISTS face_video_boxes_video_idx ON face_video_boxes (video_id);\n"
        "INSERT OR IGNORE INTO face_video_boxes (id, video_id) "
        "SELECT id, video_id FROM face_video_embeddings WHERE video_id IS NOT NULL"},
    // When a row's file went (milliseconds since 1970; NULL while its file is
    // there). Such a row waits a while for its content to come back under
    // another name or in another folder, out of sight of every page. The
    // indexes hold the waiting rows alone: those of one content, and those
    // whose time is up, for the sweep that removes them.
    Migration{"048_waiting_rows",
              "ALTER TABLE images ADD COLUMN vanished_at INTEGER;\n"
              "ALTER TABLE videos ADD COLUMN vanished_at INTEGER;\n"
              "CREATE INDEX IF NOT EXISTS image_waiting_idx ON images (hash) "
              "WHERE vanished_at IS NOT NULL;\n"
              "CREATE INDEX IF NOT EXISTS video_waiting_idx ON videos (hash) "
              "WHERE vanished_at IS NOT NULL;\n"
              "CREATE INDEX IF NOT EXISTS image_waiting_time_idx ON images (vanished_at) "
              "WHERE vanished_at IS NOT NULL;\n"
              "CREATE INDEX IF NOT EXISTS video_waiting_time_idx ON videos (vanished_at) "
              "WHERE vanished_at IS NOT NULL"},
    // Pages show only rows whose file is there. The listing and date indexes
    // hold those rows alone, so a page walks only what it can show and stops
    // after it, however many rows wait (a folder's newest rows are the likely
    // ones to go); every statement that walks them states the same condition.
    Migration{"049_visible_listing_indexes",
              "DROP INDEX IF EXISTS image_listing_idx;\n"
              "CREATE INDEX image_listing_idx ON images (folder_id, image_modified_at DESC, id) "
              "WHERE vanished_at IS NULL;\n"
              "DROP INDEX IF EXISTS video_listing_idx;\n"
              "CREATE INDEX video_listing_idx ON videos (folder_id, video_modified_at DESC, id) "
              "WHERE vanished_at IS NULL;\n"
              "DROP INDEX IF EXISTS image_date_idx;\n"
              "CREATE INDEX image_date_idx ON images (image_modified_at DESC, id) "
              "WHERE vanished_at IS NULL;\n"
              "DROP INDEX IF EXISTS video_date_idx;\n"
              "CREATE INDEX video_date_idx ON videos (video_modified_at DESC, id) "
              "WHERE vanished_at IS NULL"},
    // The people labels of a picture whose content changed, held with the
    // place and vector of the box they were on until the faces of the new
    // picture are found: a label goes back onto a box found again there and
    // goes with one that is not (see media/held_labels.h). A held label goes
    // with its row or its person, whichever goes first.
    Migration{
        "050_held_face_labels",
        "CREATE TABLE IF NOT EXISTS held_face_images (\n"
        "  id INTEGER PRIMARY KEY,\n"
        "  image_id INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,\n"  //
        HELD_LABEL_COLUMNS ");\n"
        "CREATE INDEX IF NOT EXISTS held_face_images_image_idx ON held_face_images (image_id);\n"
        "CREATE INDEX IF NOT EXISTS held_face_images_face_idx ON held_face_images (face_id);\n"
        "CREATE TABLE IF NOT EXISTS held_face_videos (\n"
        "  id INTEGER PRIMARY KEY,\n"
        "  video_id INTEGER NOT NULL REFERENCES videos(id) ON DELETE CASCADE,\n"  //
        HELD_LABEL_COLUMNS ");\n"
        "CREATE INDEX IF NOT EXISTS held_face_videos_video_idx ON held_face_videos (video_id);\n"
        "CREATE INDEX IF NOT EXISTS held_face_videos_face_idx ON held_face_videos (face_id)"},
};
static_assert(kMigrations.size() == 50);
#undef HELD_LABEL_COLUMNS

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace quillory
