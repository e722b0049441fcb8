// get_reimagines and delete_reimagine: the variants of a folder by source
// image, and forgetting one variant (its file stays).
#include <unordered_map>

#include "core/db.h"
#include "reimagine/detail/texts.h"
#include "reimagine/reimagine.h"

namespace quillory {

using namespace reimagine_detail;

namespace {

// Variants in creation order; each source image's group appears where its
// first variant does. A source waiting for its file is out of sight with its
// variants, which stay recorded and show again when it is claimed back.
constexpr std::string_view kSelectVariants =
    "SELECT reimagines.id, reimagines.image_id, reimagines.prompt, "
    "reimagines.generated_image_path, images.id, images.path "
    "FROM reimagines LEFT JOIN images ON reimagines.image_id = images.id "
    "WHERE images.folder_id = ? AND images.vanished_at IS NULL ORDER BY reimagines.id";

DbResult<Reimagine> read_variant(const Statement& row) {
  auto prompt = row.column_text(2);
  auto path = row.column_text(3);
  if (!prompt || !path) {
    return std::unexpected(DbFailure{0, "a variant's prompt or file path is not text"});
  }
  return Reimagine{.id = row.column_int64(0),
                   .image_id = row.column_int64(1),
                   .prompt = std::move(*prompt),
                   .image_path = std::move(*path)};
}

// The source image as the join gives it: id and path, every other field empty.
DbResult<Image> read_source(const Statement& row) {
  auto path = row.column_text(5);
  if (!path) return std::unexpected(DbFailure{0, "a source image's path is not text"});
  Image image;
  image.id = row.column_int64(4);
  image.path = std::move(*path);
  return image;
}

Result<std::vector<ReimagineGroup>> group_variants(Statement& select, std::int32_t folder_id) {
  std::vector<ReimagineGroup> groups;
  std::unordered_map<std::int64_t, std::size_t> group_of_image;
  const auto database_failure = [](const DbFailure& failure) {
    return std::unexpected(database_operation_error(failure.text()));
  };
  auto row = run_once(select, {folder_id});
  for (; row && *row; row = select.step()) {
    auto variant = read_variant(select);
    if (!variant) return database_failure(variant.error());
    const std::int64_t image_id = select.column_int64(4);
    if (auto found = group_of_image.find(image_id); found != group_of_image.end()) {
      groups[found->second].reimagines.push_back(std::move(*variant));
      continue;
    }
    auto source = read_source(select);
    if (!source) return database_failure(source.error());
    group_of_image.emplace(image_id, groups.size());
    groups.push_back(ReimagineGroup{std::move(*source), {std::move(*variant)}});
  }
  if (!row) return database_failure(row.error());
  return groups;
}

}  // namespace

Result<std::vector<ReimagineGroup>> get_reimagines(std::int32_t folder_id) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<ReimagineGroup>> {
    auto select = Statement::prepare(connection, kSelectVariants);
    if (!select) {
      return std::unexpected(
          to_app_error(select.error(), "get_reimagines", {}, kPrepareSelectFailed));
    }
    return group_variants(*select, folder_id);
  });
}

Status delete_reimagine(std::int32_t reimagine_id) {
  return with_connection([&](const Connection& connection) -> Status {
    auto remove = Statement::prepare(connection, "DELETE FROM reimagines WHERE id = ?");
    if (!remove) {
      return std::unexpected(
          to_app_error(remove.error(), "delete_reimagine", {}, kPrepareDeleteFailed));
    }
    if (auto done = run_once(*remove, {reimagine_id}); !done) {
      return std::unexpected(to_app_error(done.error(), "delete_reimagine", {}, kDeleteFailed));
    }
    return {};
  });
}

}  // namespace quillory
