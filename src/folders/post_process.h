// A folder's post-processing: counters, then the steps that derive data from
// its indexed media, in this order: image vectors, video vectors, (with face
// detection) image faces and video faces, duplicate clusters, automatic
// groups, (with face detection) people in images and in videos.
//
// The derived-data steps belong to other subsystems, which install them with
// set_post_process_steps at start-up; an empty step is skipped. Each step
// ends the run with its Error; a step discards per-item failures itself.
//
// One run per folder at a time: a request while a run is going is coalesced
// with any other waiting request into a single follow-up run, which starts
// when the current one ends; every caller returns when a run that started
// after its request has ended, with that run's result. Overlapping runs would
// store the same vectors and face rows twice.
//
// Thread-safety: any thread; blocks the caller for the run.
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.h"

namespace quillory {

struct PostProcessSteps {
  std::function<Status(std::int64_t folder_id)> fill_image_embeddings;
  std::function<Status(std::int64_t folder_id)> fill_video_embeddings;
  std::function<Status(std::int64_t folder_id)> fill_face_embeddings;
  std::function<Status(std::int64_t folder_id)> fill_face_videos_embeddings;
  std::function<Status(std::int64_t folder_id)> update_image_clusters;
  std::function<Status(std::int64_t folder_id, bool non_repeating_groups)> extend_groups;
  std::function<Status(std::int64_t folder_id)> extend_image_faces;
  std::function<Status(std::int64_t folder_id)> extend_video_faces;
};

// Replaces the installed steps (tests).
void set_post_process_steps(PostProcessSteps steps);
// Changes some of the installed steps and keeps the others: how each
// subsystem installs its own at start-up, e.g.
//   edit_post_process_steps([](PostProcessSteps& s) { s.extend_groups = extend_groups; });
void edit_post_process_steps(const std::function<void(PostProcessSteps&)>& edit);

Status post_process_folder(std::int64_t folder_id, bool detect_faces, bool non_repeating_groups);

// How many callers wait for the folder's follow-up run (tests).
int post_process_waiting(std::int64_t folder_id);

}  // namespace quillory
