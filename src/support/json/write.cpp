#include "support/json/write.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace venlora::json {

namespace {

// Lays out the shortest digits D (n digits, no leading zero) of a nonzero
// magnitude whose first digit has decimal exponent e, straight into out.
void lay_out(bool negative, const char* digits, int n, int e, const FloatFormat& format, std::string& out) {
  const std::size_t old = out.size();
  if (e >= format.plain_min_exponent && e <= format.plain_max_exponent) {
    // Plain: at most 1 + 17 digits + zeros up to the exponent bound + ".0".
    std::size_t len = negative + (e >= 0 ? std::max(n, e + 1) + 1 + (n <= e + 1 ? 1 : 0)
                                        : 2 + static_cast<std::size_t>(-e - 1) + n);
    out.resize(old + len);
    char* p = out.data() + old;
    if (negative) *p++ = '-';
    if (e >= 0) {
      int int_len = e + 1;
      if (n <= int_len) {
        std::memcpy(p, digits, n);
        p += n;
        std::memset(p, '0', int_len - n);
        p += int_len - n;
        *p++ = '.';
        *p++ = '0';
      } else {
        std::memcpy(p, digits, int_len);
        p += int_len;
        *p++ = '.';
        std::memcpy(p, digits + int_len, n - int_len);
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', -e - 1);
      p += -e - 1;
      std::memcpy(p, digits, n);
    }
    return;
  }
  char buf[48];
  char* p = buf;
  if (negative) *p++ = '-';
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, n - 1);
    p += n - 1;
  }
  *p++ = 'e';
  if (e < 0) {
    *p++ = '-';
    e = -e;
  } else if (format.exponent_plus) {
    *p++ = '+';
  }
  if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
  if (e >= 10) *p++ = static_cast<char>('0' + (e / 10) % 10);
  *p++ = static_cast<char>('0' + e % 10);
  out.append(buf, p);
}

// The shortest round-trip digits come from {fmt}'s Dragonbox, several times
// faster than the standard library's shortest to_chars.
template <class F>
void format_float(F value, std::string& out, const FloatFormat& format) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  bool negative = std::signbit(value);
  if (value == 0) {
    out += negative ? "-0.0" : "0.0";
    return;
  }
  auto dec = fmt::detail::dragonbox::to_decimal(negative ? -value : value);
  auto significand = dec.significand;
  int exponent = dec.exponent;
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, significand);
  int n = static_cast<int>(res.ptr - digits);
  lay_out(negative, digits, n, exponent + n - 1, format, out);
}

// 0: copy, 1: short escape, 2: \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapeClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 2;
  t['\b'] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return static_cast<char>(c);  // '"' and '\\'
  }
}

}  // namespace

void format_f64(double value, std::string& out) { format_float(value, out, kF64Format); }
void format_f32(float value, std::string& out) { format_float(value, out, kF32Format); }
void format_f64(double value, std::string& out, const FloatFormat& format) { format_float(value, out, format); }
void format_f32(float value, std::string& out, const FloatFormat& format) { format_float(value, out, format); }

