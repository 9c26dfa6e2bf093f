#include "AppDirectory.h"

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
    return slash >= 0 ? path.left(slash) : QString();
}
