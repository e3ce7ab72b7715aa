#pragma once
// The one property every artifact harness checks: what the reader takes from
// the input is written, the written bytes read again, and that second record
// writes the same bytes as the first write. A probe (the scores of fixed rows,
// for models) must give the same bits on both records. A writer may refuse a
// record it could not read back (a non-finite value, say); that ends the run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace venlora::fuzz {

// No probe: the written bytes are the whole property.
struct NoProbe {
  template <class T>
  std::optional<std::vector<double>> operator()(const T&) const {
    return std::nullopt;
  }
};

// `read(bytes)` gives a result or optional of the record; `write(record)` the
// written bytes (an optional, or a result whose error is a refusal);
// `probe(record)` an optional vector of values to compare bit for bit.
template <class Read, class Write, class Probe = NoProbe>
int check_artifact_round_trip(std::string_view input, std::string_view what, Read read, Write write,
                              Probe probe = {}) {
  const std::string kind(what);
  auto first = read(input);
  if (!first) return 0;
  auto before = probe(*first);
  auto bytes = write(*first);
  if (!bytes) return 0;
  const std::string text(*bytes);
  auto second = read(text);
  if (!second) {
    std::string detail;
    if constexpr (requires { second.error().message(); }) detail = second.error().message() + "\n";
    broken(("written " + kind + " does not read back").c_str(), detail + text);
  }
  auto after = probe(*second);
  check(before.has_value() == after.has_value(), ("reread " + kind + " probes differently").c_str(), text);
  if (before) check(same_bits(*before, *after), ("reread " + kind + " probes other values").c_str(), text);
  auto again = write(*second);
  check(again.has_value() && std::string(*again) == text, ("reread " + kind + " writes other bytes").c_str(), text);
  return 0;
}

// The file pair of an artifact as the text pair the check takes: the bytes
// go through scratch files, `load(path)` reads one and `save(record, path)`
// writes one.
template <class Load>
auto file_reader(const std::string& in, Load load) {
  return [in, load](std::string_view bytes) {
    write_file(in, bytes);
    return load(in);
  };
}
template <class Save>
auto file_writer(const std::string& out, Save save) {
  return [out, save](const auto& record) -> std::optional<std::string> {
    if (!save(record, out)) return std::nullopt;
    return read_file(out);
  };
}

}  // namespace venlora::fuzz
