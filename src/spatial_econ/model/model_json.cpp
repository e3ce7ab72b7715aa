#include "spatial_econ/model/model_json.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct UnitEnumTraits<spatial_econ::SpatialModelKind> {
  using K = spatial_econ::SpatialModelKind;
  static constexpr std::array<std::pair<std::string_view, K>, 5> variants{
      {{"Ols", K::Ols},
       {"SpatialLag", K::SpatialLag},
       {"SpatialError", K::SpatialError},
       {"SpatialDurbin", K::SpatialDurbin},
       {"SpatialTwoStageLeastSquares", K::SpatialTwoStageLeastSquares}}};
};

template <>
struct RecordTraits<spatial_econ::SpatialDiagnostics> {
  using D = spatial_econ::SpatialDiagnostics;
  static constexpr std::string_view name = "SpatialDiagnostics";
  static constexpr auto fields = std::tuple{
      required("residual_morans_i", &D::residual_morans_i),
      optional("log_likelihood", &D::log_likelihood),
      optional("aic", &D::aic),
      optional("bic", &D::bic),
      optional("rho", &D::rho),
      optional("lambda", &D::lambda),
      required("sigma2", &D::sigma2),
      required<U64Codec>("n_samples", &D::n_samples),
      required<U64Codec>("n_features", &D::n_features),
      required("isolated_rows", &D::isolated_rows),
      optional("direct_effects", &D::direct_effects),
      optional("indirect_effects", &D::indirect_effects),
      optional("total_effects", &D::total_effects)};
};

template <>
struct RecordTraits<spatial_econ::SpatialRegressionModel> {
  using M = spatial_econ::SpatialRegressionModel;
  static constexpr std::string_view name = "SpatialRegressionModel";
  static constexpr auto fields = std::tuple{
      required("kind", &M::kind),
      required("intercept", &M::intercept),
      required("coefficients", &M::coefficients),
      required("durbin_coefficients", &M::durbin_coefficients),
      optional("rho", &M::rho),
      optional("lambda", &M::lambda),
      required("fitted_values", &M::fitted_values),
      required("residuals", &M::residuals),
      required("diagnostics", &M::diagnostics),
      // A file without a backend was fitted on the CPU.
      defaulted("backend", &M::backend, [] { return accelerator::cpu_backend_selection(); })};
};

template struct DeclaredCodec<spatial_econ::SpatialDiagnostics>;
template struct DeclaredCodec<spatial_econ::SpatialRegressionModel>;

}  // namespace venlora::json

namespace venlora::spatial_econ {

namespace {

std::string temporary_sibling(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.tmp-{}-{}", path, static_cast<long long>(::getpid()), counter.fetch_add(1));
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string write_spatial_diagnostics(const SpatialDiagnostics& diagnostics) {
  return json::to_json(diagnostics, json::Layout::compact);
}

EconResult<SpatialRegressionModel> parse_spatial_regression_model(std::string_view text) {
  // The record reader skips unknown members without a nesting budget; one
  // generic pass first holds the whole text, skipped members included, to it.
  auto depth_check = json::parse_value_text(text);
  if (!depth_check) return serialization_failure(std::move(depth_check.error()));
  auto model = json::parse_json_text<SpatialRegressionModel>(text);
  if (!model) return serialization_failure(std::move(model.error()));
  return std::move(*model);
}

EconStatus serialize_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path) {
  // Every file written must load: non-finite numbers would be written as null.
  VL_TRY(validate_spatial_regression_model(model));
  const std::string text = json::to_json(model, json::Layout::pretty);
  auto status = json::write_file_atomically(path, temporary_sibling(path), text);
  if (!status) return io_failure(std::move(status.error()));
  return {};
}

EconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return io_failure(IoError::from_errno(errno));
  std::string text;
  struct stat info;
  if (::fstat(::fileno(f), &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, 65536> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) text.append(buffer.data(), got);
  const bool read_failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (read_failed) return io_failure(IoError::from_errno(err));
  if (!valid_utf8(text))
    return io_failure(IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"});
  SpatialRegressionModel model = VL_TRY(parse_spatial_regression_model(text));
  text = std::string();  // released before the check
  VL_TRY(validate_spatial_regression_model(model));
  return model;
}

}  // namespace venlora::spatial_econ
