/*
 * Rewrites names that hold control characters in shell quoting before they are printed. Quoted
 * alternates between plain runs in '...' and control characters in $'...', and WithQuoted puts
 * that form in place of the raw name inside a longer message.
 */
#include "cli/TerminalText.h"

#include <algorithm>
#include <cstdio>

namespace conveyor::cli {
namespace {

// Bytes from 0x80 up do not count, so the bytes of UTF-8 letters stay as they are.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string Spelt(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      // Three octal digits with leading zeros: ESC, 27, becomes \033.
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      return octal;
    }
  }
}

}  // namespace

std::string Quoted(std::string_view name) {
  if (std::none_of(name.begin(), name.end(),
                   [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
    return std::string(name);
  std::string out;
  bool inQuotes = false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += "$'" + Spelt(c) + "'";
      continue;
    }
    if (!inQuotes) out += '\'';
    inQuotes = true;
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  if (inQuotes) out += '\'';
  return out;
}

std::string WithQuoted(std::string text, std::string_view name) {
  const std::string quoted = Quoted(name);
  // An empty name would be found at every position of the text.
  if (name.empty() || quoted == name) return text;
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + quoted.size()))
    text.replace(at, name.size(), quoted);
  return text;
}

}  // namespace conveyor::cli
