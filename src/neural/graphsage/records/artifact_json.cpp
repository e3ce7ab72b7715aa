/*
 * Maps the encoder artifact, its configurations and its layers to and from JSON. RecordTraits
 * field tuples describe the records and drive writing as well as reading. The model needs more:
 * its type depends on a `kind` member that may follow the others, so ModelCodec first stores the
 * members as Kept trees and then fills the matching variant alternative through kept_record.
 * kept_record and kept_member recurse into nested records without collapsing repeated keys, so a
 * repeat is refused at the depth where it occurs. parse_graphsage_artifact and
 * write_graphsage_artifact are the entry points for text.
 */
#include "neural/graphsage/records/artifact_json.hpp"

#include <bitset>
#include <cmath>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "accelerator/routing/backend_json.hpp"
#include "neural/artifact_file.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace ng = neural::graphsage;

namespace {

// A single-precision member of these records: an integer converted to the
// nearest float, any other number read as a double and rounded, a magnitude
// beyond the float range becoming an infinity of its sign (not an error).
struct F32Codec {
  static constexpr std::string_view word = "f32";
  // Integers go straight to float because a detour through double could round twice. 2^60 + 2^36 +
  // 1 lies just above the midpoint of two floats and rounds up to 2^60 + 2^37; as a double it
  // would lose the 1, become a tie and round down to 2^60.
  static float narrow(const Value& v) {
    if (v.is_u64()) return static_cast<float>(v.as_u64());
    if (v.is_i64()) return static_cast<float>(v.as_i64());
    return static_cast<float>(v.as_f64());
  }
  // Goes through a Value so that text and parsed values share one conversion rule.
  static JsonStatus read(Reader& r, float& out) {
    Value v;
    VL_CHECK(read_value(r, v));
    return from_value(v, out);
  }
  static JsonStatus from_value(const Value& v, float& out) {
    // A null is no number, so a float that had been written as null would not load again.
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, word));
    out = narrow(v);
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
};
using F32s = VecCodec<float, F32Codec>;

// The members every GraphSAGE-family configuration opens with, in order.
template <class C>
constexpr auto sage_config_head() {
  // The order is part of the format: members are written in it, and the sequence form assigns
  // elements by position.
  return std::tuple{required("hidden_dims", &C::hidden_dims), required("epochs", &C::epochs),
                    required<F32Codec>("learning_rate", &C::learning_rate),
                    required("negative_samples", &C::negative_samples), required<U64Codec>("seed", &C::seed)};
}

// The backend, last in every configuration; an artifact without it loads
// with the default selection.
template <class C>
constexpr auto sage_config_backend() {
  return defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); });
}

}  // namespace

// Positions 0 to 4 come from the shared head, then add_self_loop, l2_regularization and backend.
// As a sequence, 7 elements therefore still load with the default backend, while 6 are refused.
template <>
struct RecordTraits<ng::GraphSageConfig> {
  using C = ng::GraphSageConfig;
  static constexpr std::string_view name = "GraphSageConfig";
  static constexpr auto fields =
      std::tuple_cat(sage_config_head<C>(), std::tuple{required("add_self_loop", &C::add_self_loop),
                                                       required<F32Codec>("l2_regularization", &C::l2_regularization),
                                                       sage_config_backend<C>()});
};

template <>
struct RecordTraits<ng::HeteroGraphSageConfig> {
  using C = ng::HeteroGraphSageConfig;
  static constexpr std::string_view name = "HeteroGraphSageConfig";
  static constexpr auto fields = std::tuple_cat(
      sage_config_head<C>(),
      std::tuple{required<F32Codec>("l2_regularization", &C::l2_regularization), sage_config_backend<C>()});
};

// neighbor_samples sits before the backend, because a defaulted member can be left out of a
// sequence only at its end.
template <>
struct RecordTraits<ng::HinSageConfig> {
  using C = ng::HinSageConfig;
  static constexpr std::string_view name = "HinSageConfig";
  static constexpr auto fields = std::tuple_cat(
      sage_config_head<C>(), std::tuple{required<F32Codec>("l2_regularization", &C::l2_regularization),
                                        required("neighbor_samples", &C::neighbor_samples), sage_config_backend<C>()});
};

