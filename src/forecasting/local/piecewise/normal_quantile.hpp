#pragma once
// The inverse standard normal distribution function, by Acklam's rational
// approximation (no refinement step): the z values of every normal interval
// width and normal draw. p <= 0 gives -inf, p >= 1 gives +inf, NaN gives NaN.
namespace venlora::forecasting::local {

double normal_quantile(double p);

}  // namespace venlora::forecasting::local
