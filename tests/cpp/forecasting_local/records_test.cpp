// The artifact records of the naive and seasonal naive forecasters.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "forecasting/local/fitted/fitted_local_state_json.hpp"
#include "forecasting/local/forecasters/naive_json.hpp"
#include "local_test_util.hpp"

namespace venlora::forecasting::local {
namespace {

using local_test::frame_of;

template <class R>
std::string json_error(const R& r) {
  return r.has_value() ? std::string("<ok>") : r.error().message();
}

TEST(NaiveRecords, UnfittedForms) {
  EXPECT_EQ(naive_forecaster_json(NaiveForecaster{}), R"({"fitted":null})");
  EXPECT_EQ(seasonal_naive_forecaster_json(SeasonalNaiveForecaster::create(7).value()),
            R"({"season_length":7,"fitted":null})");
  // The field may be absent, null or given by position in an array, and an unknown key is skipped
  // even when its value is nested.
  for (const char* text : {"{}", R"({"fitted":null})", "[null]", " {\"fitted\" : null}\n", R"({"other":[1,{"x":2}]})"})
    EXPECT_FALSE(parse_naive_forecaster_json(text).value().fitted.has_value()) << text;
  // Parsing takes a season length of 0 as it stands and hands it back unchanged.
  EXPECT_EQ(parse_seasonal_naive_forecaster_json(R"({"season_length":0})").value().season_length, 0u);
}

TEST(NaiveRecords, Refusals) {
  // Each row picks one of the two parsers and gives the text it must refuse. An array is read by
  // position, so its length has to match the number of fields: "[7]" has the season length but
  // lacks the fitted entry. A repeated key is refused even when both values agree, and a season
  // length written as 7.0 is not taken for an integer.
  struct Case {
    bool seasonal;
    const char* text;
    const char* message_start;
  } cases[] = {
      {true, R"({"fitted":null})", "missing field `season_length`"},
      {true, R"({"season_length":7.0})", "invalid type: floating point `7.0`, expected u64"},
      {true, R"({"season_length":-1})", "invalid value: integer `-1`, expected u64"},
      {false, "[]", "invalid length 0, expected struct NaiveForecaster with 1 element"},
      {true, "[7]", "invalid length 1, expected struct SeasonalNaiveForecaster with 2 elements"},
      {false, R"({"fitted":null} {"fitted":null})", "trailing characters"},
      {false, R"({"fitted":null,"fitted":null})", "duplicate field `fitted`"},
      {false, R"({"fitted":{"frame":null}})", "invalid type: null, expected struct ForecastFrame"},
  };
  for (const auto& c : cases) {
    std::string got = c.seasonal ? json_error(parse_seasonal_naive_forecaster_json(c.text))
                                 : json_error(parse_naive_forecaster_json(c.text));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test; whatever the message adds after the prefix, such as a position, is left open.
    EXPECT_EQ(got.rfind(c.message_start, 0), 0u) << c.text << " -> " << got;
  }
}

TEST(NaiveRecords, FittedRoundTripKeepsPredictions) {
  // Series a ends in a NaN target, which the frame is created to permit through this flag.
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // Series b comes first in the frame's rows but is written after a.
  ForecastFrame frame =
      ForecastFrame::create({ForecastRow::make("b", local_test::day(0), 4.0), ForecastRow::make("b", local_test::day(1), 5.0),
                             ForecastRow::make("a", local_test::day(0), 1.0), ForecastRow::make("a", local_test::day(1), 2.0),
                             ForecastRow::make("a", local_test::day(2), std::numeric_limits<double>::quiet_NaN())},
                            ForecastFrequency::daily(), missing)
          .value();
  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(frame).has_value());
  std::string text = naive_forecaster_json(naive);
  EXPECT_LT(text.find(R"("history_by_series":{"a":)"), text.find(R"("b":[)"));
  // The anchor for a is its third day although that target is missing, so the anchor follows the
  // last row and not the last observed value.
  EXPECT_NE(text.find(R"("anchor_timestamp_by_series":{"a":"2024-01-03T00:00:00","b":"2024-01-02T00:00:00"})"),
            std::string::npos);
  auto loaded = parse_naive_forecaster_json(text).value();
  EXPECT_EQ(*loaded.fitted, *naive.fitted);
  EXPECT_EQ(loaded.predict(3).value(), naive.predict(3).value());
  // Writing the loaded model again must give the same text, which shows that key order and number
  // formatting survive the trip.
  EXPECT_EQ(naive_forecaster_json(loaded), text);

  auto seasonal = SeasonalNaiveForecaster::create(2).value();
  ASSERT_TRUE(seasonal.fit(frame_of({{"x", {1, 2, 3, 4}}})).has_value());
  auto back = parse_seasonal_naive_forecaster_json(seasonal_naive_forecaster_json(seasonal)).value();
  EXPECT_EQ(back.season_length, 2u);
  // Four steps run through the season of 2 twice, so the loaded model has to repeat its pattern as
  // well as read it back.
  EXPECT_EQ(back.predict(4).value(), seasonal.predict(4).value());
}

TEST(NaiveRecords, SavesReplaceTheTargetWhole) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("venlora_naive_records_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "model.json").string();
  // The target exists beforehand, so the save below has to replace content and not just create a
  // file.
  ASSERT_TRUE(json::write_file_atomically(path, "old").has_value());
  ASSERT_TRUE(save_artifact(path, NaiveForecaster{}).has_value());
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, R"({"fitted":null})");
  // A missing directory fails and leaves nothing behind.
  EXPECT_FALSE(save_artifact((dir / "absent" / "model.json").string(), NaiveForecaster{}).has_value());
  std::size_t entries = 0;
  // A stray entry counts 100, so the sum is 1 only if model.json is alone; a leftover temporary
  // file beside it would give 101.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() == "model.json" ? 1 : 100;
  EXPECT_EQ(entries, 1u);
  // Reading takes UTF-8 text only.
  std::string odd = (dir / "odd.json").string();
  // The inputs break UTF-8 in different ways: a byte that never occurs in it, an overlong form, an
  // encoded surrogate and a sequence cut short. The first one starts with a complete record, so a
  // good beginning does not excuse a bad tail.
  for (const char* bytes : {"{\"fitted\":null}\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"}) {
    ASSERT_TRUE(json::write_file_atomically(odd, bytes).has_value());
    auto read = load_artifact(std::type_identity<NaiveForecaster>{}, odd);
    ASSERT_FALSE(read.has_value()) << bytes;
    // Bad bytes count as a read failure and not as a JSON error, so callers see the same kind of
    // error whatever the text around them holds.
    EXPECT_TRUE(read.error().is_io());
    EXPECT_EQ(read.error().message(), "stream did not contain valid UTF-8");
  }
  // Well-formed multi-byte characters pass in both key and value, and the key itself is unknown to
  // the record, which does not make it fail.
  ASSERT_TRUE(json::write_file_atomically(odd, "{\"s\u00e9ries\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}").has_value());
  EXPECT_TRUE(load_artifact(std::type_identity<NaiveForecaster>{}, odd).has_value());
  EXPECT_FALSE(load_artifact(std::type_identity<NaiveForecaster>{}, (dir / "missing.json").string()).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace venlora::forecasting::local
