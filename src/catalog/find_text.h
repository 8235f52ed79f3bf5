#pragma once
// What both stores of the catalogue read alike: a path split into its folder and name as the
// files table keeps them, and a Find text as a LIKE pattern.

#include <string>
#include <utility>

namespace vintrel::catalog {

// "/" -> ("", ""), "/a" -> ("/", "a"), "/a/b" -> ("/a", "b").
inline std::pair<std::string, std::string> SplitPath(const std::string& path) {
  if (path.empty() || path == "/") return {"", ""};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"/", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

inline std::string JoinPath(const std::string& parent, const std::string& name) {
  if (parent.empty()) return "/";
  return parent == "/" ? "/" + name : parent + "/" + name;
}

inline std::string LikeEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A Find text as a LIKE pattern over names: * and ? are wildcards of a pattern matched whole;
// a text without them matches anywhere in the name.
inline std::string NamePattern(const std::string& text) {
  const bool pattern = text.find_first_of("*?") != std::string::npos;
  std::string out = pattern ? "" : "%";
  for (const char c : text) {
    if (c == '*')
      out += '%';
    else if (c == '?')
      out += '_';
    else if (c == '%' || c == '_' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  if (!pattern) out += '%';
  return out;
}

// Whether a name index of three characters in a row can answer the text: it holds three such
// characters in a row outside the wildcards. Else every name is read.
inline bool NameIndexAnswers(const std::string& text) {
  int run = 0;
  for (const char c : text) {
    run = (c == '*' || c == '?') ? 0 : run + 1;
    if (run >= 3) return true;
  }
  return false;
}

}  // namespace vintrel::catalog
