// Graph transformer checkpoints: a text that reads as a checkpoint writes a
// file that reads back, under its own fingerprints, to the same bytes; the
// starting-state check answers for whatever state it holds, under a fixed
// configuration and under one of the state's own dimensions.
#include "artifact_round_trip.hpp"
#include "geo_st/transformer/checkpoint.hpp"
#include "support/json/artifact.hpp"
#include "support/json/utf8.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("checkpoint-in.json");
  static const std::string out = fuzz::scratch_path("checkpoint-out.json");
  auto read = [](std::string_view bytes) -> std::optional<geo_st::LsttnTrainingCheckpoint> {
    fuzz::write_file(in, bytes);
    auto parsed = geo_st::parse_lsttn_checkpoint(bytes);
    if (!parsed) return std::nullopt;
    const geo_st::RunFingerprints own{parsed->architecture_fingerprint, parsed->backbone_fingerprint,
                                      parsed->shard_data_fingerprint, parsed->epoch_fingerprint};
    auto read_back = geo_st::read_lsttn_checkpoint(in, own);
    // The text form takes a text, so it may skip a member's bytes unchecked;
    // a file must be UTF-8 text throughout, or it is no checkpoint.
    if (json::valid_utf8(bytes))
      fuzz::check(read_back.has_value() || parsed->version != geo_st::kCheckpointVersion,
                  "a parsed checkpoint reads from its file", std::string(bytes));
    else
      fuzz::check(!read_back && read_back.error().message().find(json::kNotUtf8) != std::string::npos,
                  "a checkpoint file that is not UTF-8 is refused as such", std::string(bytes));
    const auto& s = parsed->state;
    geo_st::PaperGraphTransformerConfig config;
    (void)geo_st::check_starting_state(s, config, s.nodes, s.horizons, own);
    // And under a configuration of the state's own dimensions, which gets
    // past the dimension checks to the layout's.
    config.hidden_size = s.hidden;
    config.attention_heads = s.attention_heads;
    config.periodicity = s.periodicity;
    config.recent_window = s.recent_window;
    config.lookback = s.context_window;
    config.experts = s.experts;
    config.graph_order = s.graph_order;
    (void)geo_st::check_starting_state(s, config, s.nodes, s.horizons, own);
    return std::move(*parsed);
  };
  auto write = [](const geo_st::LsttnTrainingCheckpoint& c) -> std::optional<std::string> {
    if (!geo_st::write_lsttn_checkpoint(out, c)) return std::nullopt;
    return fuzz::read_file(out);
  };
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "graph transformer checkpoint", read, write);
}
