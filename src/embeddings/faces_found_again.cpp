// The labels held for a changed picture meet the faces found in it.
//
// A held label goes back onto a new box when the box is in the same place
// and shows a face the people passes would call the same person:
//  - same place: the boxes overlap by at least kSamePlace of their union
//    (intersection over union; a re-encode or a metadata edit gives back the
//    same box or one a few pixels off, a face elsewhere overlaps little).
//    Degenerate boxes of no area are the same place only when equal.
//  - near vector: cosine distance below kFaceMatchThreshold, the distance
//    under which the people passes attach a box to a person's sample. A
//    label says who the face is, and this is the test the program already
//    trusts for that; a tighter one would take hand-set labels off faces
//    that a light edit (re-encode, colour touch) left recognisably the
//    same, while the place check keeps a label from moving onto another
//    face.
// Each old box takes at most one new box and each new box at most one old
// one: old boxes in id order, each the nearest new box still free.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "embeddings/clusters.h"
#include "embeddings/detail/faces.h"

namespace quillory {
namespace {

constexpr double kSamePlace = 0.8;

double area(const FacePlace& p) {
  return std::max(0.0, p.x_end - p.x_start) * std::max(0.0, p.y_end - p.y_start);
}

bool same_place(const FacePlace& a, const FacePlace& b) {
  if (a.frame != b.frame) return false;
  const double overlap =
      std::max(0.0, std::min(a.x_end, b.x_end) - std::max(a.x_start, b.x_start)) *
      std::max(0.0, std::min(a.y_end, b.y_end) - std::max(a.y_start, b.y_start));
  const double joined = area(a) + area(b) - overlap;
  if (!(joined > 0.0)) {
    return a.x_start == b.x_start && a.y_start == b.y_start && a.x_end == b.x_end &&
           a.y_end == b.y_end;
  }
  return overlap / joined >= kSamePlace;
}

}  // namespace

std::optional<float> held_face_distance(const HeldLabel& held, const StoredFaceBox& found) {
  if (!same_place(held.place, found.place)) return std::nullopt;
  auto distance = cosine_distance(held.vector, found.vector);
  // NaN (a zero vector) fails the comparison: no match.
  if (!distance || !(*distance < kFaceMatchThreshold)) return std::nullopt;
  return *distance;
}

DbResult<void> settle_held_labels(const Connection& connection, const FaceBoxTables& tables,
                                  std::int64_t owner, std::span<const StoredFaceBox> boxes) {
  auto held = held_face_labels(connection, tables, owner);
  if (!held) return std::unexpected(held.error());
  if (held->empty()) return {};
  std::vector<bool> taken(boxes.size(), false);
  // The labels come grouped by old box; the first of a group decides for all.
  std::map<std::int64_t, std::optional<std::size_t>> chosen;
  for (const HeldLabel& label : *held) {
    auto [at, fresh] = chosen.try_emplace(label.box);
    if (fresh) {
      float best = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (taken[i]) continue;
        const auto distance = held_face_distance(label, boxes[i]);
        if (distance && *distance < best) {
          best = *distance;
          at->second = i;
        }
      }
      if (at->second) taken[*at->second] = true;
    }
    if (!at->second) continue;
    if (auto put = put_back_held_label(connection, tables, label.id, boxes[*at->second].id); !put) {
      return put;
    }
  }
  return drop_held_labels(connection, tables, owner);
}

}  // namespace quillory
