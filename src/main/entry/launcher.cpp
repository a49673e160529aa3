#include <cstdio>
int main() {
  std::puts("Orlek Game Launcher 1.1.2: the window comes with the application shell.");
  return 0;
}
