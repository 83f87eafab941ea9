#include "KvCliOutput.h"

#include <QRegularExpression>

namespace {

// Back to the line start; the erase drops what a longer text left behind.
const char kRewriteLine[] = "\r";
const char kEraseToEnd[] = "\x1b[K";

}  // namespace

KvCliMessageWriter::KvCliMessageWriter(std::FILE* stream_, bool terminal_) : stream(stream_), terminal(terminal_) {}

KvCliMessageWriter::~KvCliMessageWriter()
{
    endLine();
}

bool KvCliMessageWriter::isProgress(const QString& message)
{
    static const QRegularExpression progress(QStringLiteral("^\\d+\\.\\d\\d%$"));
    return progress.match(message).hasMatch();
}

void KvCliMessageWriter::write(const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    if (!terminal) {
        std::fprintf(stream, "%s\n", text.constData());
    } else if (isProgress(message)) {
        std::fprintf(stream, "%s%s%s", kRewriteLine, text.constData(), kEraseToEnd);
        progressOpen = true;
    } else {
        // The line after a transfer ("Download Success") takes the place of
        // its progress line.
        std::fprintf(stream, "%s%s%s\n", progressOpen ? kRewriteLine : "", text.constData(),
                     progressOpen ? kEraseToEnd : "");
        progressOpen = false;
    }
    std::fflush(stream);
}

void KvCliMessageWriter::endLine()
{
    if (!progressOpen)
        return;
    std::fputc('\n', stream);
    std::fflush(stream);
    progressOpen = false;
}
