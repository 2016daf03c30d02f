/*
 * Converts paths between QString and the 8-bit names kept in the configuration records, and whole
 * lists of them to and from text joined by semicolons. Both list directions go through the two
 * single-name conversions, so a name is encoded the same way alone or in a list. A relative name
 * can also be rewritten for another folder.
 */
#include "gui/common/file_names.h"

#include <QDir>
#include <QFile>

ByteString toByteString(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return ByteString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromByteString(const ByteString& bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QStringList splitFileNames(const QString& text)
{
    QStringList names;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

ByteStringList fileListFromText(const QString& text)
{
    ByteStringList list;
    for (const QString& name : splitFileNames(text))
        list.push_back(toByteString(name));
    return list;
}

QString fileListText(const ByteStringList& list)
{
    QStringList names;
    for (const ByteString& name : list)
        names << fromByteString(name);
    return names.join(QLatin1Char(';'));
}

// With the name "a.ts" and fromFolder "/jobs/x", toFolder "/jobs" gives "x/a.ts", while "/jobs/y"
// would give "../x/a.ts" and so returns "/jobs/x/a.ts".
ByteString rebasedName(const ByteString& name, const QString& fromFolder, const QString& toFolder)
{
    const QString path = fromByteString(name);
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return name;
    const QString target = QDir::cleanPath(QDir(fromFolder).absoluteFilePath(path));
    const QString relative = QDir(QDir::cleanPath(QDir(toFolder).absolutePath())).relativeFilePath(target);
    // A name climbing out of the job's folder breaks when the folder moves;
    // the absolute one keeps reaching the file.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        return toByteString(target);
    return toByteString(relative);
}
