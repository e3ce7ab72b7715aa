#include "neural/nn/matrix.hpp"

#include <unistd.h>

#include <limits>
#include <string>

namespace venlora::neural::nn {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::numeric_limits<std::uint64_t>::max();
  return a + b;
}

NeuralStatus check_allocation(std::uint64_t count, std::uint64_t entry_bytes, std::string_view what) {
  const std::uint64_t total = saturating_product(count, entry_bytes);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
  if (pages > 0 && page_size > 0)
    memory = saturating_product(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
  // A vector cannot be longer than the address space either.
  if (total > memory || count > std::numeric_limits<std::size_t>::max() / 2)
    return neural_error(std::string(what) + " of " + std::to_string(count) + " values cannot be allocated");
  return {};
}

}  // namespace venlora::neural::nn
