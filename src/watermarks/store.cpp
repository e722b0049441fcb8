// The five design commands: single statements on a connection of their own,
// no transactions. create and update read the design back on a second
// connection, so what they answer is what is stored.
#include <charconv>
#include <string>
#include <utility>

#include "core/db.h"
#include "watermarks/detail/rows.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

using watermarks_detail::kSelectColumns;
using watermarks_detail::read_watermark_row;

constexpr ErrorTexts kListPrepare{"Failed to prepare watermarks query", "Unable to list watermarks",
                                  kActionRetryOrRestart};
// Used both when a step fails and when a row cannot be read; the failure text passed along tells
// them apart.
constexpr ErrorTexts kListRead{"Failed to read watermark data",
                               "Unable to process watermark information", kActionRetryOrRestart};
constexpr ErrorTexts kGetPrepare{"Failed to prepare watermark query", "Unable to get watermark",
                                 kActionRetryOrRestart};
// One answer for three causes in get_watermark: a failed query, no such row, and a row that cannot
// be read.
constexpr ErrorTexts kGetMissing{"Failed to get watermark", "Watermark not found",
                                 "Please try again or select a different watermark"};
constexpr ErrorTexts kCreate{"Failed to create watermark", "Unable to create watermark",
                             kActionRetryOrRestart};
constexpr ErrorTexts kUpdate{"Failed to update watermark", "Unable to update watermark",
                             kActionRetryOrRestart};
constexpr ErrorTexts kDelete{"Failed to delete watermark", "Unable to delete watermark",
                             kActionRetryOrRestart};

// The placeholders follow the order of the values array in run_design_write. The columns id and
// created_at are not named, so their values come from the table's own definition.
constexpr std::string_view kInsert =
    "INSERT INTO watermarks (name, watermark_type, text_content, text_color, image_data, "
    "image_format,\n"
    "mode, position, tile_spacing_x, tile_spacing_y, size_percent, opacity, rotation, "
    "margin_percent)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Shares ?1 to ?14 with kInsert so that one function can bind both; the id therefore comes last.
// All fourteen columns are overwritten: an input without image_data clears the stored image.
constexpr std::string_view kUpdateSql =
    "UPDATE watermarks SET\n"
    "name = ?1, watermark_type = ?2, text_content = ?3, text_color = ?4,\n"
    "image_data = ?5, image_format = ?6, mode = ?7, position = ?8,\n"
    "tile_spacing_x = ?9, tile_spacing_y = ?10, size_percent = ?11,\n"
    "opacity = ?12, rotation = ?13, margin_percent = ?14\n"
    "WHERE id = ?15";

ContextMap id_context(std::int64_t watermark_id) {
  return {{"watermark_id", std::to_string(watermark_id)}};
}

// A number as a log line shows it: the shortest text that reads back to it
// (-1e+308, not three hundred digits).
std::string number_text(double value) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // to_chars has room. It writes no terminating zero, which is why the string ends at written.ptr.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// The numbers of a design as the editor offers them. Anything else cannot
// be drawn, or draws what no one designed: a size or margin of 1e308 fails
// every preview and export of the design, long after it was saved. Refused
// before anything is stored, as a negative spacing is: that steps by less
// than a tile, so a photo would take millions of drawings. A spacing of 0
// (touching tiles) stays allowed, as it was before the editor's lower bound.
struct NumberRange {
  const char* name;  // as the log names it
  // A pointer to member lets a single loop in check_numbers test different fields through
  // input.*range.member.
  double CreateWatermarkInput::*member;
  // Both ends are allowed: a size of 1 or 50 passes, 50.5 does not.
  double min, max;
  ErrorTexts refused;
};
constexpr std::string_view kOutOfRange = "Watermark number out of range";
// Each bound also stands in the texts of its entry, so the two change together. Entries are
// checked in this order and only the first failure is reported. The table guards writes: rows
// already stored are read back without it.
const NumberRange kNumberRanges[] = {
    {"size_percent",
     &CreateWatermarkInput::size_percent,
     1,
     50,
     {kOutOfRange, "The size must be between 1% and 50%", "Please choose a size from 1 to 50"}},
    {"opacity",
     &CreateWatermarkInput::opacity,
     10,
     100,
     {kOutOfRange, "The opacity must be between 10% and 100%",
      "Please choose an opacity from 10 to 100"}},
    {"rotation",
     &CreateWatermarkInput::rotation,
     -180,
     180,
     {kOutOfRange, "The rotation must be between -180° and 180°",
      "Please choose a rotation from -180 to 180"}},
    {"margin_percent",
     &CreateWatermarkInput::margin_percent,
     0,
     20,
     {kOutOfRange, "The margin must be between 0% and 20%", "Please choose a margin from 0 to 20"}},
};
// An upper limit, itself allowed, for both spacings. They stay out of kNumberRanges because one
// message covers the pair and each bound has its own texts.
constexpr double kMaxSpacing = 100;
constexpr ErrorTexts kNegativeSpacing{"Negative tile spacing",
                                      "The tile spacing cannot be negative",
                                      "Please choose a spacing of 0 or more"};
