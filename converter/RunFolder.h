#pragma once
// The folder of one converter run's temporary files, inside the user folder.
// Every run has its own, so any number of conversions of one user can run side
// by side. The folder's name carries the owner's process id and start time:
// a later run removes the folders of runs whose process has gone, and a
// process id used again by another program is not taken for the owner.
#include <QString>

#include <memory>

namespace lumo {

class RunFolder {
public:
    // Removes the folders that ended runs left, then creates this run's folder
    // (exclusively, readable by this user only). Null when it cannot be created.
    static std::unique_ptr<RunFolder> Create(const QString& userFolder);
    // Removes the folder with the files in it.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const QString& path() const { return m_strPath; }

    // Removes the run folders in userFolder whose owner is no longer running;
    // returns how many went.
    static int RemoveStale(const QString& userFolder);

private:
    explicit RunFolder(QString path) : m_strPath(std::move(path)) {}
    QString m_strPath;
};

} // namespace lumo
