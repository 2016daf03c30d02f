#include "tests/fuzz/fuzz_support.h"

#include <cstring>

// The sinks still read every byte of the texts, so an unterminated or
// overlong text shows up under the sanitizers.
void quietConfigSink(void*, int, int, const char* text)
{
    volatile std::size_t n = std::strlen(text);
    (void)n;
}

void quietEventSink(void*, int, int, const char* text)
{
    volatile std::size_t n = std::strlen(text);
    (void)n;
}

void discardOutput(void*, const std::uint8_t*, int, int) {}
