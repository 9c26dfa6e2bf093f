#pragma once
// The converter's command line as the player starts it.
#include "LayoutFile.h"

#include <QList>
#include <QString>
#include <QStringList>

struct ConverterCommand {
    QString program;       // full path of the converter program
    QStringList arguments; // passed as they are: no shell, no length limit

    // One line for the debug output (arguments quoted where they hold blanks).
    QString display() const;
};

// Converter program file name inside the application directory.
constexpr const char* kConverterProgram = "lumoconverter";

// Base64 of the text's UTF-16 little-endian code units: the converter's way
// of taking paths with any characters through its command line.
QString base64Utf16Le(const QString& text);

// input: the recording; output: the destination movie path ("" for beside the
// recording); layoutIds: the chosen layouts (empty for the default one);
// progressPort: where the converter reports progress; format: the movies'
// format (-f mp4 for MP4; QuickTime needs no option).
ConverterCommand buildConverterCommand(const QString& appDir, const QString& input, const QString& output,
                                       const QList<int>& layoutIds, quint16 progressPort,
                                       lumo::MovieFormat format = lumo::MovieFormat::Mov);

// The user-facing text for a converter exit code.
QString conversionMessage(int exitCode);
