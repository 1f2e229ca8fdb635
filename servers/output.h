// The program's two streams. Standard output carries the lines that tests wait for, each flushed as it is written;
// standard error carries what went wrong. Framework thread only.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::servers {

/// One line on standard output, flushed.
void print_line(std::string_view line);

/// One line on standard error, behind the program's name.
void print_error(std::string_view message);

/// Text from the network or from standard input as one word of a line: a blank, a backslash and any byte outside
/// printable ASCII become "\xNN", so that no peer can break a line or make one of its own.
std::string printable(std::string_view text);

/// As `printable`, where "-" stands for the empty text.
std::string printable_word(std::string_view text);

} // namespace vantrel::servers
