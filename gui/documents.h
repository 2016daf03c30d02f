// The sink through which the reader and the validation report into the
// message view, and the two heading lines of a saved configuration file.
#pragma once
#include <QString>

class QTextEdit;

struct MessageContext {
    QTextEdit* view = nullptr;
    int count = 0;
    int errors = 0;
};

// A ConfigSink: errors in red, warnings as they are; every message is counted.
void windowConfigSink(void* context, int isError, int code, const char* text);

// "# Veltrana Systems LOMBRIX V4.0.1 Configuration File" and the creation date.
QString configFileHeading();
