// Throughput of the JSON engine on a ~50 MB document of numbers and nested
// records shaped like a tree-ensemble artifact: typed record reads (text and
// file), generic value parsing, skipping, and the compact and pretty writers.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json/record.hpp"
#include "support/random.hpp"

namespace bench {

// Child indices and feature numbers are drawn at random, so the nodes form no tree that could be
// walked. Only the mix of integers, doubles and a flag matters here.
struct Node {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  double gain = 0.0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  bool missing_goes_left = false;
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<double> leaf_values;
  std::string name;
};

struct Ensemble {
  std::uint32_t artifact_version = 1;
  std::vector<Tree> trees;
  std::vector<std::vector<double>> history;
};

// Reads every member as unknown: the skipping path.
struct Nothing {};

}  // namespace bench

namespace venlora::json {
// Each traits specialization ties a JSON key to a member pointer. The key is a separate string, so
// renaming a C++ member leaves the text format as it was.
template <>
struct RecordTraits<bench::Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto fields = std::tuple{
      required("feature", &bench::Node::feature), required("threshold", &bench::Node::threshold),
      required("gain", &bench::Node::gain),       required("left", &bench::Node::left),
      required("right", &bench::Node::right),     required("missing_goes_left", &bench::Node::missing_goes_left)};
};
template <>
struct RecordTraits<bench::Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::tuple{required("nodes", &bench::Tree::nodes),
                                            required("leaf_values", &bench::Tree::leaf_values),
                                            required("name", &bench::Tree::name)};
};
template <>
struct RecordTraits<bench::Ensemble> {
  static constexpr std::string_view name = "Ensemble";
  static constexpr auto fields = std::tuple{required("artifact_version", &bench::Ensemble::artifact_version),
                                            required("trees", &bench::Ensemble::trees),
                                            defaulted("history", &bench::Ensemble::history)};
};
template <>
struct RecordTraits<bench::Nothing> {
  static constexpr std::string_view name = "Nothing";
  static constexpr auto fields = std::tuple{};
};
}  // namespace venlora::json

