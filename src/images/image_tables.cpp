// The tables of the image catalogue, as the shared listing, lookup and
// removal code reads them.
#include "images/detail/image_tables.h"

namespace quillory {
namespace {

// The rows that name an image, removed before the image's own row, in this order.
constexpr MediaCleanup kCleanups[] = {
    {"DELETE FROM image_embeddings WHERE id = ?", "Failed to prepare embeddings deletion statement",
     "Failed to delete embeddings for image id: ", "Could not remove image analysis data"},
    {"DELETE FROM group_images WHERE image_id = ?",
     "Failed to prepare group associations deletion statement",
     "Failed to delete group associations for image id: ", "Could not remove image from groups"},
    {"DELETE FROM collection_images WHERE image_id = ?",
     "Failed to prepare collections associations deletion statement",
     "Failed to delete collections associations for image id: ",
     "Could not remove image from collections"},
    {"DELETE FROM duplicate_items WHERE image_id = ?",
     "Failed to prepare duplicates deletion statement",
     "Failed to delete duplicate records for image id: ",
     "Could not remove image duplicate information"},
    {"DELETE FROM favorite_images WHERE image_id = ?",
     "Failed to prepare favorites associations deletion statement",
     "Failed to delete favorites associations for image id: ",
     "Could not remove image from favorites"},
    {"DELETE FROM reimagines WHERE image_id = ?",
     "Failed to prepare reimagines associations deletion statement",
     "Failed to delete reimagines associations for image id: ",
     "Could not remove image from reimagines"},
    {"DELETE FROM face_images WHERE image_id = ?",
     "Failed to prepare face images associations deletion statement",
     "Failed to delete face images associations for image id: ",
     "Could not remove image from face images"},
    {"", "Failed to prepare face embeddings associations deletion statement",
     "Failed to delete face embeddings associations for image id: ",
     "Could not remove image from face embeddings", true},
};

// The vector table is keyed by the image id: whether a row has a vector is
// one probe, never a read of every id in the table. The probe reads vec0's
// own id table (one row per stored vector, removed with it): a probe of the
// virtual table itself copies the whole vector out of its chunk first,
// which made a 50-row page cost about 1 ms more.
constexpr MediaTables kImages{
    .noun = "image",
    .plural = "images",
    .table = "images",
    .record_columns =
        "images.id, images.path, images.hash, images.folder_id, images.is_optimized, "
        "images.image_created_at, images.image_modified_at, images.face_processed",
    .modified_column = "images.image_modified_at",
    .indexed_expression =
        "EXISTS (SELECT 1 FROM image_embeddings_rowids AS e WHERE e.rowid = images.id)",
    .vector_table = "image_embeddings",
    .vector_owner = "id",
    .face_table = "face_images",
    .face_owner = "image_id",
    .face_boxes = kImageFaceBoxes,
    .delete_method = "process_deleted_file",
    .log_target = "client_lib::images",
    .cleanups = kCleanups,
    // Counters never go below zero; the folder's next recount makes them exact.
    .count_sql =
        "UPDATE folders SET images_count = MAX(images_count - 1, 0), "
        "indexed_count = MAX(indexed_count - 1, 0) WHERE id = ?",
    .indexed_weight_sql = "",
    .relocate_sql =
        "UPDATE images SET path = ?1, image_created_at = ?2, image_modified_at = ?3, "
        "updated_at = CURRENT_TIMESTAMP, file_device = ?7, file_inode = ?8, link_target = ?9, "
        "folder_id = ?10, vanished_at = NULL "
        "WHERE id = ?4 AND path = ?5 AND folder_id = ?6",
    .thumbnail_prefix = "",
};

}  // namespace

const MediaTables& image_tables() { return kImages; }

}  // namespace quillory
