// The owner of the test binaries' shared precompiled header
// (tests/CMakeLists.txt): built as a test binary is, it runs nothing.
int main() { return 0; }
