#pragma once
// The graph networks' records: a file that loads saves, the saved file loads
// and saves to the same bytes, and a two-step forecast of either record (with
// its score against itself, for models that score, which takes the same shape
// checks again) gives the same bits, or both records are refused: a damaged
// record is refused with an error, never read past. A record that reads
// forecasts, unless it is unfitted, its numbers overflow the forecast (a
// refusal of the compute back end) or carry it past the step guard.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "artifact_round_trip.hpp"

namespace venlora::fuzz {

template <class Model, bool kScores, auto load, auto save>
int check_network_record(const std::uint8_t* data, std::size_t size, const char* what, const char* stem) {
  static const std::string in = scratch_path(std::string(stem) + "-in.json");
  static const std::string out = scratch_path(std::string(stem) + "-out.json");
  auto probe = [what](const Model& model) -> std::optional<std::vector<double>> {
    auto rows = model.predict(2);
    if (!rows) {
      const auto& e = rows.error();
      // Weights no fit writes can carry a forecast out of the step guard's
      // bound: the guard's refusal, not a failure of the reader.
      const bool runaway = e.is_invalid_frame() && e.message().contains(" forecast runs away at step ");
      check(e.is_not_fit() || e.is_invalid_backend() || runaway,
            (std::string("a read ") + what + " forecasts").c_str(), e.message());
      return std::nullopt;
    }
    std::vector<double> flat;
    for (const auto& r : *rows) flat.insert(flat.end(), r.begin(), r.end());
    if constexpr (kScores) {
      auto rmse = model.score(*rows);
      if (rmse) flat.push_back(*rmse);
    }
    return flat;
  };
  // A non-finite number is refused by the saver: that ends the run.
  auto saver = [](const Model& model, const std::string& path) { return save(model, path); };
  return check_artifact_round_trip(as_text(data, size), what, file_reader(in, load), file_writer(out, saver), probe);
}

}  // namespace venlora::fuzz
