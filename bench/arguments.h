// The command line every bench takes: --table for the shared table's
// lines, and the words a bench gives a meaning of its own (a count of runs,
// a directory), in the order given.
//
//   NAME [--table] [--label TEXT] [--door PATH] [WORD...]
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::bench {

struct Arguments {
  bool table = false;
  // ", TEXT" after --label TEXT, for the end of a figure's name; else empty.
  std::string label;
  // The door to measure after --door PATH; else empty, for the tree's own.
  std::string door;
  std::vector<std::string> words;
};

inline Arguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--table") {
      arguments.table = true;
    } else if (word == "--label" && i + 1 < argc) {
      arguments.label = std::string(", ") + argv[++i];
    } else if (word == "--door" && i + 1 < argc) {
      arguments.door = argv[++i];
    } else {
      arguments.words.emplace_back(word);
    }
  }
  return arguments;
}

// The last word as a count, at least 1; `fallback` without a word.
inline int CountArgument(const Arguments& arguments, int fallback) {
  return arguments.words.empty() ? fallback
                                 : std::max(1, std::atoi(arguments.words.back().c_str()));
}

}  // namespace tolvar::bench