// Types are checked here, not sizes: whether the blocks hold in_dim * out_dim weights is what
// check_stored_layers tests.
template <>
struct RecordTraits<ng::GraphSageLayer> {
  using C = ng::GraphSageLayer;
  static constexpr std::string_view name = "GraphSageLayer";
  static constexpr auto fields =
      std::tuple{required("in_dim", &C::in_dim), required("out_dim", &C::out_dim),
                 required<F32s>("self_weight", &C::self_weight), required<F32s>("neigh_weight", &C::neigh_weight),
                 required<F32s>("bias", &C::bias)};
};

// relation_weights nests two vector codecs, the outer over relations and the inner over floats, so
// that the weights follow the same number rules as the other blocks.
template <>
struct RecordTraits<ng::HeteroGraphSageLayer> {
  using C = ng::HeteroGraphSageLayer;
  static constexpr std::string_view name = "HeteroGraphSageLayer";
  static constexpr auto fields =
      std::tuple{required("in_dim", &C::in_dim), required("out_dim", &C::out_dim),
                 required<F32s>("self_weight", &C::self_weight), required<VecCodec<std::vector<float>, F32s>>("relation_weights", &C::relation_weights),
                 required<F32s>("bias", &C::bias)};
};

namespace {

// (source type, relation, target type): exactly three unsigned integers.
struct TripleCodec {
  static constexpr std::string_view word = "a tuple of size 3";
  static JsonStatus read(Reader& r, ng::EdgeTypeTriple& out) {
    // The callback captures nothing and receives the output array through the untyped context
    // pointer, hence the cast back to the triple.
    return read_fixed_elements(r, 3, word, &out, [](void* ctx, Reader& rr, std::size_t i) {
      return UsizeCodec::read(rr, (*static_cast<ng::EdgeTypeTriple*>(ctx))[i]);
    });
  }
  static JsonStatus from_value(const Value& v, ng::EdgeTypeTriple& out) {
    if (!v.is_array()) return std::unexpected(value_invalid_type(v, word));
    // Too short and too long have different texts: the first names the tuple, the second the
    // number of elements expected. Both tests precede the loop, so as_array()[i] stays in range.
    if (v.size() < 3) return std::unexpected(value_error(invalid_length_text(v.size(), word)));
    if (v.size() > 3) return std::unexpected(value_error(invalid_length_text(v.size(), "3 elements in sequence")));
    for (std::size_t i = 0; i < 3; ++i) VL_CHECK(UsizeCodec::from_value(v.as_array()[i], out[i]));
    return {};
  }
  static void write(Writer& w, const ng::EdgeTypeTriple& t) {
    w.begin_array();
    for (std::uint64_t v : t) w.u64(v);
    w.end_array();
  }
};

}  // namespace

// Stands before the record of HinSageEncoderArtifact, whose `inner` has this type: a
// specialization must be declared before the first use that would instantiate it.
template <>
struct RecordTraits<ng::HeteroGraphSageEncoderArtifact> {
  using C = ng::HeteroGraphSageEncoderArtifact;
  static constexpr std::string_view name = "HeteroGraphSageEncoderArtifact";
  static constexpr auto fields = std::tuple{
      required("input_dim", &C::input_dim), required("output_dim", &C::output_dim),
      required("relation_count", &C::relation_count), required("config", &C::config),
      required("layers", &C::layers), required<F32s>("loss_curve", &C::loss_curve)};
};

template <>
struct RecordTraits<ng::HomogeneousGraphSageEncoderArtifact> {
  using C = ng::HomogeneousGraphSageEncoderArtifact;
  static constexpr std::string_view name = "HomogeneousGraphSageEncoderArtifact";
  static constexpr auto fields =
      std::tuple{required("input_dim", &C::input_dim), required("output_dim", &C::output_dim),
                 required("config", &C::config), required("layers", &C::layers),
                 required<F32s>("loss_curve", &C::loss_curve)};
};

// `inner` is a plain record without a `kind` of its own, since the tag is added by ModelCodec at
// the level of the model alone.
template <>
struct RecordTraits<ng::HinSageEncoderArtifact> {
  using C = ng::HinSageEncoderArtifact;
  static constexpr std::string_view name = "HinSageEncoderArtifact";
  static constexpr auto fields = std::tuple{
      required("input_dim", &C::input_dim),
      required("output_dim", &C::output_dim),
      required("node_type_count", &C::node_type_count),
      required("relation_count", &C::relation_count),
      required<VecCodec<ng::EdgeTypeTriple, TripleCodec>>("edge_type_triples", &C::edge_type_triples),
      required("neighbor_samples", &C::neighbor_samples),
      required("config", &C::config),
      required("inner", &C::inner)};
};

