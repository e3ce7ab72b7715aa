#pragma once
// ForecastExpert: one forecaster behind four operations (fit, predict,
// model_name, metadata_json, in that order), held as an owned value. The
// automatic forecaster's candidates, the weighted ensemble's members and the
// backtests hold forecasters of unrelated families (local, global, direct,
// piecewise, ...) that live in different libraries, so a closed variant cannot
// list them: any copyable record with the four operations is wrapped as it is.
// Copies are deep (each member of an ensemble is a copy of the caller's object).
#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "forecasting/error.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

// The name of a record: its model_name() (a stored text) or, for the many
// records whose name is fixed, its static kModelName.
template <class E>
concept NamedByMethod = requires(const E& ce) {
  { ce.model_name() } -> std::convertible_to<std::string_view>;
};
template <class E>
concept NamedByConstant = requires {
  { E::kModelName } -> std::convertible_to<std::string_view>;
};

template <class E>
std::string_view expert_model_name(const E& e) {
  if constexpr (NamedByMethod<E>) {
    return e.model_name();
  } else {
    return E::kModelName;
  }
}

// A record with the four operations.
template <class E>
concept ForecastExpertRecord =
    std::copy_constructible<E> && (NamedByMethod<E> || NamedByConstant<E>) &&
    requires(E& e, const E& ce, const ForecastFrame& frame, std::uint64_t h) {
      { e.fit(frame) } -> std::same_as<CoreResult<void>>;
      { ce.predict(h) } -> std::same_as<CoreResult<ForecastResult>>;
      { ce.metadata_json() } -> std::same_as<json::Value>;
    };

class ForecastExpert {
 public:
  // The copy constructor's own type is excluded first, so that checking a
  // record that holds a ForecastExpert does not recurse into this constructor.
  template <class E>
    requires(!std::same_as<std::remove_cvref_t<E>, ForecastExpert> && ForecastExpertRecord<E>)
  explicit ForecastExpert(E expert) : self_(std::make_unique<Model<E>>(std::move(expert))) {}

  ForecastExpert(const ForecastExpert& other) : self_(other.self_->clone()) {}
  ForecastExpert& operator=(const ForecastExpert& other) {
    if (this != &other) self_ = other.self_->clone();
    return *this;
  }
  ForecastExpert(ForecastExpert&&) noexcept = default;
  ForecastExpert& operator=(ForecastExpert&&) noexcept = default;

  // Changes the expert; a failed fit leaves it as it was (every record builds
  // its new state aside).
  CoreResult<void> fit(const ForecastFrame& frame) { return self_->fit(frame); }
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return self_->predict(horizon); }
  std::string_view model_name() const { return self_->model_name(); }
  json::Value metadata_json() const { return self_->metadata_json(); }

  // The wrapped record when it is an E, else null: for callers that need
  // more of a known kind than the four operations.
  template <class E>
  const E* get_if() const {
    auto* m = dynamic_cast<const Model<E>*>(self_.get());
    return m ? &m->value : nullptr;
  }
  template <class E>
  E* get_if() {
    auto* m = dynamic_cast<Model<E>*>(self_.get());
    return m ? &m->value : nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::unique_ptr<Concept> clone() const = 0;
    virtual CoreResult<void> fit(const ForecastFrame& frame) = 0;
    virtual CoreResult<ForecastResult> predict(std::uint64_t horizon) const = 0;
    virtual std::string_view model_name() const = 0;
    virtual json::Value metadata_json() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E v) : value(std::move(v)) {}
    std::unique_ptr<Concept> clone() const override { return std::make_unique<Model>(value); }
    CoreResult<void> fit(const ForecastFrame& frame) override { return value.fit(frame); }
    CoreResult<ForecastResult> predict(std::uint64_t horizon) const override { return value.predict(horizon); }
    std::string_view model_name() const override { return expert_model_name(value); }
    json::Value metadata_json() const override { return value.metadata_json(); }
    E value;
  };
  std::unique_ptr<Concept> self_;
};

}  // namespace venlora::forecasting
