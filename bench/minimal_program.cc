// The smallest C++ program a door could be: reads its input to the end and
// answers with one line. The session benchmark starts it exactly as it starts
// the door, so the difference is what the door itself costs.
#include <cstdio>
#include <string>

int main() {
  std::string input;
  for (int c; (c = std::getchar()) != EOF;) input.push_back(static_cast<char>(c));
  std::printf("read %zu bytes\n", input.size());
  return 0;
}
