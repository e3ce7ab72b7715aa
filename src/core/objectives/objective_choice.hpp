#pragma once
// An objective chosen by name before the data fixes its sizes (the class
// count): which alternative of a list, carrying nothing else. Its names, JSON
// tags and Python spellings come from the alternatives' own headers.
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace venlora::core {

template <class... O>
struct ObjectiveChoice {
  std::variant<std::type_identity<O>...> kind;

  template <class T>
  static constexpr ObjectiveChoice of() {
    return ObjectiveChoice{std::type_identity<T>{}};
  }
  template <class T>
  constexpr bool is() const {
    return std::holds_alternative<std::type_identity<T>>(kind);
  }
  constexpr std::string_view name() const {
    return std::visit([]<class T>(std::type_identity<T>) { return T::kName; }, kind);
  }
  // The alternatives' names in list order, for the messages that list them.
  static constexpr std::array<std::string_view, sizeof...(O)> kNames{O::kName...};

  // The alternative a Python spelling names: its name or one of its aliases.
  static constexpr std::optional<ObjectiveChoice> from_python(std::string_view text) {
    std::optional<ObjectiveChoice> out;
    (
        [&] {
          if (out) return;
          if (text == O::kName) out = of<O>();
          for (std::string_view alias : O::kPythonAliases)
            if (text == alias) out = of<O>();
        }(),
        ...);
    return out;
  }

  friend constexpr bool operator==(const ObjectiveChoice& a, const ObjectiveChoice& b) {
    return a.kind.index() == b.kind.index();
  }
};

}  // namespace venlora::core
