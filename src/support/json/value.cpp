/*
 * Builds, copies, compares and searches JSON values held as a kind tag plus a union whose string,
 * array and object cases own a heap allocation. The tag decides which union member may be read or
 * deleted, so it must agree with the payload before a value can be destroyed. Object lookups and
 * edits are binary searches and rely on members being sorted by key bytes without duplicates.
 * from_members and set establish that order, and code that changes keys through the mutable
 * as_object must keep it.
 */
#include "support/json/value.hpp"

#include <algorithm>

#include "support/result.hpp"

namespace venlora::json {

namespace {

// std::string_view compares with char_traits<char>, which orders bytes as
// unsigned char: byte order.
bool key_less(std::string_view a, std::string_view b) { return a < b; }

}  // namespace

Value::Value(Array a) : kind_(Kind::array) { u_.a = new Array(std::move(a)); }

Value Value::array() { return Value(Array{}); }

Value Value::object() {
  // The allocation comes before the change of kind: if new throws, v is still null and its
  // destructor deletes nothing.
  Value v;
  v.u_.o = new Object();
  v.kind_ = Kind::object;
  return v;
}

Value Value::from_members(Object members) {
  const std::size_t n = members.size();
  bool strictly_sorted = true;
  // The comparison is strict, so equal neighbouring keys also take the slow path, where duplicates
  // are merged. An empty or single-member list counts as sorted.
  for (std::size_t k = 1; k < n && strictly_sorted; ++k)
    strictly_sorted = key_less(members[k - 1].first, members[k].first);
  Value v = object();
  if (strictly_sorted) {
    *v.u_.o = std::move(members);
    return v;
  }
  // A stable order of indices (insertion sort for the usual small objects),
  // then the members moved once; of equal keys the last is kept.
  std::uint32_t small[32];
  std::vector<std::uint32_t> large;
  if (n > 32) large.resize(n);
  std::uint32_t* order = n > 32 ? large.data() : small;
  for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
  auto less = [&](std::uint32_t a, std::uint32_t b) { return key_less(members[a].first, members[b].first); };
  if (n <= 32) {
    // An index moves left only past strictly greater keys, which keeps equal keys in input order.
    // Keys b, a, b give the order 1, 0, 2, so the merge below sees the later b last and its value
    // wins.
    for (std::size_t k = 1; k < n; ++k) {
      std::uint32_t x = order[k];
      std::size_t j = k;
      while (j > 0 && less(x, order[j - 1])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = x;
    }
  } else {
    std::stable_sort(order, order + n, less);
  }
  Object& out = *v.u_.o;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t k = order[i];
    if (!out.empty() && out.back().first == members[k].first)
      out.back().second = std::move(members[k].second);
    else
      out.push_back(std::move(members[k]));
  }
  return v;
}

// The union copy first shares the other value's pointer; the switch then replaces it with a deep
// copy, so no two values delete the same allocation.
Value::Value(const Value& other) : kind_(other.kind_), u_(other.u_) {
  switch (kind_) {
    case Kind::string: u_.s = new std::string(*other.u_.s); break;
    case Kind::array: u_.a = new Array(*other.u_.a); break;
    case Kind::object: u_.o = new Object(*other.u_.o); break;
    default: break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying before anything is released leaves the target unchanged if an allocation throws, and
    // allows assigning a value from one of its own elements.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Value::release() noexcept {
  switch (kind_) {
    case Kind::string: delete u_.s; break;
    case Kind::array: delete u_.a; break;
    case Kind::object: delete u_.o; break;
    default: break;
  }
  // Resetting the kind makes a second release harmless, since the stale pointer is not looked at
  // for null.
  kind_ = Kind::null;
}

void Value::check(Kind k) const { VL_ASSERT(kind_ == k, "json value accessed as the wrong kind"); }

double Value::number_as_f64() const {
  switch (kind_) {
    case Kind::u64: return static_cast<double>(u_.u);
    case Kind::i64: return static_cast<double>(u_.i);
    // A value that is not a number also arrives here and is caught by the check in as_f64.
    default: return as_f64();
  }
}

void Value::push(Value v) { as_array().push_back(std::move(v)); }

void Value::set(std::string key, Value v) {
  Object& members = as_object();
  // Building in key order is the common case: append without a search.
  if (members.empty() || key_less(members.back().first, key)) {
    members.emplace_back(std::move(key), std::move(v));
    return;
  }
  // The first member not less than the key is either the key itself, whose value is replaced, or
  // the place to insert it.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, const std::string& k) { return key_less(m.first, k); });
  if (it != members.end() && it->first == key)
    it->second = std::move(v);
  else
    members.emplace(it, std::move(key), std::move(v));
}

// The pointer refers into the object's own storage, so adding members can invalidate it.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = *u_.o;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, std::string_view k) { return key_less(m.first, k); });
  if (it != members.end() && it->first == key) return &it->second;
  return nullptr;
}

std::size_t Value::size() const {
  if (is_array()) return u_.a->size();
  if (is_object()) return u_.o->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds differ even when numerically equal: unsigned 5 is not equal to 5.0.
  // A NaN is not equal to itself.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.u_.b == b.u_.b;
    case Kind::u64: return a.u_.u == b.u_.u;
    case Kind::i64: return a.u_.i == b.u_.i;
    case Kind::f64: return a.u_.f == b.u_.f;
    case Kind::string: return *a.u_.s == *b.u_.s;
    case Kind::array: return *a.u_.a == *b.u_.a;
    case Kind::object: return *a.u_.o == *b.u_.o;
  }
  return false;
}

}  // namespace venlora::json
