// A movie takes its name only when it is complete.
#include "PendingMovie.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace lumo;

namespace {

// An ASSERT failure here returns only from this helper, not from the test.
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

TEST(PendingMovie, CommitReplacesTheOldMovieInOneStep)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    write(movie, "old");
    {
        CPendingMovie pending(movie);
        // The test requires the write path to differ from the movie and to sit in the same
        // directory.
        EXPECT_NE(pending.writePath(), movie);
        EXPECT_EQ(QFileInfo(pending.writePath()).absolutePath(), QFileInfo(movie).absolutePath());
        write(pending.writePath(), "new");
        EXPECT_EQ(read(movie), "old"); // until it is complete
        EXPECT_TRUE(pending.Commit());
        // After a commit the temporary name no longer exists.
        EXPECT_FALSE(QFile::exists(pending.writePath()));
    }
    EXPECT_EQ(read(movie), "new");
}

TEST(PendingMovie, TwoMoviesOfOneNameWriteApart)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    // Two pending movies of one name get different write paths, and the later commit leaves its
    // content.
    CPendingMovie first(movie), second(movie);
    EXPECT_NE(first.writePath(), second.writePath());
    write(first.writePath(), "first");
    write(second.writePath(), "second");
    EXPECT_TRUE(first.Commit());
    EXPECT_TRUE(second.Commit());
    EXPECT_EQ(read(movie), "second");
}

TEST(PendingMovie, AnUnfinishedMovieLeavesNothing)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("call_Near.mp4");
    write(movie, "old");
    QString temporary;
    {
        CPendingMovie pending(movie);
        temporary = pending.writePath();
        write(temporary, "half");
    }
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_EQ(read(movie), "old");
}
