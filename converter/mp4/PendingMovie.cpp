#include "PendingMovie.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>

#include <cstdio>

namespace lumo {

namespace {
std::atomic<unsigned> g_nextSerial{0};
} // namespace

// The temporary name is the process's own and the movie's own, so that two
// movies of one name (a layout chosen twice) or two converters side by side
// never write into one file; the last one completed takes the name.
CPendingMovie::CPendingMovie(const QString& finalPath)
    : m_strFinal(finalPath)
    , m_strTemporary(finalPath + QStringLiteral(".%1-%2.part").arg(QCoreApplication::applicationPid()).arg(g_nextSerial++))
{
}

CPendingMovie::~CPendingMovie() { Discard(); }

bool CPendingMovie::Commit()
{
    if (m_bDone)
        return false;
    // rename() replaces an existing file atomically; QFile::rename would refuse.
    if (std::rename(QFile::encodeName(m_strTemporary).constData(), QFile::encodeName(m_strFinal).constData()) != 0)
        return false;
    m_bDone = true;
    return true;
}

void CPendingMovie::Discard()
{
    if (m_bDone)
        return;
    QFile::remove(m_strTemporary);
    m_bDone = true;
}

} // namespace lumo
