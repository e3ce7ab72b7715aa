/*
 * Writes and reads the loss configuration, splitter kind and leaf predictor kind as tagged JSON: a
 * variant without parameters is written as its bare name, one with parameters as an object keyed
 * by that name. A variant index links the steps: the name tables turn it into a tag and back, and
 * the helpers use it to choose the alternative to store. Streamed input and parsed values have
 * separate entry points that find the index, then share the same templates for parameter bodies.
 */
#include "core/tree/config_records.hpp"

#include <array>

#include "core/records_common.hpp"

namespace venlora::core {

namespace {

using json::JsonStatus;
using json::Reader;
using json::Value;
using records::read_member;

// Position is the variant index, so the order must match the alternatives of LossConfig::value:
// the writer looks names up by value.index(), and the readers treat 0 and 1 as having no
// parameters.
constexpr std::array<std::string_view, 5> kLossNames = {"L2", "L1", "Huber", "LogL2", "Quantile"};
// Also in variant index order; splitter_has_body and the branches on index below depend on these
// positions.
constexpr std::array<std::string_view, 7> kSplitterNames = {"Auto",       "Axis",     "AxisHistogram", "Diagonal2D",
                                                            "Gaussian2D", "Periodic", "SparseSet"};
// Indexed by the enumerator's numeric value, and cast back to it on reading.
constexpr std::array<std::string_view, 2> kLeafNames = {"Constant", "Linear"};

constexpr std::array<std::string_view, 1> kDeltaKey = {"delta"};
constexpr std::array<std::string_view, 1> kOffsetKey = {"offset"};
constexpr std::array<std::string_view, 1> kAlphaKey = {"alpha"};
constexpr std::array<std::string_view, 1> kBinsKey = {"bins"};
constexpr std::array<std::string_view, 1> kPeriodKey = {"period"};

constexpr std::string_view kNewtypeAsUnit = "invalid type: unit variant, expected newtype variant";
constexpr std::string_view kStructAsUnit = "invalid type: unit variant, expected struct variant";

// Src is either the streaming Reader or a parsed Value, so both paths share one definition of the
// record.
template <class Src>
JsonStatus huber_body(Src& src, HuberLossConfig& out) {
  return records::read_body(src, "struct HuberLossConfig", kDeltaKey, 1u,
                            [&](auto& e, std::size_t) { return read_member(e, out.delta); });
}
template <class Src>
JsonStatus log_l2_body(Src& src, LogL2LossConfig& out) {
  // Stored before reading so that offset has a value even if the callback never runs.
  out.offset = 1.0;
  return records::read_body(src, "struct LogL2LossConfig", kOffsetKey, 0u,
                            [&](auto& e, std::size_t) { return read_member(e, out.offset); });
}
template <class Src>
JsonStatus quantile_body(Src& src, QuantileLossConfig& out) {
  return records::read_body(src, "struct QuantileLossConfig", kAlphaKey, 1u,
                            [&](auto& e, std::size_t) { return read_member(e, out.alpha); });
}

// The content of a loss variant that carries a record.
template <class Src>
JsonStatus loss_content(Src& src, std::size_t index, LossConfig& out) {
  // Callers have already dealt with 0 and 1, so default means index 4. Each case switches the
  // variant to the new alternative before its body is read, so out has lost its former value even
  // if the read fails.
  switch (index) {
    case 2: return huber_body(src, out.value.template emplace<HuberLossConfig>());
    case 3: return log_l2_body(src, out.value.template emplace<LogL2LossConfig>());
    default: return quantile_body(src, out.value.template emplace<QuantileLossConfig>());
  }
}

template <class Src>
JsonStatus splitter_content(Src& src, std::size_t index, SplitterKind& out) {
  // Reached only with 2 or 5, the indexes splitter_has_body accepts, so anything but 2 is
  // Periodic.
  if (index == 2) {
    auto& s = out.value.template emplace<AxisHistogramSplitter>();
    return records::read_variant_body(src, "struct variant SplitterKind::AxisHistogram", kBinsKey, 1u,
                                      [&](auto& e, std::size_t) { return read_member(e, s.bins); });
  }
  auto& s = out.value.template emplace<PeriodicSplitter>();
  return records::read_variant_body(src, "struct variant SplitterKind::Periodic", kPeriodKey, 1u,
                                    [&](auto& e, std::size_t) { return read_member(e, s.period); });
}

void set_unit_loss(std::size_t index, LossConfig& out) {
  if (index == 0)
    out.value.emplace<L2Loss>();
  else
    out.value.emplace<L1Loss>();
}

void set_unit_splitter(std::size_t index, SplitterKind& out) {
  // Indexes 2 and 5 carry parameters and go to splitter_content instead, which leaves default for
  // 6, SparseSet.
  switch (index) {
    case 0: out.value.emplace<AutoSplitter>(); break;
    case 1: out.value.emplace<AxisSplitter>(); break;
    case 3: out.value.emplace<Diagonal2DSplitter>(); break;
    case 4: out.value.emplace<Gaussian2DSplitter>(); break;
    default: out.value.emplace<SparseSetSplitter>(); break;
  }
}

// The writer and both splitter readers branch on this test, so a splitter that gains parameters
// must be added here as well as to splitter_content and the field lines of write_splitter_kind.
bool splitter_has_body(std::size_t index) { return index == 2 || index == 5; }

std::optional<std::size_t> match(std::string_view name, std::span<const std::string_view> names) {
  std::size_t i = records::match_name(name, names);
  // A result equal to the table size, 7 for splitters, means no name matched.
  if (i == names.size()) return std::nullopt;
  return i;
}

}  // namespace

// ---------------------------------------------------------------- writing

void write_loss_config(json::Writer& w, const LossConfig& loss) {
  std::size_t index = loss.value.index();
  if (index < 2) {
    w.string(kLossNames[index]);
    return;
  }
  w.begin_object();
  w.key(kLossNames[index]);
  w.begin_object();
  // The variant holds a single alternative, so just one of these lines writes. LogL2 with offset
  // 2, for example, has index 3, skips the bare-name branch and becomes an object keyed LogL2
  // around an object with the field offset.
  if (const auto* h = std::get_if<HuberLossConfig>(&loss.value)) w.field_f64("delta", h->delta);
  if (const auto* l = std::get_if<LogL2LossConfig>(&loss.value)) w.field_f64("offset", l->offset);
  if (const auto* q = std::get_if<QuantileLossConfig>(&loss.value)) w.field_f64("alpha", q->alpha);
  w.end_object();
  w.end_object();
}

void write_splitter_kind(json::Writer& w, const SplitterKind& kind) {
  std::size_t index = kind.value.index();
  if (!splitter_has_body(index)) {
    w.string(kSplitterNames[index]);
    return;
  }
  w.begin_object();
  w.key(kSplitterNames[index]);
  w.begin_object();
  if (const auto* h = std::get_if<AxisHistogramSplitter>(&kind.value)) w.field_u64("bins", h->bins);
  if (const auto* p = std::get_if<PeriodicSplitter>(&kind.value)) w.field_f64("period", p->period);
  w.end_object();
  w.end_object();
}

void write_leaf_predictor_kind(json::Writer& w, LeafPredictorKind kind) {
  // No range check: kind must be a declared enumerator, 0 or 1.
  w.string(kLeafNames[static_cast<std::size_t>(kind)]);
}

std::optional<std::size_t> match_loss_config_variant(std::string_view name) { return match(name, kLossNames); }
std::optional<std::size_t> match_splitter_kind_variant(std::string_view name) { return match(name, kSplitterNames); }
std::optional<std::size_t> match_leaf_predictor_kind_variant(std::string_view name) { return match(name, kLeafNames); }

// ---------------------------------------------------------------- text and file paths

JsonStatus read_loss_config(Reader& r, LossConfig& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kLossNames));
  if (head.index < 2) {
    // A parameterless loss may come bare or wrapped in an object; when wrapped, its body has to be
    // consumed before the close is read below.
    if (head.wrapped) VL_CHECK(records::read_unit_body(r));
    set_unit_loss(head.index, out);
  } else {
    if (!head.wrapped) return records::fail(r, std::string(kNewtypeAsUnit));
    VL_CHECK(loss_content(r, head.index, out));
  }
  // Comes after the value is stored, so a failure here leaves out already changed.
  if (head.wrapped) VL_CHECK(records::read_variant_close(r));
  return {};
}

