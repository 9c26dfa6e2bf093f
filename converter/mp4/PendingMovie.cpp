#include "PendingMovie.h"

#include <QFile>

#include <cstdio>

namespace lumo {

CPendingMovie::CPendingMovie(const QString& finalPath)
    : m_strFinal(finalPath)
    , m_strTemporary(finalPath + QStringLiteral(".part"))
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
