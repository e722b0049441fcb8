// The export job of a collection or a group.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "collections/detail/export_job.h"
#include "collections/detail/export_names.h"
#include "collections/detail/export_target.h"
#include "collections/detail/member_rows.h"
#include "core/db.h"
#include "core/utf8.h"
#include "folders/folder_store.h"
#include "media/staged_file.h"
#include "platform/unique_fd/unique_fd.h"
#include "watermarks/watermarks.h"

namespace quillory::collections_detail {
namespace {

namespace fs = std::filesystem;

// Writes one collection's or group's members into a folder as a single all-or-nothing step. The
// database is read in full into an ExportPlan first; then the side folder is opened, the target
// locked, a staging folder filled member by member, and only then published over the previous
// export. An ExportForm carries the SQL, folder name and error texts of the chosen export, so both
// kinds run through the same functions. A failure at any point returns an Error at once, and a
// staging folder not yet published goes with it.
constexpr std::string_view A = kActionRetryOrRestart;
constexpr std::string_view B = "Please try again";
// A folder name holds at most 255 bytes; no retry can make a longer one fit.
constexpr std::string_view kShorterName = "Please use a shorter name";
// A library folder on a disk that is not mounted: the export must not make
// its path again on the disk beneath.
constexpr std::string_view kReconnect = "Please check that its disk is connected and try again";
// Replacing the export folder would delete a library folder's files.
constexpr std::string_view kRemoveLibraryFolder =
    "Please remove that folder from the library and try again";

// Everything that differs between the two exports. The member statements
// read visible rows only: a member waiting for its file is out of the export
// as it is out of every page, not a missing file that fails it.
struct ExportForm {
  std::string_view method;
  // Key under which the owner's id stands in the error context.
  std::string_view owner_key;
  // Folder directly inside the library folder that holds the exports of this kind, one subfolder
  // per target.
  std::string_view side;
  // Takes the owner id as its one parameter. read_owner reads the columns by position, so they
  // must stay in the order id, name, folder_id.
  std::string_view owner_sql;
  // Takes the owner id as its one parameter. The eight columns must stay in the order
  // read_image_row expects, as they are read by position and not by name.
  std::string_view image_sql;
  std::string_view video_sql;  // empty: the export holds no videos
  // The forms below are filled by position and all these members share one type, so a text added
  // or moved here without the same change in both forms would compile and report the wrong
  // failure.
  ErrorTexts prepare_owner, read_owner, remove_old, create_target, name_too_long, library_missing,
      library_folder, prepare_images, copy_image, prepare_videos, copy_video;
  // Its display text is followed by the missing file's path.
  ErrorTexts member_missing;
};

const ExportForm kCollectionExport{
    "materialize_collection",
    "collection_id",
    "_collections",
    "SELECT id, name, folder_id FROM collections WHERE id = ?",
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed FROM images WHERE id IN ( SELECT image_id FROM collection_images WHERE "
    "collection_id = ? ) AND vanished_at IS NULL",
    "SELECT id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
    "face_processed FROM videos WHERE id IN ( SELECT video_id FROM collection_videos WHERE "
    "collection_id = ? ) AND vanished_at IS NULL",
    {"Failed to prepare collection extraction query", "Unable to extract collection information",
     A},
    {"Failed to read collection data", "Unable to process collection information", A},
    {"Failed to remove old collection folder", "Unable to remove old collection folder", A},
    {"Failed to create collection folder", "Unable to create collection folder", A},
    {"Collection name too long for a folder", "The collection name is too long to be a folder name",
     kShorterName},
    {"Library folder not found", "The library folder of this collection could not be found",
     kReconnect},
    {"Collection folder is a library folder",
     "The collection's export folder is a library folder or holds one, so it cannot be replaced",
     kRemoveLibraryFolder},
    {"Failed to prepare collection images query", "Unable to retrieve images for collection", A},
    {"Failed to copy image to collection folder", "Unable to copy image to collection folder", A},
    {"Failed to prepare collection videos query", "Unable to retrieve videos for collection", A},
    {"Failed to copy video to collection folder", "Unable to copy video to collection folder", A},
    {"Collection member's file is missing", "The file of a collection member is missing: ",
     "Please restore the file or remove it from the collection, then export again"},
};

// The two empty texts stand for prepare_videos and copy_video. They are not reached, because an
// empty video_sql leaves the plan without videos. Rows flagged is_removed stay out of the export.
const ExportForm kGroupExport{
    "materialize_group",
    "group_id",
    "_groups",
    "SELECT id, name, folder_id FROM groups WHERE id = ?",
    "SELECT i.id, i.path, i.hash, i.folder_id, i.is_optimized, i.image_created_at, "
    "i.image_modified_at, i.face_processed FROM images i JOIN group_images gi ON i.id = "
    "gi.image_id WHERE gi.group_id = ? AND gi.is_removed = 0 AND i.vanished_at IS NULL",
    "",
    {"Failed to prepare group extraction query", "Unable to extract group information", A},
    {"Failed to read group data", "Unable to process group information", A},
    {"Failed to remove old group folder", "Unable to remove old group folder", A},
    {"Failed to create group folder", "Unable to create group folder", A},
    {"Group name too long for a folder", "The group name is too long to be a folder name",
     kShorterName},
    {"Library folder not found", "The library folder of this group could not be found", kReconnect},
    {"Group folder is a library folder",
     "The group's export folder is a library folder or holds one, so it cannot be replaced",
     kRemoveLibraryFolder},
    {"Failed to prepare group images query", "Unable to retrieve images for group", A},
    {"Failed to copy image to group folder", "Unable to copy image to group folder", A},
    {},
    {},
    {"Group member's file is missing", "The file of a group member is missing: ",
     "Please restore the file or remove it from the group, then export again"},
};

constexpr ErrorTexts kReadImageRow{"Failed to read image data",
                                   "Unable to process image information", A};
constexpr ErrorTexts kReadVideoRow{"Failed to read video data",
                                   "Unable to process video information", A};
// Used here when the owner's id matches no row.
constexpr ErrorTexts kTaskFailed{"Task failed", "Export failed", B};
// Covers both a source that cannot be decoded and one whose extension names no image format.
constexpr ErrorTexts kOpenSource{"Failed to open source image",
                                 "Unable to open image for watermarking", B};
// Covers both a failed encode and a failed write of the encoded bytes.
constexpr ErrorTexts kSaveMarked{"Failed to save watermarked image",
                                 "Unable to save image with watermark", B};

// Returns a reference into `form`, so the form must outlive the result; both forms live as long as
// the program. The switch names each step and has no default, which lets a compiler warn when a
// new TargetStep is not handled.
const ErrorTexts& texts_of(const ExportForm& form, TargetStep step) {
  switch (step) {
    case TargetStep::remove:
      return form.remove_old;
    case TargetStep::name:
      return form.name_too_long;
    case TargetStep::library_missing:
      return form.library_missing;
    case TargetStep::library_folder:
      return form.library_folder;
    case TargetStep::create:
      break;
  }
  return form.create_target;
}

// The name is the stored text, not yet fit for a path: export_component_name turns it into a
// folder name. folder_id selects the library folder the export is written in.
struct Owner {
  std::string name;
  std::int64_t folder_id = 0;
};

// What the database says about one export, read in full before any file is
// touched.
struct ExportPlan {
  Owner owner;
  // Sorted by id without repeats once read_plan returns; member_names and write_members both rely
  // on walking this same order.
  std::vector<Image> images;
  // Sorted like the images, and empty for a form without video_sql.
  std::vector<Video> videos;
};

// Reads the first row of owner_sql only. Each way to fail has its own texts: preparing, binding,
// stepping, no row at all, and a row with an unreadable column.
Result<Owner> read_owner(const Connection& connection, const ExportForm& form, std::int64_t id,
                         const ContextMap& context) {
  auto statement = Statement::prepare(connection, form.owner_sql);
  if (!statement) {
    return std::unexpected(
        to_app_error(statement.error(), form.method, context, form.prepare_owner));
  }
  if (auto bound = bind_values(*statement, {id}); !bound) {
    return std::unexpected(database_operation_error(bound.error().text()));
  }
  auto row = statement->step();
  if (!row)
    return std::unexpected(to_app_error(row.error(), form.method, context, form.read_owner));
  // The query ran but matched nothing, for example because the owner was deleted before the export
  // began. This is kept apart from a failed step, which uses the read_owner texts.
  if (!*row) {
    return std::unexpected(
        to_app_error(std::string_view("no such row"), form.method, context, kTaskFailed));
  }
  auto name = column_string(*statement, 1);
  auto folder_id = column_integer(*statement, 2);
  // The id is checked for its type although its value is already known, so a malformed row is
  // refused as a whole.
  if (!column_integer(*statement, 0) || !name || !folder_id) {
    return std::unexpected(to_app_error(std::string_view("a column is NULL or of another type"),
                                        form.method, context, form.read_owner));
  }
  return Owner{std::move(*name), *folder_id};
}

// Member rows: a bind failure is a plain database failure; any step or
// unreadable column uses the row texts.
template <class Record, class Read>
Result<std::vector<Record>> read_members(const Connection& connection, const ExportForm& form,
                                         std::string_view sql, const ErrorTexts& prepare,
                                         const ErrorTexts& row, Read read, std::int64_t id,
                                         const ContextMap& context) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement)
    return std::unexpected(to_app_error(statement.error(), form.method, context, prepare));
  if (auto bound = bind_values(*statement, {id}); !bound) {
    return std::unexpected(database_operation_error(bound.error().text()));
  }
  std::vector<Record> records;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(to_app_error(stepped.error(), form.method, context, row));
    // Running out of rows is the normal way out. An owner without members gives an empty list, not
    // an error, and its export is then an empty folder.
    if (!*stepped) return records;
    auto record = read(*statement);
    if (!record) {
      return std::unexpected(to_app_error(std::string_view("a column is NULL or of another type"),
                                          form.method, context, row));
    }
    records.push_back(std::move(*record));
  }
}

