// Reading the service's embedding reply is on the path of every indexed batch
// and every uncached text search: ten vectors of 1152 floats per batch.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/api.h"

namespace {

std::string embedding_reply(int vectors) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::string body = "{\"result\":[";
  for (int v = 0; v < vectors; ++v) {
    body += v ? ",[" : "[";
    for (int i = 0; i < 1152; ++i) {
      if (i) body += ',';
      body += std::to_string(value(random));
    }
    body += ']';
  }
  return body + "]}";
}

void BM_ReadEmbeddingReply(benchmark::State& state) {
  const std::string body = embedding_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = quillory::read_get_embedding_response(body);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadEmbeddingReply)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
