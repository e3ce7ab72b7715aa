#pragma once
// The report of one series through a Kalman filter, its smoother and its
// forecast, as the module functions return it: one compact JSON text whose
// objects list their keys in byte order (non-finite numbers as null, counts
// and steps as unsigned integers).
#include <span>
#include <string>

#include "forecasting/kalman/kalman.hpp"

namespace venlora::forecasting::kalman {

std::string kalman_report_json(const KalmanFilterResult& filter, std::span<const double> forecast,
                               std::span<const KalmanForecastPoint> distribution, double interval_z);
std::string local_level_kalman_report_json(const LocalLevelKalmanFilterResult& filter,
                                           std::span<const double> forecast,
                                           std::span<const KalmanForecastPoint> distribution, double interval_z);

}  // namespace venlora::forecasting::kalman