namespace {

using namespace venlora;

// The seed is fixed, so the same target gives the same document in every run. Whole trees are
// added until the estimate reaches the target: at 37,251 bytes a tree, 1,342 trees give
// 49,990,842, still below the default 50,000,000, so the loop stops at 1,343. A target of 0 gives
// no trees but still the history.
bench::Ensemble make_ensemble(std::size_t target_bytes) {
  SplitMix64 rng(7);
  bench::Ensemble e;
  std::size_t approx = 0;
  while (approx < target_bytes) {
    bench::Tree t;
    // The name is taken before the tree is appended, so numbering starts at tree_0.
    t.name = "tree_" + std::to_string(e.trees.size());
    for (int k = 0; k < 255; ++k) {
      bench::Node n;
      n.feature = rng.next_u64() % 500;
      n.threshold = (rng.next_f64() - 0.5) * 1000.0;
      n.gain = rng.next_f64() * 1e-3;
      n.left = rng.next_u64() % 511;
      n.right = rng.next_u64() % 511;
      n.missing_goes_left = (rng.next_u64() & 1) != 0;
      t.nodes.push_back(n);
    }
    for (int k = 0; k < 256; ++k) t.leaf_values.push_back(rng.next_f64() - 0.5);
    // A rough size of one tree as compact text: 255 nodes at 125 bytes and 256 leaf values at 21.
    // It only decides when to stop; the reported rates use the real text length, so an error here
    // does not distort them.
    approx += 255 * 125 + 256 * 21;
    e.trees.push_back(std::move(t));
  }
  for (int r = 0; r < 100; ++r) {
    std::vector<double> h;
    // The exponent runs from -20 (k = 0) to 19 (k = 39) and starts again at k = 40, so the number
    // code meets very small and very large magnitudes and not just values near one.
    for (int k = 0; k < 100; ++k) h.push_back(rng.next_f64() * std::pow(10.0, static_cast<int>(k % 40) - 20));
    e.history.push_back(std::move(h));
  }
  return e;
}

// Returns the shortest of the runs, the one least disturbed by other load. Whatever f assigns to
// captured variables stays after the call, and main relies on that to keep the texts it has
// written. With no repeats the result stays at 1e300.
template <class F>
double best_seconds(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    // Locals of f are destroyed before the second clock reading, so freeing a parsed result counts
    // towards its time.
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// MB means a million bytes: 50,000,000 bytes in 0.1 s print as 500.0 MB/s.
void report(const char* what, std::size_t bytes, double seconds) {
  std::printf("%-38s %8.1f MB/s  (%.3f s for %.1f MB)\n", what, static_cast<double>(bytes) / 1e6 / seconds, seconds,
              static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is in millions of bytes, so 5 asks for about 5,000,000. Text that does not
  // start with a number makes stoull throw.
  std::size_t target = argc > 1 ? std::stoull(argv[1]) * 1000000ull : 50'000'000ull;
  const int repeats = 3;
  bench::Ensemble e = make_ensemble(target);
  // "read" alone: only the typed text read, repeated (for profiling).
  if (argc > 2 && std::string(argv[2]) == "read") {
    // The text is made before the clock starts, so the ten timed runs contain parsing alone.
    std::string text = json::to_json(e);
    double t = best_seconds(10, [&] { (void)json::parse_json_text<bench::Ensemble>(text); });
    report("read typed record, text, compact", text.size(), t);
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "write") {
    std::string text;
    // Assigning to the outer string keeps the last text, whose length is needed for the report.
    double t = best_seconds(10, [&] { text = json::to_json(e); });
    report("write typed record, compact", text.size(), t);
    return 0;
  }
  // Here the parsed tree is discarded inside the timed call, so its release is included, unlike in
  // the generic value timing of the full run. The two figures are not directly comparable.
  if (argc > 2 && std::string(argv[2]) == "value") {
    std::string text = json::to_json(e);
    double t = best_seconds(5, [&] { (void)json::parse_value_text(text); });
    report("parse generic value, compact", text.size(), t);
    return 0;
  }

  std::string compact;
  // These two texts are also the input of the later reads, so the writers have to run first.
  double t_write_typed = best_seconds(repeats, [&] { compact = json::to_json(e); });
  std::string pretty;
  double t_write_pretty = best_seconds(repeats, [&] { pretty = json::to_json(e, json::Layout::pretty); });
  report("write typed record, compact", compact.size(), t_write_typed);
  report("write typed record, pretty", pretty.size(), t_write_pretty);

  auto out_path = std::filesystem::temp_directory_path() / "venlora_json_bench_out.json";
  // The partial file sits in the same folder as the final one, which keeps both on one file
  // system, as an atomic rename needs.
  auto out_temp = std::filesystem::temp_directory_path() / "venlora_json_bench_out.json.part";
  bool wrote = true;
  double t_write_file = best_seconds(repeats, [&] {
    auto s = json::write_json_file_atomically(out_path.string(), json::AtomicWriteOptions{false, out_temp.string()}, json::Layout::pretty,
                                              [&](json::Writer& w) { json::Codec<bench::Ensemble>::write(w, e); });
    // One failed write keeps this false for all later repeats, and the flag then seeds the overall
    // verdict below.
    wrote = wrote && s.has_value();
  });
  report("write typed record, file, pretty", pretty.size(), t_write_file);
  std::filesystem::remove(out_path);

  bool ok = wrote;
  double t_read_typed = best_seconds(repeats, [&] {
    auto r = json::parse_json_text<bench::Ensemble>(compact);
    // Comparing the tree count is a cheap guard against a partial result, and it adds almost
    // nothing to the timed work.
    ok = ok && r.has_value() && r->trees.size() == e.trees.size();
  });
  report("read typed record, text, compact", compact.size(), t_read_typed);
  double t_read_pretty = best_seconds(repeats, [&] {
    auto r = json::parse_json_text<bench::Ensemble>(pretty);
    ok = ok && r.has_value();
  });
  report("read typed record, text, pretty", pretty.size(), t_read_pretty);

  // The block closes the file before the timed reads begin, so the whole text has been handed to
  // the system by then.
  auto path = std::filesystem::temp_directory_path() / "venlora_json_bench.json";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(pretty.data(), 1, pretty.size(), f);
    std::fclose(f);
  }
  double t_read_file = best_seconds(repeats, [&] {
    // Opening and closing belong to the timed work; a new handle also starts each repeat at the
    // beginning of the file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    auto r = json::read_json_stream<bench::Ensemble>(f);
    std::fclose(f);
    ok = ok && r.has_value();
  });
  report("read typed record, file (8 KiB), pretty", pretty.size(), t_read_file);
  std::filesystem::remove(path);

  double t_skip = best_seconds(repeats, [&] {
    // The result holds no data, yet the parser still has to get through the whole text. The gap to
    // the typed read shows what building the records costs.
    auto r = json::parse_json_text<bench::Nothing>(compact);
    ok = ok && r.has_value();
  });
  report("skip whole document, compact", compact.size(), t_skip);

  // Freeing the previous tree is kept out of the timing.
  json::Value value;
  // This loop is written out because best_seconds has no place for untimed work before and after
  // the measured call.
  double t_value = 1e300;
  for (int k = 0; k < repeats; ++k) {
    value = json::Value();
    auto t0 = std::chrono::steady_clock::now();
    auto r = json::parse_value_text(compact);
    auto t1 = std::chrono::steady_clock::now();
    t_value = std::min(t_value, std::chrono::duration<double>(t1 - t0).count());
    ok = ok && r.has_value();
    // The last tree is kept as input for the two timings below. The move happens after the second
    // clock reading, so it is not counted.
    if (r) value = std::move(*r);
  }
  report("parse generic value, compact", compact.size(), t_value);

  std::string again;
  double t_value_write = best_seconds(repeats, [&] { again = json::write_compact(value); });
  report("write generic value, compact", again.size(), t_value_write);
  // A value tree has no text length of its own, so this rate is stated against the compact text it
  // came from.
  double t_from_value = best_seconds(repeats, [&] {
    auto r = json::from_value<bench::Ensemble>(value);
    ok = ok && r.has_value();
  });
  report("typed record from parsed value", compact.size(), t_from_value);

  std::printf("%s\n", ok ? "all reads succeeded" : "A READ FAILED");
  // The exit status follows the verdict, so a script can notice a failed read or file write
  // without parsing the output.
  return ok ? 0 : 1;
}
