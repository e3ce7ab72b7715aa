#include "support/json/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace venlora::json {

Result<std::string, IoError> resolve_save_target(const std::string& path) {
  // As the kernel does: at most 40 links in a chain.
  constexpr int kMaxLinks = 40;
  std::string target = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      // A new file; a missing folder fails when the temporary is created.
      if (errno == ENOENT) return target;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (S_ISREG(st.st_mode)) return target;
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    // Renaming over a device, FIFO or socket would replace it with a file
    // (as root, "/dev/null" itself).
    if (!S_ISLNK(st.st_mode))
      return std::unexpected(IoError::from_errno(EINVAL, "refusing to replace what is not a regular file"));
    if (links == kMaxLinks) return std::unexpected(IoError::from_errno(ELOOP));
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (static_cast<std::size_t>(n) == link.size()) return std::unexpected(IoError::from_errno(ENAMETOOLONG));
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return std::unexpected(IoError::from_errno(ENOENT));
    if (link.front() == '/') {
      target = std::move(link);
    } else {
      std::size_t slash = target.rfind('/');
      target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
  }
}

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

std::string unique_name(const std::string& prefix) {
  return fmt::format("{}.tmp-{}-{}", prefix, static_cast<long long>(::getpid()), temporary_counter.fetch_add(1));
}

Status<IoError> create_parent_directories(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return {};
}

// The process id in a temporary's name after "<prefix>.tmp-", which this
// writer makes "<pid>-<n>" (both decimal, nothing more); none for any other.
std::optional<pid_t> temporary_owner(std::string_view suffix) {
  const char* const end = suffix.data() + suffix.size();
  const auto decimal_at = [end](const char* p) { return p != end && *p >= '0' && *p <= '9'; };
  long long pid = 0;
  std::uint64_t n = 0;
  if (!decimal_at(suffix.data())) return std::nullopt;
  auto [dash, pid_error] = std::from_chars(suffix.data(), end, pid);
  if (pid_error != std::errc{} || dash == end || *dash != '-' || !decimal_at(dash + 1)) return std::nullopt;
  auto [rest, n_error] = std::from_chars(dash + 1, end, n);
  if (n_error != std::errc{} || rest != end || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A save killed between creating its temporary and renaming it leaves the
// temporary for good, and every such kill one more. Removed here: regular
// files of this writer's name form for this very prefix whose process no
// longer exists. A process that exists but cannot be signalled (another
// user's) counts as running, and this process's own are never touched.
void remove_stale_temporaries(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path prefix_path(prefix);
  if (prefix_path.filename().empty()) return;
  const std::string name_start = prefix_path.filename().string() + ".tmp-";
  fs::path folder = prefix_path.parent_path();
  if (folder.empty()) folder = ".";
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(name_start)) continue;
    const std::optional<pid_t> owner = temporary_owner(std::string_view(name).substr(name_start.size()));
    if (!owner || *owner == self) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    (void)::unlink(it->path().c_str());
  }
}

// Makes a finished rename durable; a folder that cannot be opened or synced
// (some file systems refuse) leaves the rename as the kernel has it.
void sync_parent_directory(const std::string& target) {
  std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string temporary_sibling_path(const std::string& path) { return unique_name(path); }

Result<TempFile, IoError> open_temp_sibling(const std::string& path, const AtomicWriteOptions& options) {
  if (options.create_parents) VL_TRY(create_parent_directories(path));
  TempFile temp;
  auto target = resolve_save_target(path);
  if (!target) return std::unexpected(std::move(target.error()));
  temp.target = std::move(*target);
  const std::string& prefix =
      temp.target == path && !options.sibling_prefix.empty() ? options.sibling_prefix : temp.target;
  remove_stale_temporaries(prefix);
  // Exclusive creation: a name someone placed there first (a file or a link
  // into another folder) is never opened; a stale one of an earlier process
  // with the same id only costs another name.
  for (int attempt = 0;; ++attempt) {
    temp.path = unique_name(prefix);
    int fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.file = ::fdopen(fd, "wb");
      if (!temp.file) {
        const int err = errno ? errno : EIO;
        ::close(fd);
        ::unlink(temp.path.c_str());
        return std::unexpected(IoError::from_errno(err));
      }
      return temp;
    }
    if (errno != EEXIST || attempt == 64) return std::unexpected(IoError::from_errno(errno ? errno : EIO));
  }
}

Status<IoError> seal_temp_file(TempFile& temp, Status<IoError> status) {
  if (status && (std::fflush(temp.file) != 0 || ::fsync(::fileno(temp.file)) != 0))
    status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  if (std::fclose(temp.file) != 0 && status) status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  temp.file = nullptr;
  if (!status) std::remove(temp.path.c_str());
  return status;
}

Status<IoError> rename_temp_file(const TempFile& temp) {
  if (std::rename(temp.path.c_str(), temp.target.c_str()) != 0) {
    const int err = errno ? errno : EIO;
    std::remove(temp.path.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  sync_parent_directory(temp.target);
  return {};
}

Status<IoError> commit_temp_file(std::FILE* file, Status<IoError> status, const std::string& target,
                                 const std::string& temp_path) {
  TempFile temp{target, temp_path, file};
  VL_TRY(seal_temp_file(temp, std::move(status)));
  return rename_temp_file(temp);
}

Status<IoError> write_file_atomically(const std::string& path, std::string_view text,
                                      const AtomicWriteOptions& options) {
  auto temp = open_temp_sibling(path, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  Status<IoError> status;
  if (std::fwrite(text.data(), 1, text.size(), temp->file) != text.size() || std::fflush(temp->file) != 0)
    status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  return commit_temp_file(temp->file, std::move(status), temp->target, temp->path);
}

}  // namespace venlora::json