namespace {

// A parsed JSON value that keeps an object's members in document order,
// repeated keys included, as the tagged model must be kept before its kind
// is known. A member is a named struct, not a pair: a pair of a type still
// being defined is refused by some standard libraries.
struct Kept {
  // Declared here and defined right after, because Member holds a Kept and Kept holds a vector of
  // Member. `kind` tells which of scalar, elements and members carries the content; the others
  // stay empty.
  struct Member;
  enum class Kind : std::uint8_t { scalar, array, object };
  Kind kind = Kind::scalar;
  Value scalar;
  std::vector<Kept> elements;
  std::vector<Member> members;
};

struct Kept::Member {
  std::string key;
  Kept value;
};

// Reads one value of any shape, recursing once per nesting level. Keys are neither compared nor
// refused here, so repeats reach kept_record intact.
JsonStatus read_kept(Reader& r, Kept& out) {
  const int c = r.peek_skip_ws();
  if (c == '{') {
    out.kind = Kept::Kind::object;
    VL_CHECK(r.begin_object("any value"));
    bool first = true;
    std::string_view key;
    for (;;) {
      bool more = VL_TRY(r.next_key(first, key));
      if (!more) return {};
      // `key` is a view that next_key sets anew in each round, so the member needs its own copy
      // before reading goes on.
      std::string k(key);
      VL_CHECK(r.expect_colon());
      Kept v;
      VL_CHECK(read_kept(r, v));
      out.members.push_back(Kept::Member{std::move(k), std::move(v)});
    }
  }
  if (c == '[') {
    out.kind = Kept::Kind::array;
    VL_CHECK(r.begin_array("any value"));
    bool first = true;
    for (;;) {
      bool more = VL_TRY(r.next_element(first));
      if (!more) return {};
      // The element is read in place. The reference stays valid because the recursive call appends
      // to the element's own vectors, not to this one.
      VL_CHECK(read_kept(r, out.elements.emplace_back()));
    }
  }
  return read_value(r, out.scalar);
}

// Gives an already parsed value the same form that read_kept gives text, so both paths share
// kept_record.
Kept kept_of(const Value& v) {
  Kept k;
  if (v.is_array()) {
    k.kind = Kept::Kind::array;
    for (const Value& e : v.as_array()) k.elements.push_back(kept_of(e));
  } else if (v.is_object()) {
    k.kind = Kept::Kind::object;
    for (const auto& [key, e] : v.as_object()) k.members.push_back(Kept::Member{key, kept_of(e)});
  } else {
    k.scalar = v;
  }
  return k;
}

// The last of repeated keys wins; callers that must refuse repeats look first.
Value value_of(const Kept& k) {
  switch (k.kind) {
    case Kept::Kind::scalar:
      return k.scalar;
    case Kept::Kind::array: {
      Array a;
      a.reserve(k.elements.size());
      for (const Kept& e : k.elements) a.push_back(value_of(e));
      return Value(std::move(a));
    }
    case Kept::Kind::object: {
      Object members;
      members.reserve(k.members.size());
      for (const auto& [key, e] : k.members) members.emplace_back(key, value_of(e));
      return Value::from_members(std::move(members));
    }
  }
  return Value();
}

// Builds texts such as "missing field `kind`".
std::string field_text(std::string_view what, std::string_view key) {
  std::string s(what);
  s += " `";
  s += key;
  s += '`';
  return s;
}

// Declared ahead because kept_member and kept_record call each other for nested records.
template <class T>
JsonStatus kept_record(const Kept& k, T& out);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using element = T;
};

