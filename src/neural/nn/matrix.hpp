#pragma once
// A contiguous row-major matrix and its views. Sizes come from outside input
// (window widths, hidden units, sample counts), so a matrix is made through
// `create`, which refuses a size that overflows or cannot fit in memory
// before anything is allocated.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "neural/error.hpp"
#include "support/memory.hpp"

namespace venlora::neural::nn {

// Refuses `count` entries of `entry_bytes` each when they cannot fit in the
// machine's memory (or a vector that long could not be indexed): "<what> of
// <count> values cannot be allocated". Sizes are multiplied and added with
// support/memory.hpp's saturating steps.
NeuralStatus check_allocation(std::uint64_t count, std::uint64_t entry_bytes, std::string_view what);

template <class T>
struct MatrixView {
  T* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;

  std::span<T> row(std::size_t r) const { return {data + r * cols, cols}; }
  T& operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  std::span<T> values() const { return {data, rows * cols}; }
  operator MatrixView<const T>() const { return {data, rows, cols}; }
};

template <class T>
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<T> values;

  // rows x cols zeros, or the refusal of a size too large for memory.
  static NeuralResult<Matrix> create(std::uint64_t rows, std::uint64_t cols, std::string_view what) {
    const std::uint64_t count = memory::saturating_mul(rows, cols);
    VL_TRY(check_allocation(count, sizeof(T), what));
    try {
      return Matrix{static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                    std::vector<T>(static_cast<std::size_t>(count))};
    } catch (const std::bad_alloc&) {
      return neural_error(std::string(what) + " of " + std::to_string(count) + " values cannot be allocated");
    }
  }

  std::span<T> row(std::size_t r) { return {values.data() + r * cols, cols}; }
  std::span<const T> row(std::size_t r) const { return {values.data() + r * cols, cols}; }
  T& operator()(std::size_t r, std::size_t c) { return values[r * cols + c]; }
  const T& operator()(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
  MatrixView<T> view() { return {values.data(), rows, cols}; }
  MatrixView<const T> view() const { return {values.data(), rows, cols}; }

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace venlora::neural::nn
