#pragma once
// The pair embedding network: source, target and hashed pair-bucket
// embeddings and a projection of the centred features feed one tanh layer
// and a linear output, trained row by row in double precision with an
// AdamW-style update, a fixed validation split and early stopping, on the
// target standardised by its mean and the training rows' standard deviation
// (folded back into the output weights and intercept that are stored).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "neural/deep/directional_pair/records.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// The most parameters a network may have: the parameters and their two
// moment vectors are held at once.
inline constexpr std::uint64_t kMaxPairNetworkParameters = std::uint64_t{1} << 27;

// `rows` x `columns` values ((2u - 1) * scale) * 0.1 from the linear
// congruential generator started at `seed`, scale = 1 / sqrt(max(columns, 1)).
Matrix64 init_uniform_matrix(std::uint64_t rows, std::uint64_t columns, std::uint64_t seed);

// The optimiser state: moments taken slot by slot in the order the updates
// happen, wrapping after N, the pass count advancing on each wrap.
class AdamMoments {
 public:
  AdamMoments(std::size_t slots, double learning_rate, double weight_decay);
  double update(double parameter, double gradient) {
    const std::size_t q = next_;
    if (++next_ == first_.size()) {
      next_ = 0;
      ++passes_;
      set_corrections();
    }
    const double g = std::min(std::max(gradient, -10.0), 10.0);
    first_[q] = 0.9 * first_[q] + 0.09999999999999998 * g;
    second_[q] = 0.999 * second_[q] + (0.0010000000000000009 * g) * g;
    return parameter * decay_ - (first_[q] / first_correction_) * learning_rate_ /
                                    (std::sqrt(second_[q] / second_correction_) + 1e-8);
  }
  // parameters[k] with the gradient scale * inputs[k], k = 0 .. count - 1 in
  // slot order: the same values as `update` one by one, with the runs of
  // slots before a wrap in one loop.
  void update_scaled(double* parameters, const double* inputs, double scale, std::size_t count);
  std::uint64_t completed_passes() const { return passes_; }

 private:
  void set_corrections();
  std::vector<double> first_, second_;
  std::size_t next_ = 0;
  std::uint64_t passes_ = 0;
  double learning_rate_, decay_;
  double first_correction_ = 0.0, second_correction_ = 0.0;
};

// The rows with their targets, already expanded for the expanding
// architectures. Refuses with the four texts of its checks in order, then a
// negative or NaN gradient_clip and a network too large to hold.
NeuralResult<DeepDirectionalPairArtifact> fit_pair_embedding_network(const DirectionalPairRows& rows,
                                                                     const DeepDirectionalPairConfig& config);

// The training rows and evaluation rows of n rows: the first 4n/5 and the
// rest from 12 rows on, else every row in both.
struct PairSplit {
  std::size_t train = 0;
  std::size_t evaluate_from = 0;
};
PairSplit pair_network_split(std::size_t rows);

}  // namespace venlora::neural::deep
