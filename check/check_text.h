// The check's messages are printf-style texts; the attribute lets the
// compiler hold every argument to its conversion.
#pragma once
#include <string>

[[gnu::format(printf, 1, 2)]] std::string checkText(const char* format, ...);
