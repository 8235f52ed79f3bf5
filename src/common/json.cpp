/*
 * Turns JSON text into a tree of values and back. One forward-moving position over the text is
 * shared by the parse steps: each starts at its token and leaves the position just behind it, or
 * sets the error and answers nothing. Callers hand such a failure up without adding to it, so the
 * message of the first failure is the one reported. Writing walks the tree recursively and appends
 * to a single string.
 */
#include "common/json.h"

#include <cstdio>

namespace vintrel::json {
namespace {

// Recursive descent with one character of lookahead. It keeps references to the text and the error
// string, so both must outlive it; Parse uses it as a temporary within one expression.
class Parser {
 public:
  Parser(const std::string& text, std::string& error) : text_(text), error_(error) {}

  std::optional<Value> Document() {
    std::optional<Value> value = ParseValue(0);
    if (!value) return std::nullopt;
    SkipBlanks();
    // A complete value followed by anything but blanks is refused, so "1 2" does not pass as 1.
    if (at_ != text_.size()) return Fail("text after the value");
    return value;
  }

 private:
  std::nullopt_t Fail(const std::string& what) {
    int line = 1;
    for (std::size_t i = 0; i < at_ && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line;
    error_ = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  }

  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // The comparison clamps at the end of the text, so a cut-off word such as "tru" is a plain
  // mismatch. What follows the word is left to the caller: "truex" gives true, then fails as text
  // after the value.
  bool TakeWord(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  std::optional<Value> ParseValue(int depth) {
    // The outermost value has depth 0 and each container adds one, so 16 is the last depth
    // accepted. This bounds the recursion, and with it the stack, whatever the input.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    SkipBlanks();
    if (at_ >= text_.size()) return Fail("a value is missing");
    const char c = text_[at_];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') {
      std::optional<std::string> s = ParseString();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    if (TakeWord("true")) return Value(true);
    if (TakeWord("false")) return Value(false);
    if (TakeWord("null")) return Value();
    if (c == '-' || (c >= '0' && c <= '9')) return ParseInteger();
    return Fail("unexpected character");
  }

  std::optional<Value> ParseInteger() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t first = at_;
    int64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Tested before multiplying, because signed overflow is undefined. A value at the bound,
      // times 10 plus 9, still lies below INT64_MAX, and the negation at the end cannot overflow
      // either.
      if (value > (INT64_MAX - 9) / 10) return Fail("number too large");
      value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    if (at_ == first) return Fail("a digit is missing");
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
      return Fail("only whole numbers are allowed");
    return Value(negative ? -value : value);
  }

  // Codes come from four hex digits, so they end at 0xFFFF and three bytes suffice. 0xE9 takes the
  // middle branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // The caller has already seen the opening quote at the current position; on success the position
  // is behind the closing one.
  std::optional<std::string> ParseString() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
      // negative and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character ends the loop and is reported as the missing closing
      // quote.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // All four digits must lie within the text before the loop below reads them unchecked.
          if (at_ + 4 > text_.size()) return Fail("a short \\u escape");
          uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
              code |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              code |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              code |= static_cast<uint32_t>(h - 'A' + 10);
            else
              return Fail("a bad \\u escape");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return Fail("an unknown escape in a string");
      }
    }
    return Fail("a string without its closing quote");
  }

  std::optional<Value> ParseArray(int depth) {
    ++at_;
    Value array = Value::Array();
    // The empty array is settled before the loop. Inside it a comma must be followed by a value,
    // so "[1,]" fails at the bracket.
    if (Take(']')) return array;
    do {
      std::optional<Value> item = ParseValue(depth + 1);
      if (!item) return std::nullopt;
      array.Append(std::move(*item));
    } while (Take(','));
    if (!Take(']')) return Fail("expected ',' or ']'");
    return array;
  }

  std::optional<Value> ParseObject(int depth) {
    ++at_;
    Value object = Value::Object();
    if (Take('}')) return object;
    do {
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("expected a member name");
      std::optional<std::string> name = ParseString();
      if (!name) return std::nullopt;
      // Checked before Set, which would silently replace the earlier member.
      if (object.Find(*name)) return Fail("member '" + *name + "' given twice");
      if (!Take(':')) return Fail("expected ':'");
      std::optional<Value> value = ParseValue(depth + 1);
      if (!value) return std::nullopt;
      object.Set(*name, std::move(*value));
    } while (Take(','));
    if (!Take('}')) return Fail("expected ',' or '}'");
    return object;
  }

  const std::string& text_;
  std::string& error_;
  std::size_t at_ = 0;
};

}  // namespace

// A linear search. The pointer leads into members_, so a later Set that adds a member may
// invalidate it.
const Value* Value::Find(const std::string& name) const {
  for (const auto& member : members_)
    if (member.first == name) return &member.second;
  return nullptr;
}

Value& Value::Append(Value item) {
  items_.push_back(std::move(item));
  return items_.back();
}

// Replacing keeps the member's place in the order; a new name goes to the end. The returned
// reference lasts until the next member is added.
Value& Value::Set(const std::string& name, Value value) {
  for (auto& member : members_)
    if (member.first == name) return member.second = std::move(value);
  members_.emplace_back(name, std::move(value));
  return members_.back().second;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The first line goes wherever the caller has left off, after a member name for instance; indent
// is the column of the closing bracket, and items stand two further in.
void Value::WriteTo(std::string& out, int indent) const {
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  const std::string outer(static_cast<std::size_t>(indent), ' ');
  switch (kind_) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += bool_ ? "true" : "false";
      break;
    case Kind::Integer:
      out += std::to_string(integer_);
      break;
    case Kind::String:
      out += Quote(string_);
      break;
    case Kind::Array:
      if (items_.empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        out += inner;
        items_[i].WriteTo(out, indent + 2);
        out += i + 1 < items_.size() ? ",\n" : "\n";
      }
      out += outer + "]";
      break;
    case Kind::Object:
      if (members_.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (std::size_t i = 0; i < members_.size(); ++i) {
        out += inner + Quote(members_[i].first) + ": ";
        members_[i].second.WriteTo(out, indent + 2);
        out += i + 1 < members_.size() ? ",\n" : "\n";
      }
      out += outer + "}";
      break;
  }
}

std::string Value::Write() const {
  std::string out;
  WriteTo(out, 0);
  return out;
}

std::optional<Value> Parse(const std::string& text, std::string& error) {
  return Parser(text, error).Document();
}

}  // namespace vintrel::json
