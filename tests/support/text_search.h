// Finding a piece of text in what a test captured (a log, an output, a
// file), for assertions that ask whether, or how often, a line was written.
#ifndef NORVALEN_TESTS_SUPPORT_TEXT_SEARCH_H_
#define NORVALEN_TESTS_SUPPORT_TEXT_SEARCH_H_

#include <cstddef>
#include <string>

// True when `part` occurs in `text`.
bool Contains(const std::string& text, const std::string& part);

// How many times `part` occurs in `text`, overlapping occurrences counted.
std::size_t CountOf(const std::string& text, const std::string& part);

#endif  // NORVALEN_TESTS_SUPPORT_TEXT_SEARCH_H_
