/*
 * Keeps the player's data folder in one function-local string, and finds a program's folder from
 * its path or from argument 0, turning backslashes into "/" first.
 */
#include "AppDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString& storage()
{
    static QString dir;
    return dir;
}
} // namespace

const QString& appDirectory() { return storage(); }

void setAppDirectory(const QString& dir) { storage() = dir; }

QString directoryOfProgram(const QString& programPath)
{
    QString path = programPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // For C:\a\b.exe this gives C:/a; a path without any "/" gives an empty string.
    return slash >= 0 ? path.left(slash) : QString();
}

QString folderOfProgramFile(const QString& argument0)
{
    QString path = argument0;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.contains(QLatin1Char('/')))
        return QCoreApplication::applicationDirPath();
    // canonicalFilePath is empty when the file cannot be found, so the unresolved path is used
    // then.
    const QString real = QFileInfo(path).canonicalFilePath();
    return directoryOfProgram(real.isEmpty() ? path : real);
}
