// A folder's whole post-processing on a real 50k-image library, through the
// folder task path: the watcher indexes a new photo, then the folder's
// periodic check (check_folder_interval, what "refresh" and the hourly check
// run) fills its vector and faces from the fake AI service on 127.0.0.1 and
// runs the duplicate, group and people passes.
//
// The library: 50,000 images (QUILLORY_BENCH_IMAGES) with random vectors,
// one in ten a near copy of an earlier one (or see QUILLORY_BENCH_BASES); a
// face box on every third image around one of 20 people, each with 5 hand
// labels; 10 groups of 10 manual members and 2 keywords, three of them with
// a date range. Face detection is on. The photos are empty files (the check
// reads rows, and only asks whether each row's file is still there); the
// new photo is a real one.
//
// BM_FirstRun: the check over the fresh library (every pass from scratch).
// BM_OneNewImage: a new JPEG copied into the watched folder; watcher_s is
// the time until its row is stored (the watcher's 5 s debounce included),
// the benchmark's time and cpu_s are the check that follows, arrival_cpu_s
// the CPU from the copy to the end of the check, to_clusters_cpu_s to the
// end of the duplicate step (its rows written).
// BM_RestartThenOneNewImage: the same after a start of the program (the
// passes' memory dropped, their saved states kept); state_MB and
// state_write_ms are the saved states' size and the time to write them. After it, the
// rows of the three passes are compared with passes that remember nothing,
// and the group and people rows with the literal passes (the duplicate
// pass's literal form takes minutes at this size: QUILLORY_BENCH_FULL=1).
// cpu_s is user + system time of every thread (the fake service is another
// process); peak_MB the peak resident size during the case.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "embeddings/clusters.h"
#include "embeddings/detail/cluster_memory.h"
#include "embeddings/pass_state_file.h"
#include "faces/detail/extension_pass.h"
#include "fake_service.h"
#include "folders/detail/folder_checks.h"
#include "folders/post_process.h"
#include "groups/detail/filling.h"
#include "groups/groups.h"
#include "platform/image_codec/image_codec.h"
#include "process_usage.h"
#include "shell/post_process_wiring.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;
using bench::cpu_seconds;
using bench::peak_memory_mb;
using bench::reset_peak_memory;

constexpr std::size_t kDim = 1152;
constexpr int kGroups = 10, kGroupSamples = 10, kKeywords = 2;
constexpr int kPeople = 20, kLabels = 5;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
    std::abort();
  }
}

int image_count() {
  const char* value = std::getenv("QUILLORY_BENCH_IMAGES");
  return value != nullptr && *value != '\0' ? std::atoi(value) : 50000;
}

