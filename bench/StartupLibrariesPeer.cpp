// The floor of the script runner's start-up: an empty program that loads the
// very shared libraries qnscript loads at its start (Qt Core, libxml2, PCRE2,
// zlib; libxslt, libexslt and OpenSSL come with their first use) and does
// nothing else.
int main() { return 0; }