// The selection reader refuses a repeated member itself only on the text
// path, so repeats are looked for here before the value is handed to it.
JsonStatus kept_backend(const Kept& k, accelerator::BackendSelection& out) {
  if (k.kind == Kept::Kind::object) {
    std::bitset<3> seen;
    static constexpr std::string_view kKeys[] = {"requested", "selected", "available"};
    for (const auto& [key, v] : k.members) {
      std::size_t i = match_key(kKeys, key);
      // match_key returns the number of keys when none matches, so 3 means an unknown member,
      // which is left to the selection's own reader. A further key would have to change this 3 and
      // the width of `seen` as well.
      if (i == 3) continue;
      if (seen.test(i)) return std::unexpected(value_error(field_text("duplicate field", key)));
      seen.set(i);
    }
  }
  return Codec<accelerator::BackendSelection>::from_value(value_of(k), out);
}

// Chooses by the member's type. Records and vectors of records stay in Kept form, because value_of
// would merge repeated keys before kept_record could refuse them. Everything else is turned into a
// Value and read by the field's own codec F::codec, so a special codec such as F32s still applies.
template <class F, class M>
JsonStatus kept_member(const Kept& k, M& m) {
  if constexpr (std::is_same_v<M, accelerator::BackendSelection>) {
    return kept_backend(k, m);
  } else if constexpr (HasRecordTraits<M>) {
    return kept_record(k, m);
  } else if constexpr (IsVector<M>::value) {
    using E = typename IsVector<M>::element;
    if constexpr (HasRecordTraits<E>) {
      if (k.kind != Kept::Kind::array) return std::unexpected(value_invalid_type(value_of(k), "a sequence"));
      // Emptied first, so that elements already in the member do not mix with those read.
      m.clear();
      m.reserve(k.elements.size());
      for (const Kept& e : k.elements) VL_CHECK(kept_record(e, m.emplace_back()));
      return {};
    } else {
      return F::codec::from_value(value_of(k), m);
    }
  } else {
    return F::codec::from_value(value_of(k), m);
  }
}

// A record from kept members (object form) or elements (sequence form): keys
// matched exactly, unknown keys skipped, a repeated member refused, the first
// missing required member named, a sequence too short or too long refused.
template <class T>
JsonStatus kept_record(const Kept& k, T& out) {
  using Traits = RecordTraits<T>;
  using RC = RecordCodec<T>;
  constexpr std::size_t n = RC::kCount;
  // The fields form a tuple of different types, so an index known at run time has to be turned
  // into a compile-time one before the member's type can select its reader.
  auto read_member = [&](std::size_t index, const Kept& v) {
    return detail::visit_field(
        Traits::fields, index,
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          return kept_member<F>(v, f.get(out));
        },
        std::make_index_sequence<n>{});
  };
  // A required field has a null make_default, and the compile-time test keeps the call from being
  // built for it.
  auto take_default = [&](std::size_t index) {
    detail::visit_field_void(
        Traits::fields, index,
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (!std::is_same_v<decltype(F::make_default), std::nullptr_t>) f.get(out) = f.make_default();
        },
        std::make_index_sequence<n>{});
  };
  if (k.kind == Kept::Kind::object) {
    // One bit per field. The records read through here have at most 8 fields; one with more than
    // 16 would need a wider set.
    std::bitset<16> seen;
    for (const auto& [key, v] : k.members) {
      const std::size_t index = match_key(RC::kKeys, key);
      if (index == n) continue;
      // Tested before the second value is read, so a repeat is reported as such even when its
      // value is wrong too.
      if (seen.test(index)) return std::unexpected(value_error(field_text("duplicate field", key)));
      VL_CHECK(read_member(index, v));
      seen.set(index);
    }
    // Runs after all given members have been read, so a wrong value is reported ahead of a missing
    // one. Among missing members, the first in field order is named, whatever the order in the
    // document.
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.test(i)) continue;
      if (RC::kPresence[i] != Presence::defaulted)
        return std::unexpected(value_error(field_text("missing field", RC::kKeys[i])));
      take_default(i);
    }
    return {};
  }
  if (k.kind == Kept::Kind::array) {
    const std::size_t len = k.elements.size();
    // Elements are matched by position. HeteroGraphSageConfig has 7 fields: 6 elements load with
    // the default backend, 5 fail at l2_regularization with a length of 5, and 8 fail below after
    // the first 7 have been read.
    for (std::size_t i = 0; i < n; ++i) {
      if (i < len) {
        VL_CHECK(read_member(i, k.elements[i]));
        continue;
      }
      if (RC::kPresence[i] != Presence::defaulted)
        return std::unexpected(value_error(invalid_length_text(i, record_length_shape(RC::shape().expected, n))));
      take_default(i);
    }
    if (len > n)
      return std::unexpected(value_error(invalid_length_text(len, std::to_string(n) + " elements in sequence")));
    return {};
  }
  // Neither object nor sequence, so the scalar itself is named in the error.
  return std::unexpected(value_invalid_type(k.scalar, RC::shape().expected));
}