// QUILLORY_BENCH_BASES=k: every vector near one of k random ones, so the
// folder has about k clusters and a pass from scratch costs N x k distances
// instead of N x N (for large folders, where the random library's first
// pass takes too long to wait for; what a resumed pass costs does not
// depend on it).
int base_count() {
  const char* value = std::getenv("QUILLORY_BENCH_BASES");
  return value != nullptr && *value != '\0' ? std::atoi(value) : 0;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<float> random_vector(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> v(kDim);
  for (float& x : v) x = unit(rng);
  return v;
}

std::vector<float> near(const std::vector<float>& base, float spread, std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> v = base;
  for (float& x : v) x += spread * unit(rng);
  return v;
}

void run(Statement& statement, SqlValues values) {
  auto ran = run_once(statement, values);
  must(ran.has_value(), "insert a row: " + (ran ? std::string() : ran.error().message));
}

// The library's rows in one transaction.
std::int64_t build_library(const fs::path& root, int images) {
  std::mt19937 rng(42);
  auto db = initialize_database();
  must(db.has_value(), "open the database");
  must(db->exec("BEGIN IMMEDIATE").has_value(), "begin");
  must(db->exec("INSERT INTO folders (path, detect_faces, last_checked_at) VALUES ('" +
                root.string() + "', 1, '2000-01-01 00:00:00')")
           .has_value(),
       "folder");
  const std::int64_t folder = db->last_insert_rowid();
  auto image = Statement::prepare(*db,
                                  "INSERT INTO images (path, folder_id, hash, image_created_at, "
                                  "image_modified_at, face_processed) VALUES (?, ?, ?, ?, ?, 1)");
  auto vector = Statement::prepare(*db, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  auto box =
      Statement::prepare(*db,
                         "INSERT INTO face_image_embeddings (x_start, y_start, x_end, "
                         "y_end, face_id, image_id, vector) VALUES (0.0, 0.0, 1.0, 1.0, -1, ?, ?)");
  must(image && vector && box, "prepare");
  std::vector<std::vector<float>> made;
  std::vector<std::vector<float>> people;
  for (int p = 0; p < kPeople; ++p) people.push_back(random_vector(rng));
  std::uniform_real_distribution<float> face_spread(0.0f, 0.5f);
  std::vector<std::int64_t> boxes;  // hand-labelled, of person b % kPeople
  std::vector<std::int64_t> box_images;
  std::vector<std::vector<float>> bases;
  for (int b = 0; b < base_count(); ++b) bases.push_back(random_vector(rng));
  for (int i = 0; i < images; ++i) {
    std::vector<float> v =
        !bases.empty()
            ? near(bases[std::uniform_int_distribution<std::size_t>(0, bases.size() - 1)(rng)],
                   0.02f, rng)
        : i % 10 == 9
            ? near(made[std::uniform_int_distribution<std::size_t>(0, made.size() - 1)(rng)], 0.02f,
                   rng)
            : random_vector(rng);
    const std::int64_t t = 1'600'000'000 + std::int64_t{i} * 600;
    const fs::path photo = root / (std::to_string(i) + ".jpg");
    // An empty file: the check looks only at whether a row's file is there.
    std::ofstream{photo};
    run(*image, {photo.string(), folder, "h" + std::to_string(i), t, t});
    const std::int64_t id = db->last_insert_rowid();
    run(*vector, {id, vector_to_blob(v)});
    if (i % 3 == 0) {
      const int person = (i / 3) % kPeople;
      const bool label = i / 3 < kPeople * kLabels;  // each person's first kLabels boxes
      run(*box, {id, vector_to_blob(near(people[person], label ? 0.02f : face_spread(rng), rng))});
      if (label) {
        boxes.push_back(db->last_insert_rowid());
        box_images.push_back(id);
      }
    }
    made.push_back(std::move(v));
  }
  for (int p = 0; p < kPeople; ++p) {
    must(db->exec("INSERT INTO faces (name, folder_id) VALUES ('p" + std::to_string(p) + "', " +
                  std::to_string(folder) + ")")
             .has_value(),
         "person");
  }
  auto label = Statement::prepare(*db,
                                  "INSERT INTO face_images (face_id, image_id, embedding_id, "
                                  "added_manually) VALUES (?, ?, ?, 1)");
  must(label.has_value(), "prepare labels");
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    run(*label, {static_cast<std::int64_t>(b % kPeople) + 1, box_images[b], boxes[b]});
  }
  auto group = Statement::prepare(*db,
                                  "INSERT INTO groups (name, folder_id, start_timestamp, "
                                  "end_timestamp) VALUES (?, ?, ?, ?)");
  auto member = Statement::prepare(
      *db, "INSERT INTO group_images (group_id, image_id, added_manually) VALUES (?, ?, 1)");
  auto keyword = Statement::prepare(
      *db, "INSERT INTO group_keywords (group_id, keyword, vector) VALUES (?, 'k', ?)");
  must(group && member && keyword, "prepare groups");
  std::uniform_int_distribution<std::int64_t> any_image(1, images);
  for (int g = 0; g < kGroups; ++g) {
    const std::int64_t start = 1'600'000'000 + std::int64_t{g} * 3'000'000;
    const auto from = g < 3 ? std::optional(start) : std::nullopt;
    const auto to = g < 3 ? std::optional(start + 1'000'000) : std::nullopt;
    run(*group, {"g" + std::to_string(g), folder, from, to});
    const std::int64_t id = db->last_insert_rowid();
    for (int s = 0; s < kGroupSamples; ++s) run(*member, {id, any_image(rng)});
    for (int k = 0; k < kKeywords; ++k) {
      std::vector<float> centre = made[static_cast<std::size_t>(any_image(rng) - 1)];
      for (float& x : centre) x *= 0.00035f;
      run(*keyword, {id, vector_to_blob(centre)});
    }
  }
  must(db->exec("COMMIT").has_value(), "commit");
  return folder;
}

// The process's CPU time when the duplicate step of the last check ended.
std::atomic<double> clusters_done_cpu{0};

// Made on first use; the directory goes when the process ends.
struct Library {
  fs::path dir;
  std::int64_t folder = 0;
  std::optional<process::Child> service;
  fs::path root() const { return dir / "library"; }
  ~Library() {
    service.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

Library& library() {
  static Library made;
  if (made.folder != 0) return made;
  made.dir =
      fs::temp_directory_path() / ("quillory-bench-post-process-" + std::to_string(::getpid()));
  fs::remove_all(made.dir);
  fs::create_directories(made.dir / "data" / "thumbnails");
  fs::create_directories(made.root());
  set_app_data_dir(made.dir / "data");
  made.service = bench::start_fake_service();
  made.folder = build_library(made.root(), image_count());
  install_embeddings_post_process_steps();
  install_groups_post_process_steps();
  install_faces_post_process_steps();
  edit_post_process_steps([](PostProcessSteps& steps) {
    steps.update_image_clusters = [clusters = steps.update_image_clusters](std::int64_t folder) {
      Status done = clusters(folder);
      clusters_done_cpu = cpu_seconds();
      return done;
    };
  });
  return made;
}

std::vector<std::string> texts(const std::string& sql) {
  auto db = initialize_database();
  must(db.has_value(), "open");
  auto query = Statement::prepare(*db, sql);
  must(query.has_value(), "prepare " + sql);
  std::vector<std::string> out;
  while (*query->step()) out.push_back(query->column_text(0).value_or(""));
  return out;
}

// The rows the three passes write.
struct PassRows {
  std::vector<std::string> duplicates, groups, faces;
  bool operator==(const PassRows&) const = default;
};

PassRows pass_rows() {
  return {texts("SELECT cluster_id || ':' || image_id FROM duplicate_items ORDER BY id"),
          texts("SELECT group_id || ':' || image_id FROM group_images WHERE added_manually = 0 "
                "AND is_removed = 0 ORDER BY id"),
          texts("SELECT face_id || ':' || embedding_id FROM face_images WHERE added_manually = 0 "
                "ORDER BY id")};
}

void timed_check(benchmark::State& state, std::int64_t folder) {
  reset_peak_memory();
  const double cpu = cpu_seconds();
  for (auto _ : state) must(check_folder_interval(folder).has_value(), "the folder check");
  state.counters["cpu_s"] = cpu_seconds() - cpu;
  state.counters["peak_MB"] = peak_memory_mb();
}

// Compares the rows with passes that remember nothing, then (groups, people;
// duplicates with QUILLORY_BENCH_FULL=1) with the literal passes.
void check_rows(benchmark::State& state, std::int64_t folder) {
  const PassRows ours = pass_rows();
  state.counters["clusters_rows"] = static_cast<double>(ours.duplicates.size());
  state.counters["group_rows"] = static_cast<double>(ours.groups.size());
  state.counters["face_rows"] = static_cast<double>(ours.faces.size());
  forget_remembered_passes();
  groups_detail::forget_group_decisions();
  faces_detail::forget_face_decisions();
  must(update_image_clusters(folder).has_value(), "duplicates");
  must(run_group_pass(folder, false).has_value(), "groups");
  must(extend_image_faces(folder).has_value(), "faces");
  if (pass_rows() != ours)
    return state.SkipWithError("rows differ from passes remembering nothing");
  must(
      groups_detail::extend_groups_with(folder, false, groups_detail::Scoring::literal).has_value(),
      "literal groups");
  must(faces_detail::extend_faces_with(folder, true, faces_detail::Matching::literal).has_value(),
       "literal faces");
  const PassRows literal = pass_rows();
  if (literal.groups != ours.groups || literal.faces != ours.faces) {
    return state.SkipWithError("group or people rows differ from the literal passes");
  }
  const char* full = std::getenv("QUILLORY_BENCH_FULL");
  if (full == nullptr || std::string(full) != "1") return;
  std::vector<Embedding> embeddings;
  auto db = initialize_database();
  must(db.has_value(), "open");
  auto read = Statement::prepare(*db,
                                 "SELECT id, vector FROM image_embeddings WHERE id IN (SELECT id "
                                 "FROM images WHERE folder_id = ?)");
  must(read && bind_values(*read, {folder}).has_value(), "read vectors");
  while (*read->step()) {
    embeddings.push_back({read->column_int64(0), blob_to_vector(read->column_blob(1))});
  }
  std::vector<std::string> rows;
  const auto clusters = cluster_embeddings_reference(embeddings);
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    for (const std::int64_t id : clusters[c]) {
      rows.push_back(std::to_string(c) + ":" + std::to_string(id));
    }
  }
  if (rows != ours.duplicates) state.SkipWithError("duplicate rows differ from the literal pass");
}

void BM_FirstRun(benchmark::State& state) {
  Library& lib = library();
  timed_check(state, lib.folder);
  state.counters["images"] = image_count();
}

// A 1200x800 JPEG unlike any other.
void write_new_photo(const fs::path& file) {
  codec::RasterImage picture;
  picture.width = 1200;
  picture.height = 800;
  picture.channels = 3;
  picture.samples.resize(std::size_t{1200} * 800 * 3);
  const auto salt = static_cast<std::size_t>(std::random_device{}());
  for (std::size_t i = 0; i < picture.samples.size(); ++i) {
    picture.samples[i] = static_cast<std::uint8_t>((i / 3 % 1200) * 7 + i / 3600 + salt);
  }
  auto jpeg = codec::encode_jpeg(picture, 85);
  must(jpeg.has_value(), "encode a JPEG");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
}

// Asked every 20 ms while the watcher works: a lookup by path, so that the
// asking costs next to nothing of the CPU measured.
bool has_row(const fs::path& photo) {
  auto db = initialize_database();
  must(db.has_value(), "open");
  auto count = query_int64(*db, "SELECT COUNT(*) FROM images WHERE path = ?", {photo.string()});
  must(count.has_value(), "look for the row");
  return *count > 0;
}

// A new photo through the watcher, then the check. arrival_cpu_s: CPU from
// the photo's arrival to the end of the check (the debounce costs none).
void new_photo_then_check(benchmark::State& state, const std::string& name) {
  Library& lib = library();
  std::promise<void> ready;
  set_folder_watch_ready_hook([&](std::int64_t) { ready.set_value(); });
  std::jthread watcher(
      [&](std::stop_token stop) { (void)start_watching_folder(lib.folder, std::move(stop)); });
  ready.get_future().wait();
  set_folder_watch_ready_hook({});
  const fs::path staged = lib.dir / name;
  write_new_photo(staged);
  const double copied = now_seconds();
  const double arrival_cpu = cpu_seconds();
  fs::rename(staged, lib.root() / name);
  while (!has_row(lib.root() / name)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  state.counters["watcher_s"] = now_seconds() - copied;
  timed_check(state, lib.folder);
  state.counters["arrival_cpu_s"] = cpu_seconds() - arrival_cpu;
  state.counters["to_clusters_cpu_s"] = clusters_done_cpu.load() - arrival_cpu;
  watcher.request_stop();
  watcher.join();
}

void BM_OneNewImage(benchmark::State& state) {
  new_photo_then_check(state, "new.jpg");
  check_rows(state, library().folder);
}

// The saved states of the folder: their size, and what writing them again
// costs (what each pass adds to save them).
void saved_state_counters(benchmark::State& state, std::int64_t folder) {
  double bytes = 0, write_s = 0;
  for (const char* kind : {"clusters", "groups", "people-images"}) {
    const auto contents = load_pass_state(kind, folder);
    if (!contents) return state.SkipWithError("a pass left no saved state");
    bytes += static_cast<double>(fs::file_size(pass_state_path(kind, folder)));
    const double start = now_seconds();
    must(save_pass_state(kind, folder, *contents), "save a state");
    write_s += now_seconds() - start;
  }
  state.counters["state_MB"] = bytes / 1e6;
  state.counters["state_write_ms"] = write_s * 1e3;
}

// The program started again (what the passes keep in memory is gone), then
// one new photo.
void BM_RestartThenOneNewImage(benchmark::State& state) {
  forget_remembered_passes(Forgetting::memory_only);
  groups_detail::forget_group_decisions(Forgetting::memory_only);
  faces_detail::forget_face_decisions(Forgetting::memory_only);
  new_photo_then_check(state, "after-restart.jpg");
  saved_state_counters(state, library().folder);
  check_rows(state, library().folder);
}

BENCHMARK(BM_FirstRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneNewImage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestartThenOneNewImage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
