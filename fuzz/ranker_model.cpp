// The ranker's model file: a file that loads scores rows, saves, and loads
// again to a model that scores the same bits and saves the same text.
#include "core/booster/model_files.hpp"
#include "core/booster/ranker.hpp"
#include "model_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_model_file(fuzz::as_text(data, size), "ranker", core::load_ranker_model_file,
                                core::save_ranker_model_file,
                                [](const core::RankerModel& m, const core::Dataset& rows) { return m.predict(rows); });
}
