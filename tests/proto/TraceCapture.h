/*
 * Swaps in a process-wide Qt message handler that appends the trace category's messages to one
 * static list, from which lines() returns copies with the time cut off. The constructor empties
 * that list before the handler goes in; the destructor puts the earlier handler back and clears
 * the filter rules. List and mutex are shared by all instances, so two captures alive at once
 * would mix their lines.
 */
#pragma once
// Captures the packet trace's lines (without their time stamps) while it
// lives, on whatever thread the engine writes them.

#include "KvPacketTrace.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <mutex>

class TraceCapture {
public:
    explicit TraceCapture(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            traced().clear();
        }
        QLoggingCategory::setFilterRules(on ? QStringLiteral("corvane.packets.debug=true") : QString());
        previous = qInstallMessageHandler(collect);
    }
    ~TraceCapture()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    QStringList lines() const
    {
        static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
        QStringList bare;
        std::lock_guard<std::mutex> lock(mutex());
        for (const QString& line : traced()) {
            const QRegularExpressionMatch match = stamped.match(line);
            // A line that does not match the stamp stays in the result, marked, so a comparison
            // shows it instead of missing it.
            bare << (match.hasMatch() ? match.captured(1) : "unstamped: " + line);
        }
        return bare;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // Messages of other categories end here; they are not passed on to the previous handler.
        if (context.category == nullptr || QByteArray(context.category) != kvPacketTrace().categoryName())
            return;
        std::lock_guard<std::mutex> lock(mutex());
        traced() << message;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& traced()
    {
        static QStringList lines;
        return lines;
    }

    QtMessageHandler previous = nullptr;
};