constexpr ErrorTexts kWideSpacing{kOutOfRange, "The tile spacing cannot be more than 100%",
                                  "Please choose a spacing of 100 or less"};

// NaN fails every comparison, so it is refused with the lower bound.
Status check_numbers(const CreateWatermarkInput& input, std::string_view method,
                     const ContextMap& context) {
  // The pair is judged together and the lower bound decides the texts: -5 and 150 is refused as
  // negative, while 20 and 150 is refused as too wide with the failure "tile spacing 20 x 150".
  const double x = input.tile_spacing_x, y = input.tile_spacing_y;
  if (!(x >= 0 && y >= 0) || !(x <= kMaxSpacing && y <= kMaxSpacing)) {
    const std::string failure = "tile spacing " + number_text(x) + " x " + number_text(y);
    return std::unexpected(
        to_app_error(failure, method, context, x >= 0 && y >= 0 ? kWideSpacing : kNegativeSpacing));
  }
  for (const NumberRange& range : kNumberRanges) {
    const double value = input.*range.member;
    // Both comparisons must hold to go on to the next entry. A rotation of -180 passes, whereas
    // 180.5 ends here as "rotation 180.5".
    if (value >= range.min && value <= range.max) continue;
    return std::unexpected(to_app_error(std::string(range.name) + " " + number_text(value), method,
                                        context, range.refused));
  }
  return {};
}

// Binds ?1..?14 (and ?15 when given) in the order of the table's columns.
DbResult<void> run_design_write(const Connection& connection, std::string_view sql,
                                const CreateWatermarkInput& input,
                                std::optional<std::int64_t> id = std::nullopt) {
  // A view of the caller's bytes, not a copy. It stays valid through the bind and the step because
  // input outlives this call.
  std::optional<std::span<const std::byte>> image_data;
  if (input.image_data) image_data = std::as_bytes(std::span(*input.image_data));
  // Entry i belongs to placeholder i + 1: opacity is entry 11 and goes to ?12. A new column needs
  // its place here, in both statements and in the count below.
  const SqlValue values[] = {input.name,
                             to_string(input.watermark_type),
                             input.text_content,
                             input.text_color,
                             image_data ? SqlValue(*image_data) : SqlValue(nullptr),
                             input.image_format,
                             to_string(input.mode),
                             to_string(input.position),
                             input.tile_spacing_x,
                             input.tile_spacing_y,
                             input.size_percent,
                             input.opacity,
                             input.rotation,
                             input.margin_percent,
                             id ? SqlValue(*id) : SqlValue(nullptr)};
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  // An insert has no ?15, and SQLite rejects a bind to a placeholder the statement lacks, so the
  // span leaves out the last entry, which is then only a null filler.
  const std::size_t count = id ? 15 : 14;
  if (auto bound = bind_values(*statement, std::span(values, count)); !bound) return bound;
  // One step carries out the whole write, as neither statement returns rows. An UPDATE whose id
  // matches nothing also succeeds here; update_watermark notices it when it reads the design back.
  if (auto stepped = statement->step(); !stepped) return std::unexpected(stepped.error());
  return {};
}

}  // namespace

