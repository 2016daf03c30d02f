/*
 * Formats one message into a fixed buffer; longer texts are cut to 255 characters.
 */
#include "check/check_text.h"

#include <cstdarg>
#include <cstdio>

std::string checkText(const char* format, ...)
{
    char text[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
