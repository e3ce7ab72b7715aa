// The generic JSON value: the text reader and the file reader (with the
// default buffer and with a tiny one, so that refills fall inside tokens)
// give the same value or the same error with the same position, and the
// compact text of an accepted value reads back equal.
#include <cstdio>

#include "harness.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

using namespace venlora;

namespace {

json::JsonResult<json::Value> read_file_with_buffer(const std::string& path, std::size_t buffer) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  fuzz::check(f != nullptr, "scratch file cannot be opened");
  json::Reader r(f, buffer);
  json::Value v;
  json::JsonResult<json::Value> out = v;
  if (auto s = json::read_value(r, v); !s) {
    out = std::unexpected(s.error());
  } else if (auto e = r.finish(); !e) {
    out = std::unexpected(e.error());
  } else {
    out = std::move(v);
  }
  std::fclose(f);
  return out;
}

void same_outcome(const json::JsonResult<json::Value>& a, const json::JsonResult<json::Value>& b, const char* what) {
  if (a.has_value() != b.has_value()) fuzz::broken(what, a ? b.error().message() : a.error().message());
  if (a) {
    fuzz::check(*a == *b, what, json::write_compact(*a) + "\n" + json::write_compact(*b));
  } else {
    fuzz::check(a.error().message() == b.error().message(), what, a.error().message() + "\n" + b.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_path("json_value");
  std::string_view text = fuzz::as_text(data, size);
  auto from_text = json::parse_value_text(text);
  fuzz::write_file(path, text);
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    fuzz::check(f != nullptr, "scratch file cannot be opened");
    auto from_stream = json::read_value_stream(f);
    std::fclose(f);
    same_outcome(from_text, from_stream, "text and file readers disagree");
  }
  same_outcome(from_text, read_file_with_buffer(path, 3), "text reader and small-buffer file reader disagree");
  if (from_text) {
    std::string compact = json::write_compact(*from_text);
    auto again = json::parse_value_text(compact);
    fuzz::check(again.has_value(), "compact text does not read back", compact);
    fuzz::check(*again == *from_text, "compact text reads back different", compact);
    std::string pretty = json::write_pretty(*from_text);
    auto pretty_again = json::parse_value_text(pretty);
    fuzz::check(pretty_again && *pretty_again == *from_text, "pretty text does not read back equal", pretty);
  }
  return 0;
}
