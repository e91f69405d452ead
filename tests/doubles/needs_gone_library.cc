// Runs only beside libtonebrook-gone.so: prints what the library answers.
#include <cstdio>

extern "C" int tonebrookGoneAnswer();

int main() {
  std::printf("%d\n", tonebrookGoneAnswer());
  return 0;
}