void format_u64(std::uint64_t value, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void format_i64(std::int64_t value, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

namespace {

bool needs_no_escape(std::string_view text) {
  for (unsigned char c : text)
    if (kEscapeClass[c]) return false;
  return true;
}

// '"' text '"' followed by `tail`, in one growth of the output.
void append_quoted_plain(std::string_view text, std::string& out, std::string_view tail) {
  const std::size_t old = out.size();
  out.resize(old + text.size() + 2 + tail.size());
  char* p = out.data() + old;
  *p++ = '"';
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  if (!tail.empty()) std::memcpy(p, tail.data(), tail.size());
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  if (needs_no_escape(text)) {
    append_quoted_plain(text, out, {});
    return;
  }
  out.push_back('"');
  const char* s = text.data();
  const char* end = s + text.size();
  const char* run = s;
  static constexpr char kHex[] = "0123456789abcdef";
  for (; s < end; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    std::uint8_t cls = kEscapeClass[c];
    if (cls == 0) continue;
    out.append(run, s);
    if (cls == 1) {
      char esc[2] = {'\\', short_escape(c)};
      out.append(esc, 2);
    } else {
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    }
    run = s + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void FileSink::flush_buffer() {
  if (!failed_ && !buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      failed_ = true;
      error_ = errno ? errno : EIO;
    }
  }
  buffer_.clear();
}

Status<IoError> FileSink::finish() {
  flush_buffer();
  if (!failed_ && std::fflush(file_) != 0) {
    failed_ = true;
    error_ = errno ? errno : EIO;
  }
  if (failed_) return std::unexpected(IoError::from_errno(error_));
  return {};
}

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

std::string temporary_sibling_path(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.tmp-{}-{}", path, static_cast<long long>(::getpid()), counter.fetch_add(1));
}

Result<TempFile, IoError> open_temp_sibling(const std::string& path, const std::string& temp_path) {
  TempFile temp;
  auto target = resolve_save_target(path);
  if (!target) return std::unexpected(std::move(target.error()));
  temp.target = std::move(*target);
  temp.path = temp.target == path && !temp_path.empty() ? temp_path : temporary_sibling_path(temp.target);
  temp.file = std::fopen(temp.path.c_str(), "wb");
  if (!temp.file) return std::unexpected(IoError::from_errno(errno ? errno : EIO));
  return temp;
}

Status<IoError> commit_temp_file(std::FILE* file, Status<IoError> status, const std::string& target,
                                 const std::string& temp_path) {
  if (std::fclose(file) != 0 && status) status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  if (status && std::rename(temp_path.c_str(), target.c_str()) != 0)
    status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  if (!status) std::remove(temp_path.c_str());
  return status;
}

Status<IoError> write_file_atomically(const std::string& path, const std::string& temp_path, std::string_view text) {
  auto temp = open_temp_sibling(path, temp_path);
  if (!temp) return std::unexpected(std::move(temp.error()));
  Status<IoError> status;
  if (std::fwrite(text.data(), 1, text.size(), temp->file) != text.size() || std::fflush(temp->file) != 0)
    status = std::unexpected(IoError::from_errno(errno ? errno : EIO));
  return commit_temp_file(temp->file, std::move(status), temp->target, temp->path);
}

Status<IoError> write_file_atomically(const std::string& path, std::string_view text) {
  return write_file_atomically(path, std::string(), text);
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

void Writer::before_value() {
  if (sink_) sink_->maybe_flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()) out_.push_back(',');
  open_.back() = 1;
  if (layout_ == Layout::pretty) newline_indent();
}

void Writer::key(std::string_view k) {
  VL_ASSERT(!open_.empty() && !after_key_, "json key outside an object");
  if (open_.back()) out_.push_back(',');
  open_.back() = 1;
  if (layout_ == Layout::pretty) newline_indent();
  std::string_view separator = layout_ == Layout::pretty ? std::string_view(": ") : std::string_view(":");
  if (needs_no_escape(k)) {
    append_quoted_plain(k, out_, separator);
  } else {
    write_string(k, out_);
    out_ += separator;
  }
  after_key_ = true;
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  open_.push_back(0);
  if (open_.size() > max_depth_) max_depth_ = open_.size();
}

void Writer::close(char bracket) {
  VL_ASSERT(!open_.empty(), "json container closed twice");
  bool had_elements = open_.back() != 0;
  open_.pop_back();
  if (had_elements && layout_ == Layout::pretty) newline_indent();
  out_.push_back(bracket);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::u64: u64(v.as_u64()); break;
    case Kind::i64: i64(v.as_i64()); break;
    case Kind::f64: f64(v.as_f64()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

void write_value(const Value& value, std::string& out, Layout layout) {
  Writer w(out, layout);
  w.value(value);
}

std::string write_compact(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(value, out, Layout::compact);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(value, out, Layout::pretty);
  return out;
}

}  // namespace venlora::json
