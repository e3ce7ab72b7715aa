/*
 * Binds the two histogram members to their JSON keys and instantiates the codec once, here, so
 * that the writer below and other includers of the header link against that one copy.
 */
#include "prob/scores/pit_histogram_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<prob::PitHistogram> {
  static constexpr std::string_view name = "PitHistogram";
  static constexpr auto fields = std::tuple{
      required("edges", &prob::PitHistogram::edges),
      required("counts", &prob::PitHistogram::counts),
  };
};

template struct DeclaredCodec<prob::PitHistogram>;

}  // namespace venlora::json

namespace venlora::prob {

void write_pit_histogram_json(const PitHistogram& histogram, std::string& out) {
  json::Writer w(out);
  json::Codec<PitHistogram>::write(w, histogram);
}

}  // namespace venlora::prob
