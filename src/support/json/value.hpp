#pragma once
// The generic JSON value: null, boolean, number (unsigned, signed or float
// kept apart), string, array and object. An object keeps its members sorted by
// key in byte order whatever the order of insertion, so two equal values have
// one text and one fingerprint.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace venlora::json {

struct Value;

using Array = std::vector<Value>;
// Members sorted by key (byte order), keys unique.
using Object = std::vector<std::pair<std::string, Value>>;

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

struct Value {
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::boolean) { u_.b = b; }
  Value(double d) noexcept : kind_(Kind::f64) { u_.f = d; }
  Value(float f) noexcept : kind_(Kind::f64) { u_.f = static_cast<double>(f); }
  // A non-negative signed integer is stored as unsigned (a reader classifies
  // "5" as unsigned), so that a value reads back equal to what was written.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        kind_ = Kind::i64;
        u_.i = static_cast<std::int64_t>(v);
        return;
      }
    }
    kind_ = Kind::u64;
    u_.u = static_cast<std::uint64_t>(v);
  }
  Value(char) = delete;
  Value(std::string s) : kind_(Kind::string) { u_.s = new std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::string) { u_.s = new std::string(s); }
  Value(const char* s) : kind_(Kind::string) { u_.s = new std::string(s); }
  Value(Array a);
  // Sorts the members and keeps the last of equal keys.
  static Value from_members(Object members);
  static Value array();
  static Value object();

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) { other.kind_ = Kind::null; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = other.kind_;
      u_ = other.u_;
      other.kind_ = Kind::null;
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_u64() const { return kind_ == Kind::u64; }
  bool is_i64() const { return kind_ == Kind::i64; }
  bool is_f64() const { return kind_ == Kind::f64; }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Accessors of the kind held; a wrong kind is a broken invariant.
  bool as_bool() const { check(Kind::boolean); return u_.b; }
  std::uint64_t as_u64() const { check(Kind::u64); return u_.u; }
  std::int64_t as_i64() const { check(Kind::i64); return u_.i; }
  double as_f64() const { check(Kind::f64); return u_.f; }
  // Any number as a double (integers rounded to nearest).
  double number_as_f64() const;
  const std::string& as_string() const { check(Kind::string); return *u_.s; }
  std::string& as_string() { check(Kind::string); return *u_.s; }
  const Array& as_array() const { check(Kind::array); return *u_.a; }
  Array& as_array() { check(Kind::array); return *u_.a; }
  const Object& as_object() const { check(Kind::object); return *u_.o; }
  Object& as_object() { check(Kind::object); return *u_.o; }

  // Arrays.
  void push(Value v);
  // Objects: inserts in key order, replacing the value of an existing key.
  void set(std::string key, Value v);
  // Objects: the member's value, or nullptr when absent (or not an object).
  const Value* find(std::string_view key) const;
  // Number of elements or members (0 for scalars).
  std::size_t size() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  void release() noexcept;
  void check(Kind k) const;

  Kind kind_ = Kind::null;
  // Containers and strings live on the heap so that a value is 16 bytes and
  // moves are two word copies.
  union Payload {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string* s;
    Array* a;
    Object* o;
  } u_{};
};

}  // namespace venlora::json
