#pragma once
// A small JSON reader and writer for the program's own files and reports: objects, arrays,
// strings, integers, booleans and null. Numbers are whole (no fraction or exponent); strings are
// UTF-8 with the standard escapes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::json {

class Value {
 public:
  enum class Kind { Null, Bool, Integer, String, Array, Object };

  Value() = default;
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}  // NOLINT: implicit, as JSON reads
  Value(int i) : kind_(Kind::Integer), integer_(i) {}
  Value(int64_t i) : kind_(Kind::Integer), integer_(i) {}
  Value(const char* s) : kind_(Kind::String), string_(s) {}
  Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  static Value Array() { return Value(Kind::Array); }
  static Value Object() { return Value(Kind::Object); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsInteger() const { return kind_ == Kind::Integer; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  bool AsBool() const { return bool_; }
  int64_t AsInteger() const { return integer_; }
  const std::string& AsString() const { return string_; }
  const std::vector<Value>& Items() const { return items_; }
  // Members in the order they were written or read.
  const std::vector<std::pair<std::string, Value>>& Members() const { return members_; }
  // The member's value, or null when there is none.
  const Value* Find(const std::string& name) const;

  // For an array.
  Value& Append(Value item);
  // For an object; a member of that name is replaced.
  Value& Set(const std::string& name, Value value);

  // Two-space indented, members in order, one item per line; no line break at the end.
  std::string Write() const;

 private:
  explicit Value(Kind kind) : kind_(kind) {}
  void WriteTo(std::string& out, int indent) const;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t integer_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Nesting deeper than this is refused (the program's files have three levels).
constexpr int kMaxDepth = 16;

// The value of the whole text (blanks around it allowed); nothing, with `error` saying what and
// where ("line 3: expected ':'"), for anything else.
std::optional<Value> Parse(const std::string& text, std::string& error);

// `text` as a JSON string literal, quotes included.
std::string Quote(const std::string& text);

}  // namespace vintrel::json
