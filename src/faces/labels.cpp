// Face boxes of an image and the labels the user sets on them by hand.
#include <string>

#include "core/db.h"
#include "faces/commands.h"
#include "media/face_boxes.h"

namespace quillory {
namespace {


// One step of a labelling command: its statement and the texts of its two
// failures.
struct LabelStep {
  // These are views, not copies, so the texts must outlive the step; the steps below are built
  // from string literals.
  std::string_view sql;
  std::string_view prepare_dev;
  std::string_view run_dev;
  std::string_view display;
};

// Prepares the statement anew for each call and binds values to its question marks in the order
// given. A preparation failure and a run failure differ in their developer text but show the user
// the same display text. The number of changed rows is not looked at here.
Status run_step(const Connection& connection, const LabelStep& step, std::string_view method,
                const ContextMap& context, SqlValues values) {
  auto statement =
      prepare(connection, step.sql, method, context, {step.prepare_dev, step.display, kActionRetryOrRestart});
  if (!statement) return std::unexpected(statement.error());
  if (auto ran = run_once(*statement, values); !ran) {
    return std::unexpected(
        to_app_error(ran.error(), method, context, step.run_dev, step.display, kActionRetryOrRestart));
  }
  return {};
}

// Runs body in one write transaction on a connection of its own; nothing of
// it stays unless all of it succeeded.
template <class Body>
Status in_transaction(std::string_view method, const ContextMap& context,
                      std::string_view display, Body&& body) {
  // These texts cover only beginning and committing; a step that fails inside body describes
  // itself in the Status it returns.
  const TransactionTexts texts{
      method,
      {kTransactionBeginFailed, display, kActionRetryOrRestart},
      {"Failed to commit changes to database", display, kActionRetryOrRestart}};
  return write_in_transaction(texts, context, body);
}

// A label must name a box of the image it claims, or the image's people
// listings and the extension would count a face that is not in it.
Status check_box_of_image(const Connection& connection, std::string_view method,
                          const ContextMap& context, std::int64_t image_id,
                          std::int64_t embedding_id) {
  constexpr std::string_view kDisplay = "Unable to add image to face";
  auto query = prepare(connection, "SELECT image_id FROM face_image_embeddings WHERE id = ?", method, context, {"Failed to prepare face box query", kDisplay, kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  auto bound = bind_values(*query, {embedding_id});
  // A failed bind is turned into a failed row, so binding and stepping share the one error path
  // below.
  auto row = bound ? query->step() : DbResult<bool>(std::unexpected(bound.error()));
  if (!row) {
    return std::unexpected(
        to_app_error(row.error(), method, context, "Failed to read face box", kDisplay, kActionRetryOrRestart));
  }
  // Three cases are refused alike: no box has this id, the box has no image, or it belongs to
  // another one. For example, box 7 of image 3 claimed for image 4 ends here. The order matters:
  // columns can be read only once a row exists, and SQLite reads a NULL integer as 0, which would
  // pass for image 0 without the null test.
  if (!*row || query->column_is_null(0) || query->column_int64(0) != image_id) {
    return std::unexpected(to_app_error(
        "Face box " + std::to_string(embedding_id) + " is not a box of image " +
            std::to_string(image_id),
        method, context, "Face box does not belong to the image", kDisplay, kActionRetryOrRestart));
  }
  return {};
}

}  // namespace

// Reads the boxes in ascending id, each with the person its label names. The LEFT JOIN keeps boxes
// without a label, and the result has one entry per label row rather than per box. An image
// without boxes gives an empty list, not an error.
Result<std::vector<FaceInfo>> get_image_faces(std::int64_t image_id) {
  constexpr std::string_view kMethod = "get_image_faces";
  const ContextMap context{{"image_id", std::to_string(image_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::vector<FaceInfo> boxes;
  {
    // The inner scope ends the statement's life before close_database is called, because SQLite
    // does not fully close a connection that still has open statements.
    auto query =
        prepare(*connection,
                "SELECT fi.id, fi.x_start, fi.y_start, fi.x_end, fi.y_end, face_images.face_id, "
                "face_images.is_removed\n"
                "FROM face_image_boxes AS owner\n"
                "JOIN face_image_embeddings as fi ON fi.id = owner.id\n"
                "LEFT JOIN face_images ON face_images.embedding_id = fi.id\n"
                "WHERE owner.image_id = ?\n"
                "ORDER BY owner.id",
                kMethod, context,
                {"Failed to prepare database query for image faces",
                 "Could not retrieve image faces", kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    if (auto bound = bind_values(*query, {image_id}); !bound) {
      return std::unexpected(to_app_error(bound.error(), kMethod, context,
                                          "Failed to execute query for image faces",
                                          "Could not process image data from database",
                                          kActionRetryOrRestart));
    }
    while (true) {
      auto row = query->step();
      if (!row) {
        return std::unexpected(to_app_error(
            row.error(), kMethod, context, "Failed to extract image data from query results",
            "Could not process one of the images", "The image may be corrupted or inaccessible"));
      }
      if (!*row) break;
      // A box whose label is marked as removed is left out altogether, not returned as unlabelled.
      // NULL is what the LEFT JOIN gives for a box without a label, and such a box stays in the
      // list.
      if (!query->column_is_null(6) && query->column_int64(6) == 1) continue;
      FaceInfo box;
      box.id = query->column_int64(0);
      box.x_start = static_cast<float>(query->column_double(1));
      box.y_start = static_cast<float>(query->column_double(2));
      box.x_end = static_cast<float>(query->column_double(3));
      box.y_end = static_cast<float>(query->column_double(4));
      // Here -1 stands for "no person", the same marker FaceMatcher uses when it finds no match.
      box.face_id = query->column_is_null(5) ? -1 : query->column_int64(5);
      box.image_id = image_id;
      boxes.push_back(std::move(box));
    }
  }
  // A failed close fails the whole call, even though the boxes were read completely.
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return boxes;
}

// Makes the box the person's by hand: checks that it belongs to the image, clears its existing
// labels there and inserts the new one. Since this is one transaction, a failed insert also brings
// the old labels back.
Status add_image_to_face(std::int64_t face_id, std::int64_t image_id, std::int64_t embedding_id) {
  constexpr std::string_view kMethod = "add_image_to_face";
  constexpr std::string_view kDisplay = "Unable to add image to face";
  const ContextMap context{{"face_id", std::to_string(face_id)},
                           {"image_id", std::to_string(image_id)},
                           {"face_info_id", std::to_string(embedding_id)}};
  return in_transaction(kMethod, context, kDisplay, [&](const Connection& connection) -> Status {
    if (Status ok = check_box_of_image(connection, kMethod, context, image_id, embedding_id); !ok) {
      return ok;
    }
    // The condition leaves out face_id on purpose: labels of other people go too, as do rows
    // marked as removed. If box 9 was labelled as person 2 and is now given to person 5, only the
    // row for person 5 remains for this image.
    const LabelStep cleanup{"DELETE FROM face_images WHERE image_id = ? AND embedding_id = ?",
                            "Failed to prepare image cleanup query",
                            "Failed to clean up existing image entries", kDisplay};
    if (Status ok = run_step(connection, cleanup, kMethod, context, {image_id, embedding_id}); !ok) {
      return ok;
    }
    // The 1 in added_manually sets this row apart from automatic labels, which an extension pass
    // replaces. is_removed is not listed and takes the column's default.
    const LabelStep insert{
        "INSERT INTO face_images (face_id, image_id, embedding_id, added_manually) VALUES (?, ?, "
        "?, 1)",
        "Failed to prepare add image query", "Failed to add image to face", kDisplay};
    return run_step(connection, insert, kMethod, context, {face_id, image_id, embedding_id});
  });
}

// Deletes nothing: the row stays with is_removed set, so it remains on record that this box was
// taken from this person, and get_image_faces stops listing it. All three ids must match, and an
// UPDATE that matches no row is not an error in SQL. A single statement is atomic in SQLite, so no
// explicit transaction is opened.
Status delete_image_from_face(std::int64_t face_id, std::int64_t image_id,
                              std::int64_t embedding_id) {
  constexpr std::string_view kMethod = "delete_image_from_face";
  const ContextMap context{{"face_id", std::to_string(face_id)},
                           {"image_id", std::to_string(image_id)},
                           {"embedding_id", std::to_string(embedding_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  const LabelStep update{
      "UPDATE face_images SET is_removed = 1 WHERE face_id = ? AND image_id = ? AND embedding_id = ?",
      "Failed to prepare remove image query", "Failed to remove image from face",
      "Unable to remove image from face"};
  if (Status ok = run_step(*connection, update, kMethod, context, {face_id, image_id, embedding_id});
      !ok) {
    return ok;
  }
  // The result of closing is the result of the command, so an error here does not mean that the
  // update failed to run.
  return close_database(std::move(*connection));
}

// Removes the box itself together with the labels of every person on it, unlike
// delete_image_from_face, which only marks one label.
Status delete_face_image_embedding(std::int64_t embedding_id) {
  constexpr std::string_view kMethod = "delete_face_image_embedding";
  const ContextMap context{{"embedding_id", std::to_string(embedding_id)}};
  return in_transaction(
      kMethod, context, "Unable to remove face image", [&](const Connection& connection) -> Status {
        // Labels go before the box, so at no point does a label refer to a box that is gone. A box
        // without labels is fine: the DELETE matches nothing and the command goes on.
        const LabelStep labels{"DELETE FROM face_images WHERE embedding_id = ?",
                               "Failed to prepare remove face image query",
                               "Failed to remove face image", "Unable to remove face image"};
        if (Status ok = run_step(connection, labels, kMethod, context, {embedding_id}); !ok) {
          return ok;
        }
        // remove_face_boxes takes a list of ids, hence an array of one.
        const std::int64_t box[] = {embedding_id};
        if (auto removed = remove_face_boxes(connection, kImageFaceBoxes, box); !removed) {
          // Returning the error from the body also undoes the label deletion above, so the box
          // keeps its labels when it cannot be removed.
          return std::unexpected(to_app_error(removed.error(), kMethod, context,
                                              "Failed to remove embedding",
                                              "Unable to remove embedding", kActionRetryOrRestart));
        }
        return {};
      });
}

}  // namespace quillory
