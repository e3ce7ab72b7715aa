/*
 * Reads a fallback's tag by handing the fixed tag list to the JSON variant reader.
 */
#include "neural/artifact/fallback_kind.hpp"

#include "support/json/record.hpp"

namespace venlora::neural {

json::JsonResult<std::size_t> read_artifact_fallback_kind(json::Reader& r) {
  return json::read_variant_identifier(r, kArtifactFallbackTags);
}

}  // namespace venlora::neural
