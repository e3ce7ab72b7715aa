#include "neural/nn/matrix.hpp"

#include <limits>
#include <string>

#include "support/memory.hpp"

namespace venlora::neural::nn {

NeuralStatus check_allocation(std::uint64_t count, std::uint64_t entry_bytes, std::string_view what) {
  // A vector cannot be longer than the address space either.
  if (!memory::fits_in_memory(count, entry_bytes) || count > std::numeric_limits<std::size_t>::max() / 2)
    return neural_error(std::string(what) + " of " + std::to_string(count) + " values cannot be allocated");
  return {};
}

}  // namespace venlora::neural::nn
