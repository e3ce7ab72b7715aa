#pragma once
// Shared helpers of the record tests: write a record in either layout, read a
// text back on the text, file and parsed-value paths, and show an error.
#include <cstdio>
#include <string>
#include <string_view>

#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::records_test {

template <class F>
std::string write_with(F&& write, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  write(w);
  return out;
}

// A file holding the text, positioned at its start.
struct TempFile {
  std::FILE* file = nullptr;
  explicit TempFile(std::string_view text) {
    file = std::tmpfile();
    if (file) {
      std::fwrite(text.data(), 1, text.size(), file);
      std::rewind(file);
    }
  }
  ~TempFile() {
    if (file) std::fclose(file);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

template <class T, class F>
json::JsonResult<T> read_doc(json::Reader& r, F&& read) {
  T out{};
  if (auto s = read(r, out); !s) return std::unexpected(s.error());
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  return out;
}

template <class T, class F>
json::JsonResult<T> read_text(std::string_view text, F&& read) {
  json::Reader r(text);
  return read_doc<T>(r, read);
}

template <class T, class F>
json::JsonResult<T> read_file(std::string_view text, F&& read) {
  TempFile tmp(text);
  json::Reader r(tmp.file);
  return read_doc<T>(r, read);
}

template <class T, class F>
json::JsonResult<T> read_value(std::string_view text, F&& read) {
  auto v = json::parse_value_text(text);
  if (!v) return std::unexpected(v.error());
  T out{};
  if (auto s = read(*v, out); !s) return std::unexpected(s.error());
  return out;
}

// A damaged text and the errors its readers must report.
struct Damaged {
  std::string_view text;
  std::string_view text_error;   // text and file paths
  std::string_view value_error;  // parsed-value path; empty: same words as the text path, no position
};

template <class R>
std::string error_of(const R& result) {
  return result ? std::string("<no error>") : result.error().message();
}

}  // namespace venlora::records_test