JsonStatus read_splitter_kind(Reader& r, SplitterKind& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kSplitterNames));
  if (!splitter_has_body(head.index)) {
    if (head.wrapped) VL_CHECK(records::read_unit_body(r));
    set_unit_splitter(head.index, out);
  } else {
    if (!head.wrapped) return records::fail(r, std::string(kStructAsUnit));
    VL_CHECK(splitter_content(r, head.index, out));
  }
  if (head.wrapped) VL_CHECK(records::read_variant_close(r));
  return {};
}

JsonStatus read_leaf_predictor_kind(Reader& r, LeafPredictorKind& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kLeafNames));
  if (head.wrapped) {
    VL_CHECK(records::read_unit_body(r));
    VL_CHECK(records::read_variant_close(r));
  }
  // Assigned last, so a failed read leaves out as it was. Index 1, Linear, becomes the enumerator
  // with value 1.
  out = static_cast<LeafPredictorKind>(head.index);
  return {};
}

JsonStatus read_huber_loss_config(Reader& r, HuberLossConfig& out) { return huber_body(r, out); }
JsonStatus read_log_l2_loss_config(Reader& r, LogL2LossConfig& out) { return log_l2_body(r, out); }
JsonStatus read_quantile_loss_config(Reader& r, QuantileLossConfig& out) { return quantile_body(r, out); }

