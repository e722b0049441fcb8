// The fast form of the greedy duplicate pass.
//
// Centroids live in blocks of eight, element-major (for element i the eight
// centroids' values side by side), so one vector register holds element i of
// eight centroids and each lane sums its own products in element order, as
// the scalar definition does; with contraction off the sums are bit-identical.
// Thirty-two images are swept over all centroids at once, a cache-sized tile
// of centroids at a time (one read of the centroids from memory per 32
// images, not per image). The greedy order still rules: a centroid that
// changed, or a cluster that opened, while the images are resolved one after
// another is measured again, with the block of eight it lies in. Norms are
// cached per centroid and per image; a cluster keeps the running sum of its
// members, so a join costs one pass over the vector. With many centroids the
// sweep is shared by worker threads, each taking whole blocks and also
// finding, for each image, the nearest of its own centroids; the images are
// then resolved in order from those few candidates. A part whose candidate
// changed during the batch is searched again without the changed centroids,
// which are measured anew, so the choice is the one the single loop over
// every centroid makes: the smallest distance under the threshold, the
// earliest cluster on a tie.
//
// The state (centroid blocks, running sums, member ids) outlives a call, so
// a pass can be continued with later images (ClusterProgress).
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "embeddings/clusters.h"
#include "embeddings/dot_blocks.h"

namespace quillory {
namespace {

constexpr std::size_t kLanes = kDotLanes;
// Images per sweep: four groups of kDotBatch share each tile of centroids.
constexpr std::size_t kBatch = 4 * kDotBatch;
// Centroid blocks per tile: 8 x 8 x 1152 floats, 295 KB, fit a core's cache.
constexpr std::size_t kTileBlocks = 8;
// Below this many blocks a sweep is too short to be worth waking threads.
constexpr std::size_t kMinBlocksForThreads = 48;

// Worker threads that run one job together with the caller, then wait for
// the next; started on first use, joined on destruction.
class SweepWorkers {
 public:
  ~SweepWorkers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
  }

  // job(part, parts) for every part; returns when all parts are done.
  void run(const std::function<void(unsigned, unsigned)>& job) {
    if (threads_.empty()) start_threads();
    const unsigned parts = static_cast<unsigned>(threads_.size()) + 1;
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      parts_ = parts;
      pending_ = parts - 1;
      ++generation_;
    }
    start_.notify_all();
    job(0, parts);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

  static unsigned extra_threads() {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::min(hardware, 8u) - 1;
  }

 private:
  void start_threads() {
    const unsigned extra = extra_threads();
    for (unsigned part = 1; part <= extra; ++part) {
      threads_.emplace_back([this, part] { work(part); });
    }
  }

  void work(unsigned part) {
    std::uint64_t seen = 0;
    while (true) {
      const std::function<void(unsigned, unsigned)>* job;
      unsigned parts;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
        parts = parts_;
      }
      (*job)(part, parts);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned, unsigned)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned parts_ = 1;
  unsigned pending_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // declared last: joined before the rest goes
};

class CentroidSet {
 public:
  explicit CentroidSet(std::size_t dim) : dim_(dim) {}

  std::size_t size() const { return ids_.size(); }
  std::size_t block_count() const { return (size() + kLanes - 1) / kLanes; }
  const float* blocks() const { return blocks_.data(); }
  float norm(std::size_t c) const { return norms_[c]; }
  const std::vector<std::int64_t>& members(std::size_t c) const { return ids_[c]; }
  const std::vector<std::uint32_t>& cluster_of() const { return cluster_of_; }

  std::size_t memory_bytes() const {
    // Blocks reserved beyond their size are never touched, so never resident.
    std::size_t bytes = blocks_.size() * sizeof(float) + norms_.capacity() * sizeof(float) +
                        cluster_of_.capacity() * sizeof(std::uint32_t);
    for (const auto& ids : ids_) bytes += sizeof ids + ids.capacity() * sizeof(std::int64_t);
    for (const auto& sum : sums_) bytes += sizeof sum + sum.capacity() * sizeof(float);
    return bytes;
  }

  // Room for `more` further centroids without moving the blocks, growing by
  // at least half so that small additions rarely move them.
  void reserve(std::size_t more) {
    const std::size_t needed = (size() + more + kLanes - 1) / kLanes * kLanes * dim_;
    if (needed <= blocks_.capacity()) return;
    blocks_.reserve(std::max(needed, blocks_.capacity() + blocks_.capacity() / 2));
    const std::size_t count = std::max(size() + more, ids_.capacity() + ids_.capacity() / 2);
    ids_.reserve(count);
    sums_.reserve(count);
    norms_.reserve(count);
    cluster_of_.reserve(cluster_of_.size() + more);
  }

  void open(const Embedding& e) {
    const std::size_t c = size();
    if (c % kLanes == 0) blocks_.resize(blocks_.size() + dim_ * kLanes, 0.0f);
    float* column = column_of(c);
    for (std::size_t i = 0; i < dim_; ++i) column[i * kLanes] = e.vector[i];
    ids_.push_back({e.id});
    cluster_of_.push_back(static_cast<std::uint32_t>(c));
    sums_.emplace_back();
    norms_.push_back(std::sqrt(self_dot(column, dim_, kLanes)));
  }

