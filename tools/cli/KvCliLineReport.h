#pragma once
// Where a line run's output goes: a live table on a terminal, lines
// prefixed with their printer elsewhere, JSON lines with --json. Every
// target's messages, its end and the run's summary pass through here; the
// exit status comes from the run's outcomes, never from these texts.

#include "KvCliOptions.h"
#include "KvLineRun.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <vector>

class KvCliLineReport {
public:
    virtual ~KvCliLineReport() = default;

    virtual void message(const KvTargetStatus& status, const QString& text) = 0;
    virtual void changed(const KvLineRun& run, int index) = 0;
    virtual void attemptEnded(const KvTargetStatus& status, const KvOperationOutcome& outcome) = 0;
    virtual void targetEnded(const KvLineRun& run, int index) = 0;
    // The command line's own complaint.
    virtual void complaint(const QString& text) = 0;
    // The end of the run; false when it could not be written.
    virtual bool finish(const KvLineRun& run, const KvLineSummary& summary) = 0;

    // Why what the run did can no longer be shown ("the results could not
    // be written to standard error"), once a write has failed; empty before.
    const QString& lostOutput() const { return lost; }
    // Calls then with those words when a write first fails, or at once when
    // one has failed already.
    void whenOutputLost(std::function<void(const QString&)> then);

protected:
    // Every write goes through here, so a closed output is noticed once.
    bool writeTo(std::FILE* stream, const QByteArray& text);

private:
    QString lost;
    std::function<void(const QString&)> onLost;
};

// "12 succeeded, 1 failed, 0 cancelled, 0 not run · 01:42".
QString kvCliLineSummaryText(const KvLineSummary& summary);
// The line for a target that did not succeed, for the summary:
// "ttyUSB0: failed at transfer: no valid reply after 20 attempts".
QString kvCliTargetEndText(const KvTargetStatus& status);

// Not a terminal: "[ttyUSB0] Update Success Used Time 00:41", each message
// on its own line, then the summary.
class KvCliLinePrefixedReport : public KvCliLineReport {
public:
    explicit KvCliLinePrefixedReport(std::FILE* stream);

    void message(const KvTargetStatus& status, const QString& text) override;
    void changed(const KvLineRun&, int) override {}
    void attemptEnded(const KvTargetStatus& status, const KvOperationOutcome& outcome) override;
    void targetEnded(const KvLineRun&, int) override {}
    void complaint(const QString& text) override;
    bool finish(const KvLineRun& run, const KvLineSummary& summary) override;

protected:
    bool writeLine(const QString& line);
    void writeSummary(const KvLineRun& run, const KvLineSummary& summary);

    std::FILE* stream;
};

// --quiet: nothing but the final lines of each printer that did not succeed
// ("[ttyUSB0] Update Failed at 37.50%: ...") and the complaints.
class KvCliLineQuietReport : public KvCliLinePrefixedReport {
public:
    using KvCliLinePrefixedReport::KvCliLinePrefixedReport;

    void message(const KvTargetStatus&, const QString&) override {}
    void attemptEnded(const KvTargetStatus&, const KvOperationOutcome&) override {}
    void targetEnded(const KvLineRun& run, int index) override;
    bool finish(const KvLineRun&, const KvLineSummary&) override { return lostOutput().isEmpty(); }
};

// A terminal: one row per target (target, identification, state, percent,
// rate), redrawn in place at most every kRedrawMs, then the summary.
class KvCliLineTableReport : public KvCliLinePrefixedReport {
public:
    static constexpr qint64 kRedrawMs = 100;

    explicit KvCliLineTableReport(std::FILE* stream);

    void message(const KvTargetStatus&, const QString&) override {}
    void changed(const KvLineRun& run, int index) override;
    void attemptEnded(const KvTargetStatus&, const KvOperationOutcome&) override {}
    void targetEnded(const KvLineRun& run, int index) override;
    void complaint(const QString& text) override;
    bool finish(const KvLineRun& run, const KvLineSummary& summary) override;

    // One row of the table, for tests.
    static QString rowText(const KvTargetStatus& status);

private:
    void draw(const KvLineRun& run);

    QElapsedTimer sinceDrawn;
    int rowsDrawn = 0;
};

// --json: the single run's objects, each with "target", a result object per
// target, then one summary object.
class KvCliLineJsonReport : public KvCliLineReport {
public:
    KvCliLineJsonReport(std::FILE* results, KvCliCommand command);

    void message(const KvTargetStatus& status, const QString& text) override;
    void changed(const KvLineRun& run, int index) override;
    void attemptEnded(const KvTargetStatus&, const KvOperationOutcome&) override {}
    void targetEnded(const KvLineRun& run, int index) override;
    void complaint(const QString& text) override;
    bool finish(const KvLineRun& run, const KvLineSummary& summary) override;

    static QJsonObject resultObject(KvCliCommand command, const KvTargetStatus& status);
    static QJsonObject summaryObject(KvCliCommand command, const KvLineSummary& summary, int targets);

private:
    bool write(const QJsonObject& object);

    std::FILE* results;
    KvCliCommand command;
    std::vector<quint32> shownDone;  // per target: the progress last written
};
