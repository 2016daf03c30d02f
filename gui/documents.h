// The configuration documents of the main window, the sink through which
// the reader and the validation report into the message view, the two
// heading lines of a saved configuration file, and what a job still lacks
// before quarvel can run it.
#pragma once
#include <vector>

#include <QString>
#include <QStringList>

#include "config/config_records.h"

class QTextEdit;
class QvlWindow;

// The main window's configuration document: New, Open, the recent entries
// and Save, with what the reader and the validation say in the message view.
class ConfigDocuments {
public:
    explicit ConfigDocuments(QvlWindow& window) : w(window) {}

    void newConfig();
    void open();
    void openRecent(int index);
    // False when the file did not open (the reason has been shown); the
    // window then has no configuration.
    bool loadConfig(const QString& path);
    // True when the configuration was written (or there is none to write).
    bool save();
    bool saveAs();
    // False when the file could not be written; the reason has been shown then.
    bool saveConfig(const QString& path);
    bool writeConfigFile(const QString& path, QString* reason);
    bool verifyConfig(bool repair);

private:
    QvlWindow& w;
};

// The lines quarvel prints for the reader's and the validation's messages,
// so that both programs say the same: severity, code, text.
inline constexpr const char* kReaderMessageFormat = "%s: parsing configuration file: # %i:\n%s\n";
inline constexpr const char* kValidationMessageFormat = "%s (%i): %s\n";

struct MessageContext {
    QTextEdit* view = nullptr;
    const char* format = kReaderMessageFormat;
    int count = 0;
    int errors = 0;
    std::vector<int> errorCodes;
};

// A ConfigSink: each message as quarvel prints it, errors in red, warnings
// in the warning colour; every message is counted.
void windowConfigSink(void* context, int isError, int code, const char* text);

// Whether the reader's errors are only those of a job saved before all its
// files were named (no output, a stream without input, several outputs
// without a size): such a file opens, with the messages shown.
bool onlyMissingNames(const std::vector<int>& readerErrors);

// "# Veltrana Systems LOMBRIX V4.0.1 Configuration File" and the creation date.
QString configFileHeading();

// What quarvel would still need to run the job: "the output file",
// "Video1's input file", ...; empty when nothing is missing.
QStringList missingNames(const TransportParams& transport);

// Writes text to path without ever leaving a half-written configuration:
// a regular file (a symbolic link's target) is replaced only once the new
// text is complete, keeping its permissions; a device or a pipe is written
// directly. False with the system's reason when it failed.
bool writeFileSafely(const QString& path, const QByteArray& text, QString* reason);
