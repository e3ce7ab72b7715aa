#pragma once
// Every artifact writer saves through the routines below: the bytes go to a
// temporary sibling of the target, created exclusively under a name unique
// to the process and the call ("<prefix>.tmp-<pid>-<n>"), which is synced,
// closed and then renamed over the target, so a failed save never destroys
// the previous file.
//
// Where a save to `path` writes: a symbolic link is followed (the link stays
// and its target is replaced); a path that does not exist yet is the new
// file; a target that exists but is not a regular file (a directory, device,
// FIFO or socket) is refused with an I/O error and never replaced.
#include <cstdio>
#include <string>
#include <string_view>

#include "support/io_error.hpp"
#include "support/result.hpp"

namespace venlora::json {

Result<std::string, IoError> resolve_save_target(const std::string& path);
// A sibling of `path` unique to this process and call, for atomic saves.
std::string temporary_sibling_path(const std::string& path);

// How an atomic save places its temporary file.
struct AtomicWriteOptions {
  // Missing directories above the target are created first (an existing
  // directory is fine; a bare file name needs none).
  bool create_parents = false;
  // What the temporary's name starts with when `path` is the target itself
  // (a file kind's own sibling name, such as "run.json.part"); the unique
  // suffix still follows, so two saves never share a temporary. Empty: the
  // target's name.
  std::string sibling_prefix;
};

// An open temporary sibling of the resolved target of `path`, created
// exclusively (never an existing file, never through a link) with the
// permissions a new file gets.
struct TempFile {
  std::string target;
  std::string path;
  std::FILE* file = nullptr;
};
// A followed link gets its temporary beside its target, so the rename stays
// within one folder. Temporaries of the same prefix that a process left
// behind when it died mid-save (its id no longer runs) are removed first;
// those of live processes, this one's included, are never touched.
Result<TempFile, IoError> open_temp_sibling(const std::string& path, const AtomicWriteOptions& options = {});

// Closes the temporary file and renames it over `target` when `status` holds
// (its bytes synced to stable storage first, so a crash cannot leave an empty
// or partial target); otherwise removes it. Returns the first failure.
Status<IoError> commit_temp_file(std::FILE* file, Status<IoError> status, const std::string& target,
                                 const std::string& temp_path);

// The two halves of commit_temp_file, for saves that replace several files
// together: every temporary is sealed (synced and closed, `file` reset)
// before the first is renamed. Each removes the temporary when it fails, as
// seal_temp_file does when `status` already holds a failure.
Status<IoError> seal_temp_file(TempFile& temp, Status<IoError> status);
Status<IoError> rename_temp_file(const TempFile& temp);

// Writes a whole file through a temporary sibling, as above.
Status<IoError> write_file_atomically(const std::string& path, std::string_view text,
                                      const AtomicWriteOptions& options = {});

}  // namespace venlora::json
