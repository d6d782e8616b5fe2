/*
 * Prints "not implemented" to standard error and exits with status 1.
 */
#include <cstdio>
int main() { std::fputs("not implemented\n", stderr); return 1; }
