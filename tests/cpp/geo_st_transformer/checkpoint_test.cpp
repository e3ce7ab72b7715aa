// Checkpoint files: their part names, the writer's folders and atomic
// replacement, the reader's refusals, and the run fingerprints' inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "geo_st/graph/records.hpp"
#include "geo_st/transformer/checkpoint.hpp"
#include "geo_st/transformer/fingerprints.hpp"

namespace venlora::geo_st {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened yields an
// empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are written out before the caller reads the file again.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LsttnCheckpoint, PartPathReplacesTheExtension) {
  // Only the last extension of the file name gives way to ".json.part". A leading dot starts a
  // name and not an extension, so ".ckpt" keeps its text, and the dot in the folder "a.b" does not
  // count.
  const std::pair<const char*, const char*> cases[] = {
      {"run.ckpt", "run.json.part"},       {"run", "run.json.part"},
      {"run.ckpt.json", "run.ckpt.json.part"}, {".ckpt", ".ckpt.json.part"},
      {"fit.json", "fit.json.part"},       {"a.b/run", "a.b/run.json.part"},
      {"dir/x.y/.hidden", "dir/x.y/.hidden.json.part"}};
  for (auto [path, part] : cases) EXPECT_EQ(checkpoint_part_path(path), part) << path;
  // The general form puts the given extension in place of the last one without adding ".json":
  // "model.tar.gz" loses just ".gz".
  EXPECT_EQ(part_sibling_path("out/c.json", "part"), "out/c.part");
  EXPECT_EQ(part_sibling_path("model.tar.gz", "part"), "model.tar.part");
  EXPECT_EQ(part_sibling_path(".state", "part"), ".state.part");
}

