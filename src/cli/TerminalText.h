#pragma once

#include <string>
#include <string_view>

namespace conveyor::cli {

// A file name as `ls` shows it on a terminal: unchanged unless it holds
// control characters, which could forge lines or colours in the output;
// then quoted, each control character spelt out: "evil\n1" becomes
// 'evil'$'\n''1'.
std::string Quoted(std::string_view name);

// `text` with every occurrence of `name` quoted as above.
std::string WithQuoted(std::string text, std::string_view name);

}  // namespace conveyor::cli