  void join(std::size_t c, const Embedding& e) {
    float* column = column_of(c);
    std::vector<float>& sum = sums_[c];
    if (sum.empty()) {
      // A single member's centroid is that member; its sum starts from zero.
      sum.resize(dim_);
      for (std::size_t i = 0; i < dim_; ++i) sum[i] = 0.0f + column[i * kLanes];
    }
    for (std::size_t i = 0; i < dim_; ++i) sum[i] = sum[i] + e.vector[i];
    ids_[c].push_back(e.id);
    cluster_of_.push_back(static_cast<std::uint32_t>(c));
    const float count = static_cast<float>(ids_[c].size());
    for (std::size_t i = 0; i < dim_; ++i) column[i * kLanes] = sum[i] / count;
    norms_[c] = std::sqrt(self_dot(column, dim_, kLanes));
  }

 private:
  float* column_of(std::size_t c) {
    return blocks_.data() + (c / kLanes) * dim_ * kLanes + c % kLanes;
  }
  const float* column_of(std::size_t c) const {
    return blocks_.data() + (c / kLanes) * dim_ * kLanes + c % kLanes;
  }

  std::size_t dim_;
  std::vector<float> blocks_;
  std::vector<std::vector<std::int64_t>> ids_;
  std::vector<std::vector<float>> sums_;  // empty while a cluster has one member
  std::vector<float> norms_;
  std::vector<std::uint32_t> cluster_of_;  // per image, in arrival order
};

// A centroid's distance from an image: the smallest under the threshold wins,
// the earliest centroid on a tie (the order of a loop over all centroids).
struct Nearest {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  float distance = 100.0f;
  std::size_t centroid = kNone;

  void consider(float d, std::size_t c) {
    if (d < kDuplicateThreshold && (d < distance || (d == distance && c < centroid))) {
      distance = d;
      centroid = c;
    }
  }
};

float distance_of(float dot, float centroid_norm, float query_norm) {
  return 1.0f - dot / (centroid_norm * query_norm);
}

// The nearest of centroids [first, last) by their swept dot products, leaving
// out those marked stale.
Nearest nearest_swept(const CentroidSet& set, const float* dots, float query_norm,
                      std::size_t first, std::size_t last, const std::vector<char>* stale) {
  Nearest best;
  for (std::size_t c = first; c < last; ++c) {
    if (stale != nullptr && (*stale)[c]) continue;
    best.consider(distance_of(dots[c], set.norm(c), query_norm), c);
  }
  return best;
}

bool uniform_nonempty(const std::vector<Embedding>& embeddings) {
  if (embeddings.empty() || embeddings.front().vector.empty()) return false;
  const std::size_t dim = embeddings.front().vector.size();
  return std::all_of(embeddings.begin(), embeddings.end(),
                     [&](const Embedding& e) { return e.vector.size() == dim; });
}

}  // namespace

struct ClusterProgress::State {
  explicit State(std::size_t dim) : set(dim) {}
  CentroidSet set;
  std::size_t images = 0;
};

ClusterProgress::ClusterProgress(std::size_t dim)
    : dim_(dim), state_(std::make_unique<State>(dim)) {}
ClusterProgress::~ClusterProgress() = default;
ClusterProgress::ClusterProgress(ClusterProgress&&) noexcept = default;
ClusterProgress& ClusterProgress::operator=(ClusterProgress&&) noexcept = default;

void ClusterProgress::reserve(std::size_t images) { state_->set.reserve(images); }

std::size_t ClusterProgress::image_count() const { return state_->images; }

std::size_t ClusterProgress::memory_bytes() const { return state_->set.memory_bytes(); }

std::vector<std::vector<std::int64_t>> ClusterProgress::kept() const {
  const CentroidSet& set = state_->set;
  std::vector<std::vector<std::int64_t>> kept;
  for (std::size_t c = 0; c < set.size(); ++c) {
    if (set.members(c).size() >= 2) kept.push_back(set.members(c));
  }
  return kept;
}

std::span<const std::uint32_t> ClusterProgress::cluster_of() const {
  return state_->set.cluster_of();
}

bool ClusterProgress::restore(std::span<const Embedding> embeddings,
                              std::span<const std::uint32_t> cluster_of) {
  CentroidSet& set = state_->set;
  if (cluster_of.size() != embeddings.size()) return false;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (embeddings[i].vector.size() != dim_ || cluster_of[i] > set.size()) return false;
    // The same open and join the pass made, so the same bits.
    if (cluster_of[i] == set.size()) {
      set.open(embeddings[i]);
    } else {
      set.join(cluster_of[i], embeddings[i]);
    }
    ++state_->images;
  }
  return true;
}

