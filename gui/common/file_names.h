// File names between the window and the engine: the engine's names are the
// file system's 8-bit encoding of a path, a list is shown and typed as names
// joined by ";", and a relative name means a file in the job's folder.
#pragma once
#include <QString>
#include <QStringList>

#include "config/config_records.h"

ByteString toByteString(const QString& path);
QString fromByteString(const ByteString& bytes);

// A ";"-separated list: each part trimmed, empty parts dropped, as the
// reader treats a saved list.
QStringList splitFileNames(const QString& text);
ByteStringList fileListFromText(const QString& text);
QString fileListText(const ByteStringList& list);

// The name that reaches, from toFolder, the file that name reached from
// fromFolder: relative when the file lies in toFolder or below it, absolute
// otherwise. An absolute or empty name is kept as it is.
ByteString rebasedName(const ByteString& name, const QString& fromFolder, const QString& toFolder);
