/*
 * Builds the converter's argument list and turns its exit codes into messages; paths travel as
 * Base64 of UTF-16LE, so no character needs quoting.
 */
#include "ConverterCommand.h"

#include <QByteArray>

QString ConverterCommand::display() const
{
    QStringList parts{program};
    parts += arguments;
    // Only parts holding a space get quotes, for the debug line; the process receives the list
    // unquoted.
    for (QString& p : parts)
        if (p.contains(QLatin1Char(' ')))
            p = QLatin1Char('"') + p + QLatin1Char('"');
    return parts.join(QLatin1Char(' '));
}

QString base64Utf16Le(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        // Each QChar is one UTF-16 unit, so a character outside the BMP goes as its two
        // surrogates; "A" becomes 41 00, Base64 "QQA=".
        const char16_t u = c.unicode();
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    }
    return QString::fromLatin1(bytes.toBase64());
}

ConverterCommand buildConverterCommand(const QString& appDir, const QString& input, const QString& output,
                                       const QList<int>& layoutIds, quint16 progressPort, lumo::MovieFormat format)
{
    ConverterCommand cmd;
    cmd.program = appDir + QLatin1Char('/') + QLatin1String(kConverterProgram);
    cmd.arguments << QStringLiteral("-u") << base64Utf16Le(input);
    if (!output.isEmpty())
        cmd.arguments << QStringLiteral("-o") << base64Utf16Le(output);
    // The count comes before the ids: layouts {3, 5} give -l 2 3 5, and no layouts give -l 0.
    cmd.arguments << QStringLiteral("-l") << QString::number(layoutIds.size());
    for (int id : layoutIds)
        cmd.arguments << QString::number(id);
    cmd.arguments << QStringLiteral("-s") << QString::number(progressPort);
    // Only MP4 adds -f; without it the converter makes QuickTime movies.
    if (format == lumo::MovieFormat::Mp4)
        cmd.arguments << QStringLiteral("-f") << lumo::movieFormatName(format);
    return cmd;
}

QString conversionMessage(int exitCode)
{
    switch (exitCode) {
    case 0: return QStringLiteral("Conversion completed.");
    case 1: return QStringLiteral("Wrong input directory");
    case 2: return QStringLiteral("Wrong output directory.");
    case 3: return QStringLiteral("Can't open layout.ini!");
    case 4: return QStringLiteral("Can't open directory of user's folder ");
    case 5: return QStringLiteral("There is no more space of disk with user's folder!");
    case 6: return QStringLiteral("There is no more space of disk for conversion!");
    case 7: return QStringLiteral("Fail to convert file!");
    case 8: return QStringLiteral("Fail to parse .lumo file!");
    case 9: return QStringLiteral("Fail to build .mov file!");
    case 10: return QStringLiteral("Can't convert file with format H261.");
    // Any other code, negative ones included, gets the generic text.
    default: return QStringLiteral("Unexpected error");
    }
}
