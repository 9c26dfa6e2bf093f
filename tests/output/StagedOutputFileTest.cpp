// An output file takes its name only when it is complete.
#include "StagedOutputFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace lumo;

namespace {

// An ASSERT failure here returns only from this helper.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An unreadable file reads as an empty array.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(StagedOutputFile, CommitReplacesTheOldFileInOneStep)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    write(movie, "old");
    QString temporary;
    {
        StagedOutputFile staged(movie);
        ASSERT_TRUE(staged.isValid());
        temporary = staged.temporaryPath();
        EXPECT_NE(temporary, movie);
        // Unlike a path that is only reserved, the temporary file already exists right after
        // construction.
        EXPECT_TRUE(QFile::exists(temporary));
        EXPECT_EQ(QFileInfo(temporary).absolutePath(), QFileInfo(movie).absolutePath());
        write(temporary, "new");
        EXPECT_EQ(read(movie), "old"); // until it is complete
        // The commit happens inside the scope, so destroying the object afterwards must keep the
        // new content.
        EXPECT_TRUE(staged.commit());
    }
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_EQ(read(movie), "new");
}

TEST(StagedOutputFile, TwoFilesOfOneNameWriteApart)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    StagedOutputFile first(movie), second(movie);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    write(first.temporaryPath(), "first");
    write(second.temporaryPath(), "second");
    EXPECT_TRUE(first.commit());
    // Each commit replaces the file at once, so the first content is visible until the second
    // commit.
    EXPECT_EQ(read(movie), "first");
    EXPECT_TRUE(second.commit());
    EXPECT_EQ(read(movie), "second");
}

TEST(StagedOutputFile, AnUnfinishedFileLeavesNothing)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    write(movie, "old");
    QString temporary;
    {
        StagedOutputFile staged(movie);
        temporary = staged.temporaryPath();
        write(temporary, "half");
    }
    // A non-empty path makes the existence check below meaningful.
    EXPECT_FALSE(temporary.isEmpty());
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_EQ(read(movie), "old");
}
