#include "geo_core/features/great_circle.hpp"

#include <cmath>

namespace venlora::geo_core {

double haversine_distance_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double k = 0.017453292519943295;
  const double phi1 = lat1 * k;
  const double phi2 = lat2 * k;
  const double s1 = std::sin((phi2 - phi1) * 0.5);
  const double c = std::cos(phi2) * std::cos(phi1);
  const double s2 = std::sin((lon2 * k - lon1 * k) * 0.5);
  const double a = s2 * s2 * c + s1 * s1;
  // Near antipodes a can exceed 1 by an ulp, where asin would give NaN. A
  // NaN root stays NaN (std::fmin would drop it).
  double root = std::sqrt(a);
  if (root > 1.0) root = 1.0;
  return std::asin(root) * 12742.0 * 1000.0;
}

}  // namespace venlora::geo_core
