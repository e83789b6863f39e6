/*
 * Checks how Quoted turns a name with control characters into shell-quoted text and how WithQuoted
 * puts that form into a longer message.
 */
#include "cli/TerminalText.h"

#include <gtest/gtest.h>

namespace conveyor::cli {
namespace {

TEST(TerminalText, NamesWithControlCharactersAreQuotedAsLsShowsThem) {
  // An apostrophe matters only once quoting starts: it's.jpg stays bare, but with a newline the
  // quote closes, adds \' and reopens.
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain name.jpg", "plain name.jpg"},
      {"it's.jpg", "it's.jpg"},  // printable: left as it is
      {"", ""},
      {"evil\n3 of 3.jpg", "'evil'$'\\n''3 of 3.jpg'"},
      {"red\x1b[31m.jpg", "'red'$'\\033''[31m.jpg'"},
      {"\ttab", "$'\\t''tab'"},
      {"end\r", "'end'$'\\r'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"a\x7f", "'a'$'\\177'"},
      {"\xc3\xa9t\xc3\xa9\n", "'\xc3\xa9t\xc3\xa9'$'\\n'"},  // UTF-8 passes through
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.name), c.shown) << c.shown;
}

TEST(TerminalText, EveryOccurrenceInATextIsQuoted) {
  EXPECT_EQ(WithQuoted("a\nb is a\nb", "a\nb"), "'a'$'\\n''b' is 'a'$'\\n''b'");
  EXPECT_EQ(WithQuoted("plain stays", "plain"), "plain stays");
  EXPECT_EQ(WithQuoted("nothing here", "x\ny"), "nothing here");
  // An empty name could match at every position, so the text must come back unchanged.
  EXPECT_EQ(WithQuoted("empty name", ""), "empty name");
}

}  // namespace
}  // namespace conveyor::cli