// The kinds in tag order, as the variant lists them.
constexpr auto kKindTags = tags_of<ng::GraphSageModelKinds>();

// Keeps the order of kKindTags, because read_graphsage_model_tag returns a position in this array
// and that position is used as the index of the variant alternative.
constexpr auto kKindNames = [] {
  std::array<std::string_view, kKindTags.size()> names{};
  for (std::size_t i = 0; i < kKindTags.size(); ++i) names[i] = kKindTags[i].first;
  return names;
}();

std::optional<std::size_t> match_kind(std::string_view name) {
  for (const auto& [tag, index] : kKindTags)
    if (tag == name) return index;
  return std::nullopt;
}

// Does for a parsed value what read_graphsage_model_tag does for text: a value that is not a
// string is refused as a wrong type, and an unknown name is reported with the known ones.
JsonResult<std::size_t> kind_of_value(const Value& v) {
  if (!v.is_string()) return std::unexpected(value_invalid_type(v, "variant identifier"));
  auto kind = match_kind(v.as_string());
  if (!kind) return std::unexpected(value_error(unknown_variant_message(v.as_string(), kKindNames)));
  return *kind;
}

// Turns the run-time kind into a compile-time alternative: the fold tries the indices in turn and
// stops at the match, so kind 1 emplaces HeteroGraphSageEncoderArtifact and reads into it. `kind`
// must be a valid index of the variant. When reading fails, `out` is left holding the new
// alternative, possibly filled in part.
template <std::size_t... Is>
JsonStatus read_kind(std::size_t kind, const Kept& body, ng::GraphSageModelKinds& out, std::index_sequence<Is...>) {
  JsonStatus result;
  (void)((kind == Is ? (result = kept_record(body, out.template emplace<Is>()), true) : false) || ...);
  return result;
}

JsonStatus read_model_body(std::size_t kind, const Kept& body, ng::GraphSageModelArtifact& out) {
  return read_kind(kind, body, out.value,
                   std::make_index_sequence<std::variant_size_v<ng::GraphSageModelKinds>>{});
}

constexpr std::string_view kModelExpected = "internally tagged enum GraphSageModelArtifact";

// The tagged model: "kind" anywhere in the object (or first in the array),
// the other members kept and read as the record of that kind.
struct ModelCodec {
  static JsonStatus read(Reader& r, ng::GraphSageModelArtifact& out) {
    const int c = r.peek_skip_ws();
    Kept body;
    std::optional<std::size_t> kind;
    if (c == '{') {
      body.kind = Kept::Kind::object;
      VL_CHECK(r.begin_object(kModelExpected));
      bool first = true;
      std::string_view key;
      for (;;) {
        bool more = VL_TRY(r.next_key(first, key));
        if (!more) break;
        if (key == "kind") {
          // The tag is taken out here and does not reach kept_record, so its repeats have to be
          // refused here.
          if (kind) return std::unexpected(r.peek_error("duplicate field `kind`"));
          VL_CHECK(r.expect_colon());
          kind = VL_TRY(ng::read_graphsage_model_tag(r));
          continue;
        }
        std::string k(key);
        VL_CHECK(r.expect_colon());
        Kept v;
        VL_CHECK(read_kept(r, v));
        // Other members are stored without a look at their names, since which names are valid
        // depends on a kind that may still be to come.
        body.members.push_back(Kept::Member{std::move(k), std::move(v)});
      }
      if (!kind) return std::unexpected(r.error("missing field `kind`"));
    } else if (c == '[') {
      body.kind = Kept::Kind::array;
      VL_CHECK(r.begin_array(kModelExpected));
      bool first = true;
      for (;;) {
        bool more = VL_TRY(r.next_element(first));
        if (!more) break;
        // The first element is the tag and is not stored, so element 1 of the array becomes
        // element 0 of the record and positions match its fields.
        if (!kind) {
          kind = VL_TRY(ng::read_graphsage_model_tag(r));
          continue;
        }
        VL_CHECK(read_kept(r, body.elements.emplace_back()));
      }
      if (!kind) return std::unexpected(r.error("missing field `kind`"));
    } else {
      return std::unexpected(r.invalid_type(kModelExpected));
    }
    // What the kept values lack or hold wrongly is reported where the model ends.
    if (auto s = read_model_body(*kind, body, out); !s) return std::unexpected(r.error(s.error().description));
    return {};
  }

