// The floor of the script runner's start-up: an empty program that loads the
// very shared libraries qnscript loads (Qt Core, libxml2, libxslt, libexslt,
// PCRE2, zlib) and does nothing else.
int main() { return 0; }