// Members in id order, each once: the order decides which of two members
// of one file name keeps it, so it must not depend on the query plan (a
// group's rows come by how they were added), and a member listed twice is
// still one file.
template <class Record>
void order_by_id(std::vector<Record>& members) {
  // The sort must come first, since unique drops only neighbouring repeats: ids 7, 3, 7 become 3,
  // 7, 7 and then 3, 7. unique merely moves the kept records to the front, so the leftover tail
  // has to be erased.
  std::ranges::sort(members, {}, &Record::id);
  const auto repeated = std::ranges::unique(members, {}, &Record::id);
  members.erase(repeated.begin(), repeated.end());
}

// Either the whole plan comes back or an Error; a failure while reading videos also drops the
// images already read.
Result<ExportPlan> read_plan(const ExportForm& form, std::int64_t id, const ContextMap& context) {
  return with_connection([&](const Connection& connection) -> Result<ExportPlan> {
    ExportPlan plan;
    auto owner = read_owner(connection, form, id, context);
    if (!owner) return std::unexpected(owner.error());
    plan.owner = std::move(*owner);
    auto images = read_members<Image>(connection, form, form.image_sql, form.prepare_images,
                                      kReadImageRow, read_image_row, id, context);
    if (!images) return std::unexpected(images.error());
    plan.images = std::move(*images);
    order_by_id(plan.images);
    // Without this test a group would try to prepare an empty statement.
    if (!form.video_sql.empty()) {
      auto videos = read_members<Video>(connection, form, form.video_sql, form.prepare_videos,
                                        kReadVideoRow, read_video_row, id, context);
      if (!videos) return std::unexpected(videos.error());
      plan.videos = std::move(*videos);
      order_by_id(plan.videos);
    }
    return plan;
  });
}

