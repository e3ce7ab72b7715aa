/*
 * Converts the sequence records to and from JSON. One field table per record tells the generic
 * JSON codec which members to handle, under which keys and in which order; the parse functions and
 * the writers both go through these tables. Parsing makes no call to the records' own validate
 * methods. Writing can be cut short by a stop request: the long lists check for it as they go, and
 * each writer checks once more at the end and returns an error instead of the text. The tables
 * have to come before the explicit codec instantiations that use them.
 */
#include "forecasting/sequence/records_json.hpp"

#include <cmath>

#include "support/cancel.hpp"
#include "support/json/record.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

namespace {

// The long sequences of the results are written with a check point of a
// cancellable run every kStopCheckElements elements (a megabyte or so of
// text): once the run is asked to stop, the rest is left out, and the writers
// below return the cancelled error in place of the partial text.
inline constexpr std::size_t kStopCheckElements = 4096;

// Index 0 is left out, so a list of up to 4096 elements is written without asking; the first
// question comes before element 4096, the next before 8192.
bool stop_requested_at(std::size_t i) { return i % kStopCheckElements == 0 && i != 0 && cancel::requested(); }

// Only write differs from the base codec; reading is inherited. The functions are static, so this
// write hides the base one rather than overriding it, and it takes effect only where this codec is
// named explicitly, in a field table or in a call to stoppable_text.
template <class T, class E = Codec<T>>
struct StoppableVecCodec : VecCodec<T, E> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    // A stop ends the loop but not the function: the array is still closed, so the enclosing
    // record can go on writing its other members. The shortened text is dropped later by
    // stoppable_text.
    for (std::size_t i = 0; i < v.size() && !stop_requested_at(i); ++i) E::write(w, v[i]);
    w.end_array();
  }
};

