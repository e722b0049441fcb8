// What a watermark design with a large picture costs the window: the page
// sends the picture as a JSON list of numbers and gets it back the same way
// from every list of designs. Each case runs once in a forked child (its
// peak resident size is the child's alone) on a data directory holding one
// stored design with the same picture:
//   create/<MB>/old_path  what the main thread did before: the JSON library's
//                         reader (a tree node per byte), the record read
//                         from the tree, the INSERT and the read-back, and
//                         the JSON library's writer (a tree again); the old
//                         code is gone, so this is rebuilt from the same
//                         library calls
//   create/<MB>/dispatch  the page's path now: dispatch_command_text with the
//                         call's text; main_thread_ms is until it returns,
//                         answered_ms until the answer is written
//   list/<MB>/...         the same for list_watermarks
//   copy/<MB>             the floor: one copy of the call's text
// Counters: main_thread_ms (time the calling thread was held), answered_ms,
// peak_rss_MB. WebKit's own share (carrying the message between the page's
// process and ours) is not in these figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/paths.h"
#include "shell/dispatch.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A picture-like byte list: every value, no runs.
CreateWatermarkInput design_of(std::size_t megabytes) {
  CreateWatermarkInput input;
  input.name = "large";
  input.watermark_type = WatermarkType::image;
  input.image_format = "png";
  input.image_data = std::vector<std::uint8_t>(megabytes * 1000 * 1000);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : *input.image_data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return input;
}

// The call's arguments as the page's JSON.stringify writes them.
std::string create_args(const CreateWatermarkInput& input) {
  Watermark design;
  static_cast<CreateWatermarkInput&>(design) = input;
  const std::string fields = design_json_text(design);
  return R"({"input":{)" + fields.substr(std::string_view(R"({"id":0,)").size()) + "}";
}

// The JSON library's tree of a design, as the answers were written before.
Json old_tree(const Watermark& design) {
  Json json = Json::object();
  json["id"] = design.id;
  json["name"] = design.name;
  json["watermark_type"] = to_string(design.watermark_type);
  json["text_content"] = design.text_content ? Json(*design.text_content) : Json();
  json["text_color"] = design.text_color ? Json(*design.text_color) : Json();
  json["image_data"] = design.image_data ? Json(*design.image_data) : Json();
  json["image_format"] = design.image_format ? Json(*design.image_format) : Json();
  json["mode"] = to_string(design.mode);
  json["position"] = to_string(design.position);
  for (const auto& [key, number] :
       {std::pair{"tile_spacing_x", design.tile_spacing_x}, {"tile_spacing_y", design.tile_spacing_y},
        {"size_percent", design.size_percent}, {"opacity", design.opacity},
        {"rotation", design.rotation}, {"margin_percent", design.margin_percent}}) {
    json[key] = number;
  }
  return json;
}

struct Timing {
  double main_thread_ms = 0;
  double answered_ms = 0;
};

// The new path: the call as the window hands it over, answered off the
// calling thread.
Timing through_dispatch(std::string_view command, std::string args) {
  std::promise<void> answered;
  const auto start = Clock::now();
  dispatch_command_text(command, std::move(args), CallOrigin{"main", true},
                        [&answered](CommandReply reply) {
                          if (!reply.ok) std::abort();
                          answered.set_value();
                        });
  Timing timing{ms_since(start), 0};
  answered.get_future().wait();
  timing.answered_ms = ms_since(start);
  return timing;
}

// The old path, all of it on the calling thread.
Timing create_old_path(const std::string& args) {
  const auto start = Clock::now();
  const PayloadJson payload = PayloadJson::parse(args);
  auto input = read_record_arg(payload.at("input"), std::type_identity<CreateWatermarkInput>{});
  if (!input) std::abort();
  auto stored = create_watermark(*input);
  if (!stored) std::abort();
  const std::string answer = dump_json(old_tree(*stored));
  benchmark::DoNotOptimize(answer.data());
  const double ms = ms_since(start);
  return {ms, ms};
}

Timing list_old_path() {
  const auto start = Clock::now();
  auto designs = list_watermarks();
  if (!designs) std::abort();
  Json list = Json::array();
  for (const Watermark& design : *designs) list.push_back(old_tree(design));
  const std::string answer = dump_json(list);
  benchmark::DoNotOptimize(answer.data());
  const double ms = ms_since(start);
  return {ms, ms};
}

Timing copy_floor(const std::string& args) {
  const auto start = Clock::now();
  std::string copy = args;
  benchmark::DoNotOptimize(copy.data());
  const double ms = ms_since(start);
  return {ms, ms};
}

enum class Case { create_old, create_new, list_old, list_new, copy };

// Runs `which` in a fresh child on its own copy of a data directory holding
// one stored design: no pool thread, connection or buffer of the parent
// counts. The child's timing comes back through a pipe.
void run_case(benchmark::State& state, Case which) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  Timing timing;
  long peak_kb = 0;
  for (auto _ : state) {
    int channel[2];
    if (::pipe(channel) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) ::_exit(1);
      replace_app_data_dir_for_testing(pattern);
      std::string args;
      {
        const CreateWatermarkInput input = design_of(megabytes);
        if (!create_watermark(input)) ::_exit(1);
        args = create_args(input);
      }
      Timing measured;
      switch (which) {
        case Case::create_old:
          measured = create_old_path(args);
          break;
        case Case::create_new:
          measured = through_dispatch("create_watermark", std::move(args));
          break;
        case Case::list_old:
          args = {};
          measured = list_old_path();
          break;
        case Case::list_new:
          args = {};
          measured = through_dispatch("list_watermarks", "{}");
          break;
        case Case::copy:
          measured = copy_floor(args);
          break;
      }
      std::filesystem::remove_all(pattern);
      if (::write(channel[1], &measured, sizeof measured) != sizeof measured) ::_exit(1);
      ::_exit(0);
    }
    ::close(channel[1]);
    if (::read(channel[0], &timing, sizeof timing) != sizeof timing) std::abort();
    ::close(channel[0]);
    rusage usage{};
    int status = 0;
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    peak_kb = usage.ru_maxrss;
    state.SetIterationTime(timing.main_thread_ms / 1000.0);
  }
  state.counters["main_thread_ms"] = timing.main_thread_ms;
  state.counters["answered_ms"] = timing.answered_ms;
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

void register_cases() {
  const std::pair<const char*, Case> cases[] = {
      {"create/old_path", Case::create_old}, {"create/dispatch", Case::create_new},
      {"list/old_path", Case::list_old},     {"list/dispatch", Case::list_new},
      {"copy/floor", Case::copy}};
  for (const auto& [name, which] : cases) {
    benchmark::RegisterBenchmark(name, [which = which](benchmark::State& state) {
      run_case(state, which);
    })
        ->Arg(10)
        ->Arg(31)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace quillory

int main(int argc, char** argv) {
  quillory::register_cases();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
