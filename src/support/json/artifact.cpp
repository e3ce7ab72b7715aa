/*
 * Loads and saves JSON record files, leaving the record itself to a callback. A load opens the
 * file once and makes up to three passes over that one handle, rewinding in between: the UTF-8
 * check, a generic parse for nesting, then the callback. A save renders into a temporary sibling,
 * reads depth and non-finite count off the writer, and only then has the temporary renamed or
 * discarded.
 */
#include "support/json/artifact.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/json/utf8.hpp"
#include "support/json/value.hpp"

namespace venlora::json {

std::string ArtifactError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, value);
}

std::string too_deep_to_save(std::size_t levels) {
  return fmt::format("artifact is too deep to be saved: its JSON form nests {} levels, more than the {} that can be read back",
                     levels, kNestingBudget - 1);
}

namespace detail {

namespace {

// Runs on every return of a load, early errors included; a failed fopen leaves a null pointer,
// which unique_ptr does not pass here.
struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::unexpected<ArtifactError> io_failure(IoError error) { return std::unexpected(ArtifactError{std::move(error)}); }
std::unexpected<ArtifactError> text_failure(JsonError error) { return std::unexpected(ArtifactError{std::move(error)}); }

// Call right after the failing call, before errno changes; EIO replaces a zero errno so the error
// never carries code 0.
IoError read_failure() {
  const int err = errno;
  return IoError::from_errno(err ? err : EIO);
}

// Reads the whole file once, through a buffer, as UTF-8 text, then goes back
// to its start for the parse: its faults come before any fault of the text.
Status<IoError> check_utf8_file(std::FILE* file) {
  std::vector<char> buffer(kFileBufferSize);
  Utf8Checker checker;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) break;
    if (!checker.feed({buffer.data(), got}))
      return std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::string(kNotUtf8)});
  }
  // A zero count ends the loop at end of file and on failure alike; testing this before finish()
  // reports a failed read as itself.
  if (std::ferror(file)) return std::unexpected(read_failure());
  if (!checker.finish())
    return std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::string(kNotUtf8)});
  return {};
}

Status<IoError> rewind_file(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected(read_failure());
  std::clearerr(file);
  return {};
}

}  // namespace

ArtifactStatus load_artifact_file(const std::string& path, const LoadOptions& options, FunctionRef<JsonStatus(Reader&)> read) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return io_failure(IoError::from_errno(errno));
  if (options.utf8_file) {
    if (auto s = check_utf8_file(file.get()); !s) return io_failure(std::move(s.error()));
    if (auto s = rewind_file(file.get()); !s) return io_failure(std::move(s.error()));
  }
  if (options.nesting_first) {
    // The record reader skips unknown members without the budget.
    Reader generic(file.get());
    // Built only to be dropped; the status is what counts.
    Value whole;
    JsonStatus status = read_value(generic, whole);
    if (status) status = generic.finish();
    if (!status) return text_failure(std::move(status.error()));
    if (auto s = rewind_file(file.get()); !s) return io_failure(std::move(s.error()));
  }
  Reader reader(file.get());
  reader.apply(options.read);
  JsonStatus status = read(reader);
  if (status) status = reader.finish();
  if (!status) return text_failure(std::move(status.error()));
  return {};
}

ArtifactStatus save_artifact_file(const std::string& path, Layout layout, FunctionRef<void(Writer&)> write) {
  auto temp = open_temp_sibling(path);
  if (!temp) return io_failure(std::move(temp.error()));
  FileSink sink(temp->file);
  std::size_t depth = 0;
  std::uint64_t non_finite = 0;
  {
    // The block destroys the writer before the sink is finished, so its counters are copied out.
    Writer w(sink, layout);
    write(w);
    depth = w.max_depth();
    non_finite = w.non_finite();
  }
  Status<IoError> written = sink.finish();
  std::string refusal;
  // With a limit of 127, depth 127 is saved and 128 refused; a non-finite number is named first
  // when both apply.
  if (non_finite > 0)
    refusal = std::string(kNonFiniteRefused);
  else if (depth > static_cast<std::size_t>(kNestingBudget - 1))
    refusal = too_deep_to_save(depth);
  // Passing a failed status makes the commit close and remove the temporary without syncing or
  // renaming; its result is dropped in favour of the refusal.
  if (!refusal.empty()) {
    // Nothing replaces the target; the temporary goes.
    (void)commit_temp_file(temp->file, std::unexpected(IoError{}), temp->target, temp->path);
    return text_failure(JsonError{std::move(refusal), 0, 0});
  }
  auto committed = commit_temp_file(temp->file, std::move(written), temp->target, temp->path);
  if (!committed) return io_failure(std::move(committed.error()));
  return {};
}

}  // namespace detail

}  // namespace venlora::json