// Places a finished file under `name`, which the export gave this member
// alone: an entry already there is not replaced but fails the member.
std::expected<void, std::string> place(StagedFile& staged, const OpenFolder& target,
                                       const std::string& name) {
  // Only the message is passed on, because the caller knows whether an image, a video or a marked
  // picture was being written and picks the texts.
  auto placed = staged.publish(target.path / name);
  if (!placed) return std::unexpected(placed.error().message);
  return {};
}

// A byte copy of a regular file into `target` under `name`; the copy gets
// the source's permission bits.
std::expected<void, std::string> copy_member(const fs::path& source, const OpenFolder& target,
                                             const std::string& name) {
  // O_NONBLOCK keeps the open from hanging when the path is a named pipe with no writer; the type
  // check below then turns the pipe away. The open follows symbolic links, so a link to a regular
  // file is exported as the file's contents.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid())
    return std::unexpected(std::string("cannot open the source: ") + std::strerror(errno));
  struct stat info {};
  // The type is taken from the open descriptor and not from the path, so the file that was checked
  // is the one that is copied, even if the path is replaced in between.
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected("the source is not a regular file");
  }
  auto staged = StagedFile::create_in(target.directory.get(), target.path);
  if (!staged) return std::unexpected(staged.error());
  // The bytes are complete before the file gets its final name in place(); a failed copy returns
  // here and never takes the name.
  if (auto copied = staged->copy_from(in.get(), info.st_mode); !copied) return copied;
  return place(*staged, target, name);
}