// Answers all designs or an error, never a partial list: a single unreadable row fails the whole
// call. An empty table gives an empty vector.
Result<std::vector<Watermark>> list_watermarks() {
  return with_connection([](const Connection& connection) -> Result<std::vector<Watermark>> {
    auto statement =
        Statement::prepare(connection, std::string(kSelectColumns) + "ORDER BY created_at DESC");
    if (!statement)
      return std::unexpected(to_app_error(statement.error(), "list_watermarks", {}, kListPrepare));
    std::vector<Watermark> designs;
    while (true) {
      // Three outcomes: an error, false once the rows are used up, or true with a row ready. The
      // row must be read before the next step replaces it.
      auto row = statement->step();
      if (!row) return std::unexpected(to_app_error(row.error(), "list_watermarks", {}, kListRead));
      if (!*row) break;
      auto design = read_watermark_row(*statement);
      if (!design) {
        return std::unexpected(to_app_error("a column holds a value of another type",
                                            "list_watermarks", {}, kListRead));
      }
      designs.push_back(std::move(*design));
    }
    return designs;
  });
}

// Also the last stage of create_watermark and update_watermark, so its errors can come out of
// those commands under the method name "get_watermark".
Result<Watermark> get_watermark(std::int64_t watermark_id) {
  return with_connection([&](const Connection& connection) -> Result<Watermark> {
    auto statement = Statement::prepare(connection, std::string(kSelectColumns) + "WHERE id = ?");
    if (!statement) {
      return std::unexpected(
          to_app_error(statement.error(), "get_watermark", id_context(watermark_id), kGetPrepare));
    }
    auto row = run_once(*statement, {watermark_id});
    // Gives the three failures below the same user texts and id context, while the failure text
    // keeps the actual cause apart.
    const auto missing = [&](std::string_view failure) {
      return std::unexpected(
          to_app_error(failure, "get_watermark", id_context(watermark_id), kGetMissing));
    };
    if (!row) return missing(row.error().text());
    if (!*row) return missing("no row");
    auto design = read_watermark_row(*statement);
    if (!design) return missing("a column holds a value of another type");
    return std::move(*design);
  });
}

Result<Watermark> create_watermark(const CreateWatermarkInput& input) {
  // Comes before a connection is asked for, so a refused design leaves the table untouched. The
  // context is empty because there is no id yet.
  if (auto valid = check_numbers(input, "create_watermark", {}); !valid) {
    return std::unexpected(valid.error());
  }
  auto id = with_connection([&](const Connection& connection) -> Result<std::int64_t> {
    if (auto written = run_design_write(connection, kInsert, input); !written) {
      return std::unexpected(to_app_error(written.error(), "create_watermark", {}, kCreate));
    }
    // SQLite keeps this value per connection, so it is read inside the callback that did the
    // insert; the connection get_watermark uses would not know it.
    return connection.last_insert_rowid();
  });
  if (!id) return std::unexpected(id.error());
  // The insert already stands by now: an error from this read does not undo it.
  return get_watermark(*id);
}

Result<Watermark> update_watermark(std::int64_t watermark_id, const CreateWatermarkInput& input) {
  // Unlike in create_watermark, the id is known here and goes into the context of a refusal.
  if (auto valid = check_numbers(input, "update_watermark", id_context(watermark_id)); !valid) {
    return std::unexpected(valid.error());
  }
  auto updated = with_connection([&](const Connection& connection) -> Status {
    if (auto written = run_design_write(connection, kUpdateSql, input, watermark_id); !written) {
      return std::unexpected(
          to_app_error(written.error(), "update_watermark", id_context(watermark_id), kUpdate));
    }
    return {};
  });
  if (!updated) return std::unexpected(updated.error());
  // For an id that no row has, the UPDATE changed nothing and reported no error; this read then
  // finds no row and answers "Watermark not found".
  return get_watermark(watermark_id);
}

// Only a failed statement is turned into an error; how many rows were removed is not looked at
// here.
Status delete_watermark(std::int64_t watermark_id) {
  return with_connection([&](const Connection& connection) -> Status {
    if (auto deleted = execute(connection, "DELETE FROM watermarks WHERE id = ?", {watermark_id});
        !deleted) {
      return std::unexpected(
          to_app_error(deleted.error(), "delete_watermark", id_context(watermark_id), kDelete));
    }
    return {};
  });
}

}  // namespace quillory
