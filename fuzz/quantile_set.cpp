// Quantile regressor set texts: a set that reads and passes the model checks
// is written, and that text reads again and writes the same text.
#include "artifact_round_trip.hpp"
#include "core/booster/quantile_set.hpp"
#include "core/booster/quantile_set_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto write = [](const core::QuantileRegressorSet& set) -> std::optional<std::string> {
    if (!core::check_quantile_set(set) || !core::check_quantile_set_writable(set)) return std::nullopt;
    return core::write_quantile_regressor_set(set);
  };
  return fuzz::check_artifact_round_trip(
      fuzz::as_text(data, size), "quantile set",
      [](std::string_view text) { return core::read_quantile_regressor_set(text); }, write);
}