void ClusterProgress::extend(std::span<const Embedding> embeddings) {
  const std::size_t dim = dim_;
  CentroidSet& set = state_->set;
  SweepWorkers workers;  // per call: a kept state holds no threads
  const unsigned max_parts = SweepWorkers::extra_threads() + 1;
  std::vector<float> dots;
  // Per part: its centroids [first, last) and each image's nearest of them.
  std::vector<std::pair<std::size_t, std::size_t>> part_ranges(max_parts);
  std::vector<Nearest> part_nearest(max_parts * kBatch);
  std::vector<char> stale;              // centroids changed since the current sweep
  std::vector<std::size_t> stale_list;  // the same, in the order they changed
  std::vector<std::size_t> remeasured;  // blocks measured again for one image
  for (std::size_t start = 0; start < embeddings.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, embeddings.size() - start);
    const std::size_t groups = (count + kDotBatch - 1) / kDotBatch;
    const float* queries[kBatch];
    float query_norms[kBatch];
    for (std::size_t t = 0; t < kBatch; ++t) {
      // Short final batches repeat their first image; those rows are unused.
      queries[t] = embeddings[start + (t < count ? t : 0)].vector.data();
      query_norms[t] = std::sqrt(self_dot(queries[t], dim, 1));
    }
    const std::size_t swept = set.size();
    const std::size_t blocks = set.block_count();
    const std::size_t stride = blocks * kLanes;
    dots.resize(kBatch * stride);
    auto sweep_part = [&](unsigned part, unsigned parts) {
      const std::size_t first = blocks * part / parts;
      const std::size_t last = blocks * (part + 1) / parts;
      // A tile of centroids stays in the core's cache while every group of
      // images passes over it, instead of coming from memory once per group.
      for (std::size_t tile = first; tile < last; tile += kTileBlocks) {
        const std::size_t tile_end = std::min(last, tile + kTileBlocks);
        for (std::size_t g = 0; g < groups; ++g) {
          sweep_dot_blocks(set.blocks(), dim, tile, tile_end, queries + g * kDotBatch,
                           dots.data() + g * kDotBatch * stride, stride);
        }
      }
      const std::size_t from = std::min(first * kLanes, swept);
      const std::size_t to = std::min(last * kLanes, swept);
      part_ranges[part] = {from, to};
      for (std::size_t t = 0; t < count; ++t) {
        part_nearest[part * kBatch + t] =
            nearest_swept(set, dots.data() + t * stride, query_norms[t], from, to, nullptr);
      }
    };
    unsigned parts = 1;
    if (blocks >= kMinBlocksForThreads) {
      parts = max_parts;
      workers.run(sweep_part);
    } else {
      sweep_part(0, 1);
    }
    stale.assign(swept, 0);
    stale_list.clear();

    for (std::size_t t = 0; t < count; ++t) {
      const Embedding& e = embeddings[start + t];
      const float* v = e.vector.data();
      Nearest best;
      for (unsigned part = 0; part < parts; ++part) {
        const Nearest& candidate = part_nearest[part * kBatch + t];
        if (candidate.centroid == Nearest::kNone) continue;
        if (!stale[candidate.centroid]) {
          best.consider(candidate.distance, candidate.centroid);
        } else {
          const auto [from, to] = part_ranges[part];
          const Nearest rest =
              nearest_swept(set, dots.data() + t * stride, query_norms[t], from, to, &stale);
          if (rest.centroid != Nearest::kNone) best.consider(rest.distance, rest.centroid);
        }
      }
      // Centroids changed or opened since the sweep, measured again a block
      // of eight at a time.
      remeasured.clear();
      for (std::size_t c : stale_list) remeasured.push_back(c / kLanes);
      for (std::size_t c = swept; c < set.size(); c += kLanes) remeasured.push_back(c / kLanes);
      if (set.size() > swept) remeasured.push_back((set.size() - 1) / kLanes);
      std::sort(remeasured.begin(), remeasured.end());
      remeasured.erase(std::unique(remeasured.begin(), remeasured.end()), remeasured.end());
      for (std::size_t b : remeasured) {
        float block[kLanes];
        dot_block(set.blocks(), dim, b, v, block);
        for (std::size_t c = b * kLanes; c < std::min(set.size(), (b + 1) * kLanes); ++c) {
          if (c < swept && !stale[c]) continue;
          best.consider(distance_of(block[c % kLanes], set.norm(c), query_norms[t]), c);
        }
      }
      if (best.centroid != Nearest::kNone) {
        set.join(best.centroid, e);
        if (best.centroid < swept && !stale[best.centroid]) {
          stale[best.centroid] = 1;
          stale_list.push_back(best.centroid);
        }
      } else {
        set.open(e);
      }
    }
  }

  state_->images += embeddings.size();
}

std::vector<std::vector<std::int64_t>> cluster_embeddings(
    const std::vector<Embedding>& embeddings) {
  if (!uniform_nonempty(embeddings)) return cluster_embeddings_reference(embeddings);
  ClusterProgress progress(embeddings.front().vector.size());
  progress.reserve(embeddings.size());
  progress.extend(embeddings);
  return progress.kept();
}

}  // namespace quillory