  // Separates the tag from the other members as the text path does, but reports errors without a
  // position in a text.
  static JsonStatus from_value(const Value& v, ng::GraphSageModelArtifact& out) {
    Kept body = kept_of(v);
    std::optional<std::size_t> kind;
    if (body.kind == Kept::Kind::object) {
      // The remaining members are moved to a new list in their order; `body` takes that list over
      // once the loop is done.
      std::vector<Kept::Member> rest;
      for (auto& [key, member] : body.members) {
        if (key == "kind") {
          kind = VL_TRY(kind_of_value(value_of(member)));
          continue;
        }
        rest.push_back(Kept::Member{std::move(key), std::move(member)});
      }
      body.members = std::move(rest);
    } else if (body.kind == Kept::Kind::array) {
      // An empty array has no tag and falls through to the missing field error below.
      if (!body.elements.empty()) {
        kind = VL_TRY(kind_of_value(value_of(body.elements.front())));
        // Without this the tag would be taken for the record's first field and shift the others by
        // one.
        body.elements.erase(body.elements.begin());
      }
    } else {
      return std::unexpected(value_invalid_type(v, kModelExpected));
    }
    if (!kind) return std::unexpected(value_error("missing field `kind`"));
    return read_model_body(*kind, body, out);
  }

  static void write(Writer& w, const ng::GraphSageModelArtifact& m) {
    std::visit(
        [&](const auto& record) {
          using R = std::decay_t<decltype(record)>;
          // The tag and the record's fields share one object, so the record's fields are written
          // here one by one instead of through its own codec, which would open a second object.
          w.begin_object();
          w.key("kind");
          w.string(R::kJsonTag);
          // The comma fold runs left to right, so a key is followed at once by its value and the
          // members come out in field order.
          std::apply(
              [&](const auto&... f) {
                ((w.key(f.key), std::decay_t<decltype(f)>::codec::write(w, f.get(record))), ...);
              },
              RecordTraits<R>::fields);
          w.end_object();
        },
        m.value);
  }
};

}  // namespace

// `model` names ModelCodec explicitly because GraphSageModelArtifact has no field tuple of its own
// to be read by.
template <>
struct RecordTraits<ng::GraphSageEncoderArtifact> {
  using C = ng::GraphSageEncoderArtifact;
  static constexpr std::string_view name = "GraphSageEncoderArtifact";
  static constexpr auto fields =
      std::tuple{required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
                 required<ModelCodec>("model", &C::model)};
};

// Explicit instantiations place the codecs' code in this translation unit. They come last because
// the specializations above must be known by then.
template struct DeclaredCodec<ng::GraphSageEncoderArtifact>;
template struct DeclaredCodec<ng::GraphSageConfig>;
template struct DeclaredCodec<ng::HeteroGraphSageConfig>;
template struct DeclaredCodec<ng::HinSageConfig>;

}  // namespace venlora::json

namespace venlora::neural::graphsage {

// The result is a position in kKindNames and thereby the index of the variant alternative.
json::JsonResult<std::size_t> read_graphsage_model_tag(json::Reader& r) {
  return json::read_variant_identifier(r, json::kKindNames);
}

NeuralResult<GraphSageEncoderArtifact> parse_graphsage_artifact(std::string_view text) {
  auto parsed = json::parse_json_text<GraphSageEncoderArtifact>(text, kArtifactReadOptions);
  // A JSON failure is wrapped as a NeuralError, so callers deal with one error type.
  if (!parsed) return std::unexpected(NeuralError::json(std::move(parsed.error())));
  return std::move(*parsed);
}

// Does not test for NaN or infinity; save_graphsage_artifact looks for them before it writes.
std::string write_graphsage_artifact(const GraphSageEncoderArtifact& artifact) {
  return json::to_json(artifact, json::Layout::pretty);
}

}  // namespace venlora::neural::graphsage