// Shard files: "c.json" and "c.bin" share the sibling name "c.part", but
// each write's temporary is its own, and none stays behind.
TEST(LsttnCheckpoint, ShardFilesAreWrittenWholeIntoNewFolders) {
  // The process id keeps test processes that run at the same time out of each other's folders; the
  // removal that follows clears what an earlier run with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("venlora_shard_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(write_file_atomically((dir / "out" / "c.json").string(), "{\"a\":1}"));
  ASSERT_TRUE(write_file_atomically((dir / "out" / "c.bin").string(), "bytes"));
  EXPECT_EQ(slurp(dir / "out" / "c.json"), "{\"a\":1}");
  EXPECT_EQ(slurp(dir / "out" / "c.bin"), "bytes");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.bin", "c.json"}));
  // A folder that already holds the target name makes the write fail, and the failure has to
  // arrive as an io error in the result.
  fs::create_directories(dir / "out" / "d.json");
  auto refused = write_file_atomically((dir / "out" / "d.json").string(), "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("io error: "));
  fs::remove_all(dir);
}

TEST(LsttnCheckpoint, WritesCompactlyIntoNewFoldersAndReadsBackChecked) {
  const fs::path dir = fs::temp_directory_path() / ("venlora_ckpt_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string path = (dir / "deep" / "run.ckpt").string();
  LsttnTrainingCheckpoint c;
  // This is 2^64 - 1, and the shard value below is 2^63. Neither fits a signed 64-bit integer, so
  // a reader or writer that went through one would change them.
  c.architecture_fingerprint = 18446744073709551615ull;
  c.backbone_fingerprint = 0;
  c.shard_data_fingerprint = 9223372036854775808ull;
  c.epoch_fingerprint = 42;
  c.config_json = R"({"a":1})";
  c.state = TrainableGraphTransformerState::initialize(2, 4, 2, 24, 4, 4, 1, 1, 1);
  c.pretraining_completed = 3;
  c.complete = true;
  ASSERT_TRUE(write_lsttn_checkpoint(path, c));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "deep")) names.push_back(e.path().filename().string());
  // One name in the folder shows two things: the checkpoint keeps its own extension, and no part
  // file stays behind.
  EXPECT_EQ(names, std::vector<std::string>{"run.ckpt"});
  const std::string text = slurp(path);
  // Field order is part of the expected text. `config_json` is stored as a string, so its inner
  // quotes appear escaped and not as a nested object.
  EXPECT_TRUE(text.starts_with(R"({"version":3,"architecture_fingerprint":18446744073709551615,)"
                               R"("backbone_fingerprint":0,"shard_data_fingerprint":9223372036854775808,)"
                               R"("epoch_fingerprint":42,"config_json":"{\"a\":1}","state":{"parameters":[)"));
  EXPECT_TRUE(text.ends_with(R"(},"pretraining_completed":3,"supervised_batches_completed":0,"complete":true})"));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

  // The order is architecture, backbone, shard data, epoch, with the values written above; the
  // read succeeds when they match those in the file.
  const RunFingerprints run{18446744073709551615ull, 0, 9223372036854775808ull, 42};
  auto back = read_lsttn_checkpoint(path, run);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->state.parameters, c.state.parameters);
  EXPECT_EQ(back->config_json, c.config_json);

  const std::string incompatible = "invalid graph temporal frame: LSTTN checkpoint " + path +
                                   " has an incompatible architecture, backbone, shard data, or epoch identity";
  // Each of the four runs differs from the stored one in a single fingerprint, so a comparison
  // that left one out would fail here.
  for (RunFingerprints other : {RunFingerprints{1, 0, run.shard_data, 42}, RunFingerprints{run.architecture, 1, run.shard_data, 42},
                                RunFingerprints{run.architecture, 0, 7, 42}, RunFingerprints{run.architecture, 0, run.shard_data, 43}})
    EXPECT_EQ(read_lsttn_checkpoint(path, other).error().message(), incompatible);
  // Applies one replacement to a copy of the original text, writes it over the file and returns
  // "<read>" or the error message. Edits therefore do not add up. `from` must occur in the text,
  // since `replace` throws when `find` returns npos.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    put(path, t);
    auto r = read_lsttn_checkpoint(path, run);
    return r ? std::string("<read>") : r.error().message();
  };
  // Another version is reported with the same message as a foreign fingerprint, not as a parse
  // error.
  EXPECT_EQ(edit("\"version\":3", "\"version\":2"), incompatible);
  EXPECT_NE(edit(",\"complete\":true", "").find("serialization error: missing field `complete`"), std::string::npos);
  // An unknown field is skipped together with its nested value, while a missing or repeated known
  // field is refused.
  EXPECT_EQ(edit("\"complete\":true", "\"complete\":true,\"note\":[1,{\"x\":null}]"), "<read>");
  EXPECT_NE(edit("\"complete\":true", "\"complete\":true,\"complete\":false").find("duplicate field `complete`"),
            std::string::npos);
  EXPECT_NE(edit("\"complete\":true}", "\"complete\":true} {}").find("serialization error: trailing characters"),
            std::string::npos);
  // A count written as 3.0 is refused although its value is whole: the number's form decides, not
  // its value.
  EXPECT_NE(edit("\"pretraining_completed\":3", "\"pretraining_completed\":3.0")
                .find("invalid type: floating point `3.0`, expected usize"),
            std::string::npos);
  EXPECT_NE(edit("\"epoch_fingerprint\":42", "\"epoch_fingerprint\":-42").find("invalid value: integer `-42`, expected u64"),
            std::string::npos);
  // Whitespace after the closing brace is accepted, unlike the second value `{}` tried above.
  EXPECT_EQ(edit("\"complete\":true}", "\"complete\":true}\n  "), "<read>");
  put(path, "");
  EXPECT_NE(read_lsttn_checkpoint(path, run).error().message().find("EOF while parsing a value"), std::string::npos);
  // Half of the text is malformed JSON and gives a serialization error, whereas the absent file
  // below gives an io error; callers can tell the two apart.
  put(path, text.substr(0, text.size() / 2));
  EXPECT_TRUE(read_lsttn_checkpoint(path, run).error().is_serialization());
  EXPECT_TRUE(read_lsttn_checkpoint((dir / "absent").string(), run).error().is_io());

  // A non-finite state is refused before the file is touched.
  put(path, text);
  // JSON has no form for NaN, so the writer must refuse it; the message names the field that holds
  // it.
  c.state.second_moment[3] = NAN;
  auto refused = write_lsttn_checkpoint(path, c);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("`state.second_moment`"), std::string::npos);
  EXPECT_EQ(slurp(path), text);
  // A directory at the path is never replaced.
  fs::create_directories(dir / "taken");
  // `back` holds the finite state read earlier, so the directory is what makes this write fail.
  auto dir_write = write_lsttn_checkpoint((dir / "taken").string(), back.value());
  ASSERT_FALSE(dir_write);
  EXPECT_TRUE(dir_write.error().message().starts_with("io error: "));
  fs::remove_all(dir);
}

TEST(LsttnCheckpoint, StartingStateMustFitTheRun) {
  // These settings agree with the arguments of `initialize` below; the refusals further down come
  // from one change each to a state that otherwise fits.
  PaperGraphTransformerConfig c;
  c.lookback = 4;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 1;
  c.periodicity = 24;
  c.recent_window = 4;
  const RunFingerprints run{5, 0, 6, 7};
  const auto fresh = TrainableGraphTransformerState::initialize(2, 4, 2, 24, 4, 4, 1, 1, 1);
  // A newly initialized state carries no fingerprints of this run yet and is still accepted.
  EXPECT_TRUE(check_starting_state(fresh, c, 2, 1, run));
  const std::string refused =
      "invalid graph temporal frame: local LSTTN state is incompatible with the architecture, backbone, node "
      "registry, cutoff, or shard policy";
  // Changes a copy of the fresh state and checks it against the same config and run, so the cases
  // do not affect one another.
  auto with = [&](auto change) {
    auto s = fresh;
    change(s);
    auto r = check_starting_state(s, c, 2, 1, run);
    return r ? std::string("<ok>") : r.error().message();
  };
  // Fingerprints equal to the run's 5 and 6 pass; the next case sets 9 where the run has 5 and is
  // refused.
  EXPECT_EQ(with([](auto& s) { s.architecture_fingerprint = 5; s.shard_data_fingerprint = 6; }), "<ok>");
  EXPECT_EQ(with([](auto& s) { s.architecture_fingerprint = 9; }), refused);
  EXPECT_EQ(with([](auto& s) { s.backbone_fingerprint = 1; }), refused);
  EXPECT_EQ(with([](auto& s) { s.nodes = 3; }), refused);
  // The moments run parallel to the parameters, so a vector one entry short or one too long no
  // longer fits the layout.
  EXPECT_EQ(with([](auto& s) { s.first_moment.pop_back(); }), refused);
  EXPECT_EQ(with([](auto& s) { s.parameters.push_back(0.0); }), refused);
  EXPECT_EQ(with([](auto& s) { s.attention_heads = 0; }), refused);
}

TEST(RunFingerprints, WhatEntersThem) {
  auto adjacency = *CsrAdjacency::validate({0, 1, 2}, {1, 0}, {1.0, 0.5}, 2);
  auto frame = *GraphTemporalFrame::from_numpy({"a", "b"}, {0, 1, 2}, {{1, 2}, {3, 4}, {5, 6}}, std::nullopt,
                                               adjacency, 1, "daily", std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt);
  const std::uint64_t base = frame_fingerprint(frame);
  GraphTemporalFrame masked = frame;
  masked.target_mask = MaskRows{{true, true}, {true, false}, {true, true}};
  // Adding a mask leaves the frame fingerprint as it was; the target values and edge weights do
  // enter it, as the next checks show.
  EXPECT_EQ(frame_fingerprint(masked), base);
  masked.target[1][1] = 99.0;  // the raw value under the mask still counts
  EXPECT_NE(frame_fingerprint(masked), base);
  GraphTemporalFrame weighted = frame;
  // Entry 1 is the edge from "b" back to "a", lowered from 0.5 to 0.25 with the graph's structure
  // unchanged.
  weighted.adjacency.data[1] = 0.25;
  EXPECT_NE(frame_fingerprint(weighted), base);

  PaperGraphTransformerConfig c;
  const auto arch = *architecture_fingerprint(c, 1, "daily");
  PaperGraphTransformerConfig other = c;
  other.recent_window = 5;
  EXPECT_NE(*architecture_fingerprint(other, 1, "daily"), arch);
  // Resetting to `c` undoes the window change, so the learning rate is the one difference. It
  // stays out of the architecture fingerprint but does enter the epoch fingerprint further down.
  other = c;
  other.learning_rate = 0.02;
  EXPECT_EQ(*architecture_fingerprint(other, 1, "daily"), arch);
  // The identity holds pointers to the config and the shard identity, so both must outlive it;
  // here the shard identity is null.
  EpochIdentity e{LsttnShardPhase::Both, nullptr, &c, 0.0, 1.0, std::nullopt};
  const auto epoch = *epoch_fingerprint(e);
  EpochIdentity changed = e;
  changed.config = &other;
  EXPECT_NE(*epoch_fingerprint(changed), epoch);
  changed = e;
  changed.phase = LsttnShardPhase::Supervised;
  EXPECT_NE(*epoch_fingerprint(changed), epoch);
  LsttnShardIdentity id{"b", "eq", "kg", "nodes", "2024", "policy", 1};
  changed = e;
  changed.identity = &id;
  const auto with_identity = *epoch_fingerprint(changed);
  // `changed` points at `id`, so this edit reaches the next fingerprint without assigning the
  // pointer again.
  id.epoch = 2;
  EXPECT_NE(*epoch_fingerprint(changed), with_identity);
  // A mean that is not finite gives a serialization error instead of a fingerprint.
  changed.mean = NAN;
  EXPECT_TRUE(epoch_fingerprint(changed).error().is_serialization());
}

}  // namespace
}  // namespace venlora::geo_st
