/*
 * Saves values as JSON files in a folder of their own for each test, loads them back, and compares
 * bytes, values and error texts. The helpers that plant files, read raw bytes and list the folder
 * go around the JSON code, so they show what a save really left on disk. Tests of a refused or
 * failed save plant content first and then check that it is still there with no extra file beside
 * it. The last test uses no file: it feeds a UTF-8 checker piece by piece and compares it with the
 * one-call check.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/json/artifact.hpp"
#include "support/json/record.hpp"
#include "support/json/utf8.hpp"

namespace {

struct Leaf {
  double value = 0.0;
  std::vector<double> weights;
  std::string tag;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before this point. It must also come before the first save or load of a
// Leaf.
template <>
struct venlora::json::RecordTraits<Leaf> {
  static constexpr std::string_view name = "Leaf";
  // A text without "tag" still loads, while one without "weights" fails with "missing field
  // `weights`".
  static constexpr auto fields = std::tuple{required("value", &Leaf::value), required("weights", &Leaf::weights),
                                            defaulted("tag", &Leaf::tag)};
};

namespace venlora::json {
namespace {

namespace fs = std::filesystem;

class Artifacts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folder.
    dir_ = fs::temp_directory_path() /
           ("venlora_artifacts_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of a run that ended before TearDown are
    // cleared first; the listings compared below must start from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Deleting entries needs write permission on their folder. This widens dir_ itself and not its
    // subfolders, so a test that narrows a subfolder has to restore it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorted names can be compared with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads without text conversion. A file that cannot be opened gives an empty string, not an
  // error.
  static std::string bytes_of(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& p, std::string_view bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete for the next one.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

// nested_arrays(2) is "[[]]"; the innermost array is empty.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(Artifacts, SavedBytesAreTheWritersAndLoadBack) {
  const Leaf leaf{-1.5, {0.25, 1e16, 3.0}, "b\u00e9"};
  // Both layouts go to the same path, so the second turn also covers replacing an existing file.
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    ASSERT_TRUE(save_artifact(path("leaf.json"), leaf, layout));
    EXPECT_EQ(bytes_of(path("leaf.json")), to_json(leaf, layout));
    auto back = load_artifact<Leaf>(path("leaf.json"));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->value, leaf.value);
    EXPECT_EQ(back->weights, leaf.weights);
    EXPECT_EQ(back->tag, leaf.tag);
  }
  // Large enough to pass through many reader buffers and writer chunks.
  Leaf big{0.5, {}, ""};
  for (int k = 0; k < 50000; ++k) big.weights.push_back(k * 0.125);
  ASSERT_TRUE(save_artifact(path("big.json"), big, Layout::pretty));
  EXPECT_EQ(bytes_of(path("big.json")), to_json(big, Layout::pretty));
  auto back = load_artifact<Leaf>(path("big.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->weights, big.weights);
  // Just the two targets remain after three saves, so none of them left a temporary behind.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"big.json", "leaf.json"}));
}

TEST_F(Artifacts, DeepNestingIsRefusedAndTheTargetKept) {
  put(path("doc.json"), "previous");
  // The readers hold at most 127 containers open: 127 saves, 128 does not.
  auto at_depth = [](std::size_t depth) {
    // The empty array is level 1 and each turn wraps one more around it: at_depth(127) makes 126
    // turns. Moving in and out of outer avoids copying the whole nest each time.
    Value v = Value::array();
    for (std::size_t k = 1; k < depth; ++k) {
      Value outer = Value::array();
      outer.push(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  ASSERT_TRUE(save_artifact(path("ok.json"), at_depth(127), Layout::compact));
  EXPECT_TRUE(load_artifact<Value>(path("ok.json")));
  auto refused = save_artifact(path("doc.json"), at_depth(128), Layout::pretty);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is_io());
  EXPECT_EQ(refused.error().message(),
            "artifact is too deep to be saved: its JSON form nests 128 levels, more than the 127 that can be read back");
  // The refusal must leave the old content whole, not a file cut off at the level where the writer
  // gave up.
  EXPECT_EQ(bytes_of(path("doc.json")), "previous");
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"doc.json", "ok.json"}));
}

TEST_F(Artifacts, NonFiniteNumbersAreRefusedUnlessTheirMemberReadsNullBack) {
  put(path("leaf.json"), "previous");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Large enough for a long vector, so a refusal comes after writing chunks.
  std::vector<double> many(40000, 1.0);
  many.back() = nan;
  // The bad number sits in a plain member, in a short vector and at the very end of a long one.
  for (const Leaf& leaf : {Leaf{inf, {}, ""}, Leaf{1.0, {2.0, -inf}, ""}, Leaf{1.0, many, ""}}) {
    auto refused = save_artifact(path("leaf.json"), leaf, Layout::pretty);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is_io());
    EXPECT_EQ(refused.error().message(), "artifact holds a non-finite number, which cannot be saved");
    EXPECT_EQ(bytes_of(path("leaf.json")), "previous");
  }
  // f32 members are held to it too, and a member read back as NaN is not.
  auto f32 = save_artifact(path("leaf.json"), std::vector<float>{1.0f, std::numeric_limits<float>::quiet_NaN()},
                           Layout::compact);
  ASSERT_FALSE(f32);
  EXPECT_EQ(f32.error().message(), "artifact holds a non-finite number, which cannot be saved");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"leaf.json"});
  // A codec given as the second template argument in place of the default one: it writes a
  // non-finite number as null and reads null as NaN.
  struct Nullable {
    static JsonStatus read(Reader& r, std::vector<double>& out) { return VecCodec<double, NullableF64Codec>::read(r, out); }
    static void write(Writer& w, const std::vector<double>& v) { VecCodec<double, NullableF64Codec>::write(w, v); }
  };
  // The outer parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((save_artifact<std::vector<double>, Nullable>(path("leaf.json"), {1.0, nan, -inf}, Layout::compact)));
  EXPECT_EQ(bytes_of(path("leaf.json")), "[1.0,null,null]");
  auto back = load_artifact<std::vector<double>, Nullable>(path("leaf.json"));
  ASSERT_TRUE(back);
  // NaN is unequal to itself, so the vectors cannot be compared whole. The sign and kind of -inf
  // are lost: it went out as null and comes back as NaN.
  EXPECT_TRUE(back->size() == 3 && (*back)[0] == 1.0 && std::isnan((*back)[1]) && std::isnan((*back)[2]));
}

TEST_F(Artifacts, FailedSavesKeepThePreviousFileAndLeaveNoTemporary) {
  const Leaf leaf{1.0, {2.0}, ""};
  fs::create_directories(dir_ / "folder");
  put(path("folder/inside"), "kept");
  struct Case {
    std::string target;
    std::string message;
  };
  // The first target is an existing folder, the second lies in a folder that does not exist.
  const Case cases[] = {
      {path("folder"), "Is a directory (os error 21)"},
      {path("missing/leaf.json"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto s = save_artifact(c.target, leaf, Layout::compact);
    ASSERT_FALSE(s) << c.target;
    EXPECT_TRUE(s.error().is_io());
    EXPECT_EQ(s.error().message(), c.message);
  }
  EXPECT_EQ(entries(dir_ / "folder"), std::vector<std::string>{"inside"});
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"folder"});
  if (::geteuid() != 0) {  // root writes into read-only folders
    fs::create_directories(dir_ / "read_only");
    put(path("read_only/leaf.json"), "kept");
    // Without write permission the folder can still be listed and its file read, but no entry can
    // be created or renamed in it.
    fs::permissions(dir_ / "read_only", fs::perms::owner_read | fs::perms::owner_exec);
    auto s = save_artifact(path("read_only/leaf.json"), leaf, Layout::compact);
    // Restored before the assertions: a failing ASSERT leaves the test at once, and the folder
    // could then not be emptied.
    fs::permissions(dir_ / "read_only", fs::perms::owner_all);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Permission denied (os error 13)");
    EXPECT_EQ(bytes_of(path("read_only/leaf.json")), "kept");
    EXPECT_EQ(entries(dir_ / "read_only"), std::vector<std::string>{"leaf.json"});
  }
}

TEST_F(Artifacts, LoadFailuresAreIoOrTextErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    bool io;
    std::string message;
  };
  const std::string good = R"({"value":1.0,"weights":[]})";
  // Columns count bytes from 1 within the line. In the first case `]` is byte 15 of the second
  // line, after the space, the quoted name, `:`, `[`, `1` and `,`. In "trailing", good is 26 bytes
  // long, so the x after the space is at 28.
  const Case cases[] = {
      {"bad json", "{\"value\":1.0,\n \"weights\":[1,]}", false, "trailing comma at line 2 column 15"},
      {"missing member", R"({"value":1.0})", false, "missing field `weights` at line 1 column 13"},
      {"wrong type", R"({"value":"x","weights":[]})", false, "invalid type: string \"x\", expected f64 at line 1 column 12"},
      {"empty", "", false, "EOF while parsing a value at line 1 column 0"},
      {"trailing", good + " x", false, "trailing characters at line 1 column 28"},
      // Every byte is checked before parsing: an invalid one anywhere wins.
      {"invalid byte at the end", good + "\xff", true, "stream did not contain valid UTF-8"},
      {"invalid byte after a syntax error", "{x" + good + "\xc0\xaf", true, "stream did not contain valid UTF-8"},
      {"surrogate in a string", R"({"value":1.0,"weights":[],"tag":")" "\xed\xa0\x80" R"("})", true,
       "stream did not contain valid UTF-8"},
      {"truncated sequence", good + "\xe2\x82", true, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    put(path("in.json"), c.bytes);
    auto r = load_artifact<Leaf>(path("in.json"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().is_io(), c.io) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  auto missing = load_artifact<Leaf>(path("absent.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // Loading a folder is an I/O error while the file check is on; the options test below gets the
  // same words as a text error.
  auto folder = load_artifact<Leaf>(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is_io());
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
}

TEST_F(Artifacts, ReadingOptions) {
  // Without the file check the reader's own rules apply: a bad string is a
  // text error, a folder a text error without position.
  put(path("in.json"), R"({"value":1.0,"weights":[],"tag":")" "\xff" R"("})");
  // The bad byte is at column 34, yet the error names 35, the closing quote.
  auto in_string = load_artifact<Leaf>(path("in.json"), {.utf8_file = false});
  ASSERT_FALSE(in_string);
  EXPECT_FALSE(in_string.error().is_io());
  EXPECT_EQ(in_string.error().message(), "invalid unicode code point at line 1 column 35");
  auto folder = load_artifact<Leaf>(dir_.string(), {.utf8_file = false});
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is_io());
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
  // An unknown member deeper than the budget is skipped, unless the generic
  // pass holds the whole text to it first; its error comes before the record's.
  const std::string deep = R"({"value":"x","weights":[],"deep":)" + nested_arrays(200) + "}";
  // The object is level 1 and its arrays start at column 34, so level 128 is the 127th array, at
  // 34 + 126 = 160. That is the column both stricter readings report.
  put(path("deep.json"), deep);
  auto skipped = load_artifact<Leaf>(path("deep.json"));
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "invalid type: string \"x\", expected f64 at line 1 column 12");
  auto held = load_artifact<Leaf>(path("deep.json"), {.nesting_first = true});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "recursion limit exceeded at line 1 column 160");
  // 1.0 is as long as "x" with its quotes, so the columns stay the same while the record itself is
  // now good.
  put(path("deep.json"), R"({"value":1.0,"weights":[],"deep":)" + nested_arrays(200) + "}");
  EXPECT_TRUE(load_artifact<Leaf>(path("deep.json")));
  // Or the record reader holds what it skips to the budget, in its one pass.
  auto counted = load_artifact<Leaf>(path("deep.json"), {.read = {.count_skipped_nesting = true}});
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message(), "recursion limit exceeded at line 1 column 160");
  // 126 arrays inside the object make 127 levels, which just fits the budget.
  put(path("deep.json"), R"({"value":1.0,"weights":[],"deep":)" + nested_arrays(126) + "}");
  EXPECT_TRUE(load_artifact<Leaf>(path("deep.json"), {.read = {.count_skipped_nesting = true}}));
}

TEST(Utf8Checker, PiecesAgreeWithTheWholeText) {
  const std::string texts[] = {
      "plain", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80",
      "a\xf0\x9f\x98", "\x80", "\xe0\xa0\x80x", "\xe0\x80\x80",
  };
  for (const auto& t : texts) {
    const bool whole = valid_utf8(t);
    // Every split into pieces of one size gives the same answer.
    for (std::size_t piece = 1; piece <= t.size(); ++piece) {
      // The checker carries an unfinished sequence from one feed to the next, so each piece size
      // needs a fresh one.
      Utf8Checker checker;
      bool ok = true;
      // substr shortens the last piece to what is left, and the loop ends at the first refused
      // piece.
      for (std::size_t at = 0; at < t.size() && ok; at += piece) ok = checker.feed(std::string_view(t).substr(at, piece));
      // finish() is needed for a text that stops inside a sequence: feed has to accept such a
      // start, since the rest may come with the next piece.
      EXPECT_EQ(ok && checker.finish(), whole) << t << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace venlora::json
