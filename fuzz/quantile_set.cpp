// Quantile regressor set texts: a set that reads and passes the model checks
// is written back, and that text reads again to the same text.
#include "core/booster/quantile_set.hpp"
#include "core/booster/quantile_set_json.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto set = core::read_quantile_regressor_set(fuzz::as_text(data, size));
  if (!set) return 0;
  if (!core::check_quantile_set(*set) || !core::check_quantile_set_writable(*set)) return 0;
  std::string text = core::write_quantile_regressor_set(*set);
  auto again = core::read_quantile_regressor_set(text);
  if (!again) fuzz::broken("written quantile set does not read back", again.error().message() + "\n" + text);
  fuzz::check(core::write_quantile_regressor_set(*again) == text, "quantile set text changes on the second write", text);
  return 0;
}
