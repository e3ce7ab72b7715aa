/*
 * Tables that tie JSON member names to the fields of the network configurations and to the
 * training phase names, from which the shared codec templates are instantiated at the end. They
 * describe form only; the value rules stay in check_config, which has to be run separately on a
 * record that was read.
 */
#include "geo_st/networks/configs_json.hpp"

#include "geo_st/graph/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace {
using geo_st::ComputeBackendSelectionCodec;
// A callable rather than a value: the tables are compile-time constants, while the backend can
// only be resolved at run time on the machine that reads the record.
constexpr auto kDefaultBackend = [] { return geo_st::resolve_default_backend(); };
}  // namespace

template <>
struct RecordTraits<geo_st::DcrnnConfig> {
  using C = geo_st::DcrnnConfig;
  static constexpr std::string_view name = "DcrnnConfig";
  // The order of entries follows the struct's declaration, which is the promised member order of
  // the JSON, so moving an entry changes the stored form.
  static constexpr auto fields = std::tuple{
      required("diffusion_steps", &C::diffusion_steps),
      required("hidden_size", &C::hidden_size),
      required("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("teacher_forcing_start", &C::teacher_forcing_start),
      required("teacher_forcing_end", &C::teacher_forcing_end),
      required("ridge", &C::ridge),
      defaulted<ComputeBackendSelectionCodec>("backend", &C::backend, kDefaultBackend)};
};

template <>
struct RecordTraits<geo_st::GraphWaveNetConfig> {
  using C = geo_st::GraphWaveNetConfig;
  static constexpr std::string_view name = "GraphWaveNetConfig";
  static constexpr auto fields = std::tuple{
      required("lookback", &C::lookback),
      required("dilation_depth", &C::dilation_depth),
      required("hidden_size", &C::hidden_size),
      required("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("ridge", &C::ridge),
      defaulted<ComputeBackendSelectionCodec>("backend", &C::backend, kDefaultBackend)};
};

template <>
struct RecordTraits<geo_st::STAEformerConfig> {
  using C = geo_st::STAEformerConfig;
  static constexpr std::string_view name = "STAEformerConfig";
  static constexpr auto fields = std::tuple{
      required("lookback", &C::lookback),
      required("attention_heads", &C::attention_heads),
      required("hidden_size", &C::hidden_size),
      required("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("ridge", &C::ridge),
      defaulted<ComputeBackendSelectionCodec>("backend", &C::backend, kDefaultBackend)};
};

template <>
struct RecordTraits<geo_st::DelayAwareGraphConfig> {
  using C = geo_st::DelayAwareGraphConfig;
  static constexpr std::string_view name = "DelayAwareGraphConfig";
  // The backend uses the same codec as in the other tables but is given no fallback.
  static constexpr auto fields = std::tuple{required("horizon", &C::horizon),
                                            required("edge_delay_prior", &C::edge_delay_prior),
                                            required("ridge", &C::ridge),
                                            required<ComputeBackendSelectionCodec>("backend", &C::backend)};
};

template <>
struct UnitEnumTraits<geo_st::LsttnTrainingPhase> {
  using P = geo_st::LsttnTrainingPhase;
  // A new phase needs both an entry and a larger count. Raising the count alone would leave an
  // empty name paired with the value 0, which is Both.
  static constexpr std::array<std::pair<std::string_view, P>, 4> variants{{{"Both", P::Both},
                                                                           {"Pretrain", P::Pretrain},
                                                                           {"Supervised", P::Supervised},
                                                                           {"LocalAdaptation", P::LocalAdaptation}}};
};

// The header declares these instantiations extern, so including units rely on the ones made here;
// dropping a line would leave their references unresolved at link time. They must follow the
// specialisations above, which they use.
template struct DeclaredCodec<geo_st::DcrnnConfig>;
template struct DeclaredCodec<geo_st::GraphWaveNetConfig>;
template struct DeclaredCodec<geo_st::STAEformerConfig>;
template struct DeclaredCodec<geo_st::DelayAwareGraphConfig>;
template struct DeclaredCodec<geo_st::LsttnTrainingPhase>;

}  // namespace venlora::json
