#include "ConversionLog.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace lumo {

namespace {
// Threads of a conversion (transcoding, notifier) log through the same file.
QMutex g_mutex;
std::unique_ptr<QFile> g_file;
} // namespace

bool ConversionLog::open(const QString& folder)
{
    QMutexLocker lock(&g_mutex);
    g_file.reset();
    const QString path = folder + QStringLiteral("ConversionLog.txt");
    QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    g_file = std::move(file);
    return true;
}

void ConversionLog::close()
{
    QMutexLocker lock(&g_mutex);
    g_file.reset();
}

bool ConversionLog::isOn()
{
    QMutexLocker lock(&g_mutex);
    return g_file != nullptr;
}

void ConversionLog::write(const QString& text)
{
    QMutexLocker lock(&g_mutex);
    if (!g_file)
        return;
    g_file->write((text + QStringLiteral("\r\n")).toUtf8());
    g_file->flush();
}

} // namespace lumo