// The counterpart for maps with string keys. Entries come out in the map's order, which is by
// bytes, so equal maps give equal text.
template <class T>
struct StoppableMapCodec : MapCodec<std::string, T> {
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    std::size_t i = 0;
    for (const auto& [k, e] : m) {
      // The counter is raised after its use, so it is the index of the entry about to be written.
      // The test comes before the key, because a key without a value would leave the object
      // malformed.
      if (stop_requested_at(i++)) break;
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

}  // namespace

// The four members of type std::optional are declared optional; a row must have an id and a
// position.
template <>
struct RecordTraits<sequence_records::SequenceRow> {
  static constexpr std::string_view name = "SequenceRow";
  // The order of the entries counts as well as their names: it is the order of the elements when a
  // record is given as an array. Inserting a member in the middle shifts the meaning of the
  // elements after it.
  static constexpr auto fields = std::tuple{
      required("row_id", &sequence_records::SequenceRow::row_id),
      required("position", &sequence_records::SequenceRow::position),
      optional("target", &sequence_records::SequenceRow::target),
      optional("reference_axis", &sequence_records::SequenceRow::reference_axis),
      optional("reference_signal", &sequence_records::SequenceRow::reference_signal),
      optional("auxiliary_rate", &sequence_records::SequenceRow::auxiliary_rate),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceSeries> {
  static constexpr std::string_view name = "SequenceSeries";
  static constexpr auto fields = std::tuple{
      required("series_id", &sequence_records::SequenceSeries::series_id),
      required("rows", &sequence_records::SequenceSeries::rows),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceFrame> {
  static constexpr std::string_view name = "SequenceFrame";
  static constexpr auto fields = std::tuple{required("series", &sequence_records::SequenceFrame::series)};
};

// The table describes two independent arrays. That they have equal length, at least two points and
// a rising axis is checked by ReferenceSignal::validate, not here.
template <>
struct RecordTraits<sequence_records::ReferenceSignal> {
  static constexpr std::string_view name = "ReferenceSignal";
  static constexpr auto fields = std::tuple{
      required("axis", &sequence_records::ReferenceSignal::axis),
      required("signal", &sequence_records::ReferenceSignal::signal),
  };
};

// Members that have a default in the struct are still declared required here; those defaults serve
// configurations built in code. Only the rate observation variance, which has no default value, is
// optional.
template <>
struct RecordTraits<sequence_records::SequenceStateSpaceConfig> {
  using C = sequence_records::SequenceStateSpaceConfig;
  static constexpr std::string_view name = "SequenceStateSpaceConfig";
  static constexpr auto fields = std::tuple{
      required("initial_axis_variance", &C::initial_axis_variance),
      required("initial_rate_variance", &C::initial_rate_variance),
      required("axis_process_variance", &C::axis_process_variance),
      required("rate_process_variance", &C::rate_process_variance),
      required("signal_observation_variance", &C::signal_observation_variance),
      optional("rate_observation_variance", &C::rate_observation_variance),
      required("sigma_point_alpha", &C::sigma_point_alpha),
      required("sigma_point_beta", &C::sigma_point_beta),
      required("sigma_point_kappa", &C::sigma_point_kappa),
  };
};

// The start axis stands before its penalty: it is the fifth element of the
// array form.
template <>
struct RecordTraits<sequence_records::ReferencePathConfig> {
  using C = sequence_records::ReferencePathConfig;
  static constexpr std::string_view name = "ReferencePathConfig";
  static constexpr auto fields = std::tuple{
      required("emission_scale", &C::emission_scale),
      required("student_t_df", &C::student_t_df),
      required("transition_penalty", &C::transition_penalty),
      required("smoothness_penalty", &C::smoothness_penalty),
      optional("start_axis", &C::start_axis),
      required("start_penalty", &C::start_penalty),
  };
};

// This order, series_id first, applies to predictions as they are read. The rows of a blend result
// go through BlendedRowCodec below, which writes the keys in another order.
template <>
struct RecordTraits<sequence_records::SequenceCandidatePrediction> {
  using P = sequence_records::SequenceCandidatePrediction;
  static constexpr std::string_view name = "SequenceCandidatePrediction";
  static constexpr auto fields = std::tuple{
      required("series_id", &P::series_id),
      required("row_id", &P::row_id),
      required("value", &P::value),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceCandidate> {
  static constexpr std::string_view name = "SequenceCandidate";
  static constexpr auto fields = std::tuple{
      required("name", &sequence_records::SequenceCandidate::name),
      required("predictions", &sequence_records::SequenceCandidate::predictions),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceGroupPrediction> {
  using G = sequence_records::SequenceGroupPrediction;
  static constexpr std::string_view name = "SequenceGroupPrediction";
  static constexpr auto fields = std::tuple{
      required("group_id", &G::group_id),
      required("row_id", &G::row_id),
      required("actual", &G::actual),
      required("prediction", &G::prediction),
  };
};

// Actuals use the same record as candidate predictions, with the true value in its value member,
// which lets generate_group_oof_candidate_rows index both in the same way.
template <>
struct RecordTraits<sequence_records::SequenceOofFold> {
  using F = sequence_records::SequenceOofFold;
  static constexpr std::string_view name = "SequenceOofFold";
  static constexpr auto fields = std::tuple{
      required("validation_group_id", &F::validation_group_id),
      required("train_group_ids", &F::train_group_ids),
      required("actuals", &F::actuals),
      required("candidates", &F::candidates),
  };
};

// Used in both directions: these rows are written after a fold has been processed and can be
// parsed again. The candidate predictions form an object keyed by candidate name, the training
// groups a plain list.
template <>
struct RecordTraits<sequence_records::SequenceOofCandidateRow> {
  using R = sequence_records::SequenceOofCandidateRow;
  static constexpr std::string_view name = "SequenceOofCandidateRow";
  static constexpr auto fields = std::tuple{
      required("group_id", &R::group_id),
      required("row_id", &R::row_id),
      required("actual", &R::actual),
      required("candidate_predictions", &R::candidate_predictions),
      required("train_group_ids", &R::train_group_ids),
  };
};

// A change to the members here also concerns state_space_text_room, which counts the numbers of a
// point: seven single ones, from position to innovation_variance, and four for the covariance,
// eleven in all.
template <>
struct RecordTraits<sequence_records::SequenceStatePoint> {
  using P = sequence_records::SequenceStatePoint;
  static constexpr std::string_view name = "SequenceStatePoint";
  static constexpr auto fields = std::tuple{
      required("row_id", &P::row_id),
      required("position", &P::position),
      optional("observed", &P::observed),
      required("predicted_axis", &P::predicted_axis),
      required("predicted_rate", &P::predicted_rate),
      required("predicted_signal", &P::predicted_signal),
      required("covariance", &P::covariance),
      optional("innovation", &P::innovation),
      optional("innovation_variance", &P::innovation_variance),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceStateSpaceResult> {
  static constexpr std::string_view name = "SequenceStateSpaceResult";
  // The stoppable codec has to be named for the points, since the default one for a vector would
  // write the list to its end without looking for a stop. The log likelihood follows the points,
  // so it is still written when they are cut short.
  static constexpr auto fields = std::tuple{
      required<StoppableVecCodec<sequence_records::SequenceStatePoint>>(
          "points", &sequence_records::SequenceStateSpaceResult::points),
      required("log_likelihood", &sequence_records::SequenceStateSpaceResult::log_likelihood),
  };
};

template <>
struct RecordTraits<sequence_records::ReferencePathPoint> {
  using P = sequence_records::ReferencePathPoint;
  static constexpr std::string_view name = "ReferencePathPoint";
  static constexpr auto fields = std::tuple{
      required("row_id", &P::row_id),
      required("position", &P::position),
      required("axis", &P::axis),
      required("signal", &P::signal),
  };
};

template <>
struct RecordTraits<sequence_records::ReferencePathResult> {
  static constexpr std::string_view name = "ReferencePathResult";
  // The same arrangement as for the state-space result: the point list can be cut short, the score
  // after it is written in any case.
  static constexpr auto fields = std::tuple{
      required<StoppableVecCodec<sequence_records::ReferencePathPoint>>(
          "points", &sequence_records::ReferencePathResult::points),
      required("score", &sequence_records::ReferencePathResult::score),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceGroupErrorSummary> {
  using S = sequence_records::SequenceGroupErrorSummary;
  static constexpr std::string_view name = "SequenceGroupErrorSummary";
  // The count names its codec explicitly, while the two error measures use the default one for
  // their type.
  static constexpr auto fields = std::tuple{
      required<U64Codec>("count", &S::count),
      required("rmse", &S::rmse),
      required("mae", &S::mae),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceSeriesSummary> {
  using S = sequence_records::SequenceSeriesSummary;
  static constexpr std::string_view name = "SequenceSeriesSummary";
  // The members are listed in the byte order of their keys. The id list can hold nearly all rows
  // of a long series, so it gets its own check points.
  static constexpr auto fields = std::tuple{
      required("known_prefix_rows", &S::known_prefix_rows),
      required<StoppableVecCodec<std::string>>("prediction_row_ids", &S::prediction_row_ids),
      required("series_id", &S::series_id),
  };
};

template <>
struct RecordTraits<sequence_records::SequenceValidationSummary> {
  static constexpr std::string_view name = "SequenceValidationSummary";
  // Check points exist on both levels. A frame of a few very long series never reaches element
  // 4096 of the outer list and relies on those in the id lists; a frame of many short series
  // relies on the outer ones.
  static constexpr auto fields = std::tuple{required<StoppableVecCodec<sequence_records::SequenceSeriesSummary>>(
      "series", &sequence_records::SequenceValidationSummary::series)};
};

namespace {

// A blended row is written with its keys in byte order, unlike the
// predictions the blend reads; it reads as they do.
struct BlendedRowCodec {
  using P = sequence_records::SequenceCandidatePrediction;
  static constexpr std::string_view word = "struct SequenceCandidatePrediction";
  // Reading goes through the usual codec of the record, so its field table remains the one
  // definition of what is accepted.
  static JsonStatus read(Reader& r, P& out) { return Codec<P>::read(r, out); }
  static JsonStatus from_value(const Value& v, P& out) { return Codec<P>::from_value(v, out); }
  // The keys are written by hand, so a member added to the record's field table does not appear in
  // blend results until it is added here too.
  static void write(Writer& w, const P& p) {
    w.begin_object();
    w.key("row_id");
    w.string(p.row_id);
    w.key("series_id");
    w.string(p.series_id);
    w.key("value");
    w.f64(p.value);
    w.end_object();
  }
};

}  // namespace

template <>
struct RecordTraits<sequence_records::SequenceBlendResult> {
  using B = sequence_records::SequenceBlendResult;
  static constexpr std::string_view name = "SequenceBlendResult";
  // The second template argument replaces the element codec, so the list keeps its check points
  // while each row is written by BlendedRowCodec.
  static constexpr auto fields = std::tuple{
      required<StoppableVecCodec<sequence_records::SequenceCandidatePrediction, BlendedRowCodec>>(
          "predictions", &B::predictions),
      required("weights", &B::weights),
  };
};

// Each explicit instantiation places the codec's member functions in this translation unit. It has
// to follow the field table of its record and of the records nested in it, because a
// specialization must be declared before its first use. A new record needs both a table and a line
// here.
template struct DeclaredCodec<sequence_records::SequenceRow>;
template struct DeclaredCodec<sequence_records::SequenceSeries>;
template struct DeclaredCodec<sequence_records::SequenceFrame>;
template struct DeclaredCodec<sequence_records::ReferenceSignal>;
template struct DeclaredCodec<sequence_records::SequenceStateSpaceConfig>;
template struct DeclaredCodec<sequence_records::ReferencePathConfig>;
template struct DeclaredCodec<sequence_records::SequenceCandidatePrediction>;
template struct DeclaredCodec<sequence_records::SequenceCandidate>;
template struct DeclaredCodec<sequence_records::SequenceGroupPrediction>;
template struct DeclaredCodec<sequence_records::SequenceOofFold>;
template struct DeclaredCodec<sequence_records::SequenceOofCandidateRow>;
template struct DeclaredCodec<sequence_records::SequenceStatePoint>;
template struct DeclaredCodec<sequence_records::SequenceStateSpaceResult>;
template struct DeclaredCodec<sequence_records::ReferencePathPoint>;
template struct DeclaredCodec<sequence_records::ReferencePathResult>;
template struct DeclaredCodec<sequence_records::SequenceGroupErrorSummary>;
template struct DeclaredCodec<sequence_records::SequenceValidationSummary>;
template struct DeclaredCodec<sequence_records::SequenceBlendResult>;

}  // namespace venlora::json

namespace venlora::forecasting::sequence {

// The result says that the text has the form of a frame, not that the frame obeys the rules of the
// models. Call SequenceFrame::validate, or an operation that does, before relying on ordered
// positions or on the split into prefix and suffix.
json::JsonResult<SequenceFrame> parse_sequence_frame(std::string_view text) {
  return json::parse_json_text<SequenceFrame>(text);
}
json::JsonResult<SequenceSeries> parse_sequence_series(std::string_view text) {
  return json::parse_json_text<SequenceSeries>(text);
}
// value_at and slope_at index the arrays without checking them, so a parsed signal must pass its
// validate before either is called.
json::JsonResult<ReferenceSignal> parse_reference_signal(std::string_view text) {
  return json::parse_json_text<ReferenceSignal>(text);
}
json::JsonResult<SequenceStateSpaceConfig> parse_state_space_config(std::string_view text) {
  return json::parse_json_text<SequenceStateSpaceConfig>(text);
}
json::JsonResult<ReferencePathConfig> parse_reference_path_config(std::string_view text) {
  return json::parse_json_text<ReferencePathConfig>(text);
}
// The text is a bare list of candidates with no record around it; the parsers of predictions,
// group predictions and out-of-fold rows take a bare list as well.
json::JsonResult<std::vector<SequenceCandidate>> parse_sequence_candidates(std::string_view text) {
  return json::parse_json_text<std::vector<SequenceCandidate>>(text);
}
json::JsonResult<std::vector<SequenceCandidatePrediction>> parse_candidate_predictions(std::string_view text) {
  return json::parse_json_text<std::vector<SequenceCandidatePrediction>>(text);
}
json::JsonResult<std::vector<SequenceGroupPrediction>> parse_group_predictions(std::string_view text) {
  return json::parse_json_text<std::vector<SequenceGroupPrediction>>(text);
}
// The leakage rule is not applied here; validate_oof_meta_training_rows does that on the parsed
// rows.
json::JsonResult<std::vector<SequenceOofCandidateRow>> parse_oof_candidate_rows(std::string_view text) {
  return json::parse_json_text<std::vector<SequenceOofCandidateRow>>(text);
}
json::JsonResult<SequenceOofFold> parse_oof_fold(std::string_view text) {
  return json::parse_json_text<SequenceOofFold>(text);
}
// The map type is the one blend.hpp calls BlendWeights, so the result can be passed straight to
// validate_blend_weights or normalize_blend_weights.
json::JsonResult<std::map<std::string, double>> parse_blend_weights(std::string_view text) {
  return json::parse_json_text<std::map<std::string, double>>(text);
}

namespace {

// The text of `value`, or the cancelled error when the run was asked to stop
// while it was written (the text may then lack its tail).
template <class T, class C = json::Codec<T>>
CoreResult<std::string> stoppable_text(const T& value, std::size_t room = 128) {
  std::string text;
  // The room is only a starting capacity: a longer text still comes out whole, at the cost of
  // being moved as the string grows.
  text.reserve(room);
  json::Writer w(text);
  C::write(w, value);
  // The codecs give no sign of having stopped early, so the request itself is tested once the
  // writing is over. A text that was finished just before the request is therefore dropped too,
  // and a value too short to reach a check point is still covered.
  if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
  return text;
}

// The most text a point of a state-space result takes: its members' keys and
// punctuation, eleven numbers of at most 24 characters each (or null), and
// its id, each byte at most a six-character escape. A result of hundreds of
// megabytes reserves its room first: grown as it is written, its text would
// be copied whole at each doubling, the last copy a stretch of a good part of
// a second that no stop can cut short. Room reserved but never written is
// never touched.
std::size_t state_space_text_room(const SequenceStateSpaceResult& result) {
  constexpr std::size_t kPointFrame = 192;
  constexpr std::size_t kNumberText = 24;
  // Starts with room for the outer object: its two keys, the brackets and the log likelihood.
  std::size_t room = 64;
  for (const SequenceStatePoint& p : result.points) room += kPointFrame + 11 * kNumberText + 6 * p.row_id.size();
  return room;
}

}  // namespace

// The only writer that computes its room beforehand; the others start from the default of 128
// characters and let the text grow.
CoreResult<std::string> write_state_space_result(const SequenceStateSpaceResult& result) {
  return stoppable_text(result, state_space_text_room(result));
}
CoreResult<std::string> write_reference_path_result(const ReferencePathResult& result) {
  return stoppable_text(result);
}
// A plain map has no field table in which to name the stoppable codec, so it is passed as a
// template argument. An empty map gives an empty object.
CoreResult<std::string> write_group_error_summaries(const std::map<std::string, SequenceGroupErrorSummary>& groups) {
  return stoppable_text<std::map<std::string, SequenceGroupErrorSummary>,
                        json::StoppableMapCodec<SequenceGroupErrorSummary>>(groups);
}
// Here too the outer list names its codec directly. The check points lie between rows, so a row
// that has been started is written in full.
CoreResult<std::string> write_oof_candidate_rows(const std::vector<SequenceOofCandidateRow>& rows) {
  return stoppable_text<std::vector<SequenceOofCandidateRow>, json::StoppableVecCodec<SequenceOofCandidateRow>>(rows);
}
// The stoppable codec for the predictions comes from the field table of the result, so none is
// named here. The weights are written without check points, having one entry per candidate name.
CoreResult<std::string> write_blend_result(const SequenceBlendResult& result) { return stoppable_text(result); }
CoreResult<std::string> write_validation_summary(const SequenceValidationSummary& summary) {
  return stoppable_text(summary);
}

}  // namespace venlora::forecasting::sequence
