/* The outside library of the tests: answers "<path>|<bias>|<count>" as a
   length-prefixed text, cut at 255 characters like its input. */
#include <stdio.h>
#include <string.h>

void qnBdeSql(unsigned char* Result, const unsigned char* Path, int Bias, int Count) {
  char text[600];
  int n = snprintf(text, sizeof text, "%.*s|%d|%d", (int)Path[0], (const char*)Path + 1, Bias, Count);
  if (n > 255) n = 255;
  Result[0] = (unsigned char)n;
  memcpy(Result + 1, text, (size_t)n);
}
