#pragma once
// A movie is written under a temporary name in its own folder and takes its
// real name only when it is complete, so that a failed or cancelled
// conversion leaves no partial movie (and an older movie of that name stays
// until the new one replaces it in one step).
#include <QString>

namespace lumo {

class CPendingMovie {
public:
    explicit CPendingMovie(const QString& finalPath);
    ~CPendingMovie(); // removes the temporary file unless committed
    CPendingMovie(const CPendingMovie&) = delete;
    CPendingMovie& operator=(const CPendingMovie&) = delete;

    const QString& finalPath() const { return m_strFinal; }
    // Where to write: beside the final name, on the same file system.
    const QString& writePath() const { return m_strTemporary; }
    // Renames the complete movie into place, replacing an older one.
    bool Commit();
    void Discard();

private:
    QString m_strFinal;
    QString m_strTemporary;
    bool m_bDone = false;
};

} // namespace lumo
