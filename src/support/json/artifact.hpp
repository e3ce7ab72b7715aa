#pragma once
// Artifact files: one record per file, saved and loaded through the routines
// below and nowhere else, so every family gets the same file rules.
//
// A save renders the record through its codec into a sibling temporary file
// that is flushed, closed and then renamed over the target (links followed,
// see resolve_save_target); a failed save never destroys the previous file
// and leaves no temporary behind. A save that would not load is refused
// before the target is touched: a non-finite float written as null (which
// float readers refuse; a member that may hold NaN writes null itself, as
// NullableF64Codec does), or nesting deeper than the readers' budget. Savers
// whose records name the offending member run their own check first, so that
// their texts are what callers see.
//
// A load streams the file through the reader's buffer. By default the file
// must be UTF-8 text: a first pass through the buffer checks every byte, so a
// read failure or an invalid byte is an I/O error, whatever the text says.
//
//   json::save_artifact(path, model, json::Layout::pretty)      -> ArtifactStatus
//   json::load_artifact<Model>(path)                              -> ArtifactResult<Model>
//
// Both take the codec as a second template argument for records written by
// hand (a struct with static read and write). The templates need only the
// codec's declarations, so a record's light `_json.hpp` header suffices.
#include <cstdint>
#include <string>
#include <variant>

#include "support/function_ref.hpp"
#include "support/io_error.hpp"
#include "support/json/codec.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::json {

// Why an artifact was not saved or loaded: the file, or its text (a refused
// save is a text error without position).
struct ArtifactError {
  std::variant<IoError, JsonError> value;

  bool is_io() const { return value.index() == 0; }
  std::string message() const;
};

template <class T>
using ArtifactResult = Result<T, ArtifactError>;
using ArtifactStatus = Status<ArtifactError>;

struct LoadOptions {
  // Every byte of the file is checked as UTF-8 before it is parsed; a read
  // failure or an invalid byte is then an I/O error ("stream did not contain
  // valid UTF-8"). Off, the reader's own rules apply: strings are checked as
  // they are read and a read failure is a text error without position.
  bool utf8_file = true;
  // One generic pass over the whole text first holds every member to the
  // nesting budget, those the record reader skips included; its errors come
  // before the record's.
  bool nesting_first = false;
  // The reader's rules for the record itself (skipped members counted
  // against the nesting budget, say), without a pass of its own.
  ReadOptions read = {};
};

namespace detail {

ArtifactStatus load_artifact_file(const std::string& path, const LoadOptions& options, FunctionRef<JsonStatus(Reader&)> read);
ArtifactStatus save_artifact_file(const std::string& path, Layout layout, FunctionRef<void(Writer&)> write);

}  // namespace detail

template <class T, class C = Codec<T>>
ArtifactResult<T> load_artifact(const std::string& path, const LoadOptions& options = {}) {
  T out{};
  VL_CHECK(detail::load_artifact_file(path, options, [&](Reader& r) { return C::read(r, out); }));
  return out;
}

template <class T, class C = Codec<T>>
ArtifactStatus save_artifact(const std::string& path, const T& record, Layout layout) {
  return detail::save_artifact_file(path, layout, [&](Writer& w) { C::write(w, record); });
}

// The description of a file that is not UTF-8 text.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kNonFiniteRefused = "artifact holds a non-finite number, which cannot be saved";

// "artifact is too deep to be saved: its JSON form nests <n> levels, more than
// the 127 that can be read back"
std::string too_deep_to_save(std::size_t levels);

}  // namespace venlora::json
