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
QString g_prefix;

// Every line goes to the end of the file in one write, so lines of the
// processes that share a log never mix within a line.
bool openAt(const QString& path, QIODevice::OpenMode extra)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append | extra))
        return false;
    g_file = std::move(file);
    detail::g_logOn = true;
    return true;
}

QString logPath(const QString& folder) { return folder + QStringLiteral("ConversionLog.txt"); }
} // namespace

namespace detail {
std::atomic<bool> g_logOn{false};
}

bool ConversionLog::open(const QString& folder)
{
    QMutexLocker lock(&g_mutex);
    g_file.reset();
    detail::g_logOn = false;
    QFile::remove(logPath(folder));
    return openAt(logPath(folder), {});
}

bool ConversionLog::openToAppend(const QString& folder)
{
    QMutexLocker lock(&g_mutex);
    g_file.reset();
    detail::g_logOn = false;
    return QFile::exists(logPath(folder)) && openAt(logPath(folder), QIODevice::ExistingOnly);
}

void ConversionLog::close()
{
    QMutexLocker lock(&g_mutex);
    g_file.reset();
    detail::g_logOn = false;
}

bool ConversionLog::isOn()
{
    QMutexLocker lock(&g_mutex);
    return g_file != nullptr;
}

void ConversionLog::write(const QString& text)
{
    if (!isOnFast())
        return;
    QMutexLocker lock(&g_mutex);
    if (!g_file)
        return;
    g_file->write((g_prefix + text + QStringLiteral("\r\n")).toUtf8());
    g_file->flush();
}

void ConversionLog::setLinePrefix(const QString& prefix)
{
    QMutexLocker lock(&g_mutex);
    g_prefix = prefix;
}

} // namespace lumo
