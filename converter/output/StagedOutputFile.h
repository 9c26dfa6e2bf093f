#pragma once
// An output file written under a temporary name beside its final name and
// renamed into place only when it is complete: a reader never sees a partial
// file, and an earlier file of the final name survives a failed or cancelled
// write. Writers that open the file themselves (QFile, libavformat's avio)
// write to temporaryPath(); the file already exists there, empty.
#include <QString>

namespace lumo {

class StagedOutputFile {
public:
    // Creates the temporary file (exclusively, with the permissions a new file
    // of the final name would get) in the final path's folder.
    explicit StagedOutputFile(const QString& finalPath);
    // Removes the temporary file unless it was committed.
    ~StagedOutputFile();
    StagedOutputFile(const StagedOutputFile&) = delete;
    StagedOutputFile& operator=(const StagedOutputFile&) = delete;

    // False when the temporary file could not be created.
    bool isValid() const { return !m_strTemporary.isEmpty(); }
    const QString& finalPath() const { return m_strFinal; }
    const QString& temporaryPath() const { return m_strTemporary; }

    // Flushes the written file to disk and renames it over the final path.
    // The writer must have closed its handle first.
    bool commit();
    // Removes the temporary file; the final path is left as it was.
    void discard();

private:
    QString m_strFinal;
    QString m_strTemporary;
};

} // namespace lumo