// Writes finished bytes into `target` under `name`.
std::expected<void, std::string> write_member(std::span<const std::uint8_t> bytes,
                                              const OpenFolder& target, const std::string& name) {
  // Unlike copy_member, no mode is handed over: a marked picture is a new file and does not take
  // the source's permission bits from here.
  auto staged = StagedFile::create_in(target.directory.get(), target.path);
  if (!staged) return std::unexpected(staged.error());
  if (auto written = staged->write_all(bytes); !written) return written;
  return place(*staged, target, name);
}

// Gives the extension without its dot: "IMG_0001.jpg" gives "jpg", "README" gives an empty string.
// The empty case is returned early because substr(1) on an empty string throws.
std::string extension_of(const fs::path& path) {
  std::string extension = path.extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

// A format without a case here fails the member, and with it the export, instead of being written
// in another format under a name that no longer fits.
codec::CodecResult<std::vector<std::uint8_t>> encode_as(codec::ImageFormat format,
                                                        const codec::RasterImage& image) {
  switch (format) {
    case codec::ImageFormat::jpeg:
      return codec::encode_jpeg(image, 75);
    case codec::ImageFormat::png:
      return codec::encode_png(image);
    case codec::ImageFormat::webp:
      return codec::encode_webp_lossless(image);
    default:
      return std::unexpected("no encoder for this format");
  }
}

// Decodes by extension, marks, drops alpha and encodes in the same format.
Status write_marked(const ExportForm& form, const fs::path& source, const OpenFolder& target,
                    const std::string& name, const ImageMark& mark, const ContextMap& context) {
  // The format comes from the extension, not from the file's bytes. The same value picks the
  // decoder here and the encoder below, so the exported name's extension still matches what is
  // written.
  const auto format = codec::format_from_extension(extension_of(source));
  // An unknown extension is made into a failed decode, so that one check below handles both cases.
  // Past that check `format` is known to hold a value, which the encoding step relies on when it
  // dereferences it.
  auto decoded = format ? codec::decode_image_file(source, *format, marked_picture_decode_options())
                        : codec::CodecResult<codec::RasterImage>(
                              std::unexpected("the extension names no image format"));
  if (!decoded)
    return std::unexpected(to_app_error(decoded.error(), form.method, context, kOpenSource));
  auto marked = mark(*decoded);
  // The mark's error is already a complete Error and is passed on unchanged, without this form's
  // texts.
  if (!marked) return std::unexpected(marked.error());
  // Swapping with an empty temporary gives the memory back at once; clear() would keep the
  // allocation until the function returns.
  std::vector<std::uint8_t>().swap(decoded->samples);  // no longer needed: halves the peak
  auto encoded = encode_as(*format, codec::to_rgb8(std::move(*marked)));
  if (!encoded)
    return std::unexpected(to_app_error(encoded.error(), form.method, context, kSaveMarked));
  if (auto written = write_member(*encoded, target, name); !written) {
    return std::unexpected(to_app_error(written.error(), form.method, context, kSaveMarked));
  }
  return {};
}

// Images first, then videos, as they are written.
std::vector<std::string> member_names(const ExportPlan& plan) {
  // Images and videos go through one list because they land in one folder. Sources "a/IMG.jpg" and
  // "b/IMG.jpg" both give "IMG.jpg", so the first keeps it and the second becomes "IMG (2).jpg".
  // The order here must match the two loops of write_members, which take the names one by one.
  std::vector<std::string> own;
  own.reserve(plan.images.size() + plan.videos.size());
  for (const Image& image : plan.images) own.push_back(fs::path(image.path).filename().string());
  for (const Video& video : plan.videos) own.push_back(fs::path(video.path).filename().string());
  return export_file_names(own);
}

// A member whose file is gone fails the export with a text that names it,
// so the user knows which file to restore or which member to take out.
Status check_member_file(const ExportForm& form, const std::string& path,
                         const ContextMap& context) {
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as missing. ENOTDIR means that a
  // folder in the path is now something else. Other errors, such as a denied permission, pass as
  // present here and are left for the copy or the decoder to report with their own texts.
  if (::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  // Only the text shown is converted, since a path may hold bytes that are not valid UTF-8; the
  // lookup above uses the path as stored.
  const std::string shown = lossy_utf8(path);
  return std::unexpected(to_app_error(
      "the file " + shown + " is missing", form.method, context, form.member_missing.technical,
      std::string(form.member_missing.display) + shown, form.member_missing.action));
}

// Stops at the first member that fails, leaving the members already written in the staging folder
// for its owner to drop. `context` is the caller's own map, updated before each member so that an
// error tells which one was being written.
Status write_members(const ExportForm& form, const ExportPlan& plan, const OpenFolder& target,
                     const ImageMark& mark, ContextMap& context) {
  const std::vector<std::string> names = member_names(plan);
  // One iterator runs through both loops. It must advance exactly once per member, or every later
  // member would be written under its neighbour's name.
  auto next_name = names.begin();
  for (const Image& image : plan.images) {
    const std::string& name = *next_name++;
    // This is where the member is going, not where it comes from; the source path appears only in
    // the missing-file text.
    context["image_path"] = lossy_utf8((target.path / name).string());
    context["image_id"] = std::to_string(image.id);
    // Runs before the file is opened, because a failed open would give only the general copy or
    // decode texts, without naming the file to the user.
    if (auto present = check_member_file(form, image.path, context); !present) return present;
    // An empty mark means an export without a watermark: the image is copied byte for byte, never
    // decoded, so its format does not matter.
    if (mark) {
      if (auto written = write_marked(form, image.path, target, name, mark, context); !written) {
        return written;
      }
    } else if (auto copied = copy_member(image.path, target, name); !copied) {
      return std::unexpected(to_app_error(copied.error(), form.method, context, form.copy_image));
    }
  }
  // Videos are copied as they are even when a mark is set; the mark applies to images only.
  for (const Video& video : plan.videos) {
    const std::string& name = *next_name++;
    context["video_path"] = lossy_utf8((target.path / name).string());
    context["video_id"] = std::to_string(video.id);
    if (auto present = check_member_file(form, video.path, context); !present) return present;
    if (auto copied = copy_member(video.path, target, name); !copied) {
      return std::unexpected(to_app_error(copied.error(), form.method, context, form.copy_video));
    }
  }
  return {};
}

// The paths open_side_folder compares the target with. If the list cannot be read the export
// stops, as a target that is or holds a library folder could not be recognised.
Result<std::vector<fs::path>> library_folder_paths() {
  auto folders = list_folders_internal();
  if (!folders) return std::unexpected(folders.error());
  std::vector<fs::path> paths;
  for (const Folder& folder : *folders) paths.emplace_back(folder.path);
  return paths;
}

}  // namespace

// Returns the path of the finished export, for the caller to open. All database reads come before
// the first step that touches the disk, so an unknown owner or an unreadable row leaves the file
// system as it was.
Result<fs::path> materialize_to_folder(ExportKind kind, std::int64_t owner_id,
                                       const ImageMark& mark) {
  const ExportForm& form = kind == ExportKind::collection ? kCollectionExport : kGroupExport;
  ContextMap context{{std::string(form.owner_key), std::to_string(owner_id)}};

  auto plan = read_plan(form, owner_id, context);
  if (!plan) return std::unexpected(plan.error());
  auto folder = get_folder(plan->owner.folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto library_folders = library_folder_paths();
  if (!library_folders) return std::unexpected(library_folders.error());

  // Holds `context` by reference, so a failure is reported with the entries the map has at that
  // moment, not those it had when the lambda was made.
  const auto target_failure = [&](const TargetFailure& failure) {
    return std::unexpected(to_app_error(std::string_view(failure.message), form.method, context,
                                        texts_of(form, failure.step)));
  };
  // The target's path is built from the name, not the id, so two owners whose names give the same
  // component in one library folder share a target.
  const std::string component = export_component_name(plan->owner.name);
  auto side = open_side_folder(folder->path, form.side, component, *library_folders);
  if (!side) return target_failure(side.error());
  // Must be taken before the staging folder is created, because create removes an existing staging
  // folder of this target, which could belong to an export still running. Being declared first,
  // the lock is also destroyed last, so a dropped staging folder is cleared away before a waiting
  // export may start.
  TargetLock lock(side->path / component);
  auto staging = StagingFolder::create(*side, component);
  if (!staging) return target_failure(staging.error());
  // Returning here destroys `staging` unpublished, which removes the partial export and leaves the
  // previous one in place.
  if (auto written = write_members(form, *plan, staging->folder(), mark, context); !written) {
    return std::unexpected(written.error());
  }
  if (auto published = staging->publish(); !published) return target_failure(published.error());
  // The staging folder's path is already the target's, so it names the published folder and stays
  // correct after `staging` is destroyed.
  return staging->folder().path;
}

}  // namespace quillory::collections_detail
