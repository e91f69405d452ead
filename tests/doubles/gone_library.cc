// The library that a copy of needs-gone-library cannot find.
extern "C" __attribute__((visibility("default"))) int tonebrookGoneAnswer() {
  return 42;
}