// ---------------------------------------------------------------- parsed-value path

JsonStatus read_loss_config_value(const Value& v, LossConfig& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kLossNames));
  if (head.index < 2) {
    VL_CHECK(records::value_unit_body(head.body));
    set_unit_loss(head.index, out);
    return {};
  }
  // The body is a pointer, null for a bare name, so this test must precede the dereference. Unlike
  // the streaming path, there is no close to read afterwards.
  if (!head.body) return records::value_fail(std::string(kNewtypeAsUnit));
  return loss_content(*head.body, head.index, out);
}

JsonStatus read_splitter_kind_value(const Value& v, SplitterKind& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kSplitterNames));
  if (!splitter_has_body(head.index)) {
    VL_CHECK(records::value_unit_body(head.body));
    set_unit_splitter(head.index, out);
    return {};
  }
  if (!head.body) return records::value_fail(std::string(kStructAsUnit));
  return splitter_content(*head.body, head.index, out);
}

JsonStatus read_leaf_predictor_kind_value(const Value& v, LeafPredictorKind& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kLeafNames));
  VL_CHECK(records::value_unit_body(head.body));
  out = static_cast<LeafPredictorKind>(head.index);
  return {};
}

// The text forms hand the streaming reader to parse_text, so they accept the same variants as it
// does.
json::JsonResult<LossConfig> parse_loss_config_text(std::string_view text) {
  return records::parse_text<LossConfig>(text, read_loss_config);
}
json::JsonResult<SplitterKind> parse_splitter_kind_text(std::string_view text) {
  return records::parse_text<SplitterKind>(text, read_splitter_kind);
}
json::JsonResult<LeafPredictorKind> parse_leaf_predictor_kind_text(std::string_view text) {
  return records::parse_text<LeafPredictorKind>(text, read_leaf_predictor_kind);
}

}  // namespace venlora::core
