#include "KvLineTab.h"
#include "ui_KvLineTab.h"

#include "KvPackageView.h"
#include "KvPortLists.h"
#include "KvRequestDefaults.h"
#include "KvWindowTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>
#include <utility>

namespace {

enum LineColumn {
    UseColumn,
    KindColumn,
    NameColumn,
    PrinterColumn,
    StateColumn,
    ProgressColumn,
    ResultColumn,
    LineColumnCount
};

// Where a progress cell keeps its bar's value, in hundredths of a percent.
constexpr int kProgressRole = Qt::UserRole + 1;
constexpr int kProgressMaximum = 10000;
constexpr int kRedrawMs = 100;
// A settings file is the operator's, but a corrupt count must not make the
// start-up loop run for ever: each row loaded is compared with every row
// before it, and no bench holds this many printers.
constexpr int kMostLineRows = 512;

const QColor kFailedTone(0xC6, 0x28, 0x28);
const QColor kSucceededTone(0x2E, 0x7D, 0x32);
const QColor kStoppedTone(0x8D, 0x5B, 0x00);

QString lineCountKey() { return QStringLiteral("/Line/Count"); }
QString lineIdentifyKey() { return QStringLiteral("/Line/Identify"); }

QString lineKey(int index, const char* name)
{
    return QString::asprintf("/Line/%d/%s", index, name);
}

// A printer as the add field, the port lists and the settings name it: its
// kind, and an address with an optional port, a serial port or a device
// path. Unlike a targets file's line, a name may hold any character.
// As the table shows a kind.
QString kindLabel(KvTargetKind kind)
{
    switch (kind) {
    case KvTargetKind::Com:
        return KvLineTab::tr("com");
    case KvTargetKind::Usb:
        return KvLineTab::tr("usb");
    case KvTargetKind::Net:
        break;
    }
    return KvLineTab::tr("net");
}

bool namesSamePrinter(const KvTarget& a, const KvTarget& b)
{
    QString ignored;
    return kvFindRepeatedTarget({a, b}, &ignored);
}

QString percentText(int hundredths)
{
    return QString::asprintf("%d.%02d%%", hundredths / 100, hundredths % 100);
}

// The bar of a progress cell, drawn by the view: 64 rows of live widgets
// would each repaint on their own.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant value = index.data(kProgressRole);
        if (!value.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);  // selection background
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.direction = option.direction;
        bar.fontMetrics = option.fontMetrics;
        bar.palette = option.palette;
        bar.minimum = 0;
        bar.maximum = kProgressMaximum;
        bar.progress = value.toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, view);
    }
};

}  // namespace

bool KvLineTab::Shown::operator==(const Shown& other) const
{
    return state == other.state && printer == other.printer && progress == other.progress && result == other.result
           && tone == other.tone;
}

KvLineTab::KvLineTab(const KvFoundPrinterSource& ports_, const KvFontSource& fonts_, const KvLineForm& form_,
                     QAbstractButton* cancelButton, QWidget* parent)
    : QWidget(parent), ui(new Ui::KvLineTab), ports(ports_), fonts(fonts_), form(form_)
{
    ui->setupUi(this);
    setUpTable();
    setUpAddField();
    // The summary's width comes from the tab, never from the text it shows.
    ui->labelLineSummary->setTextFormat(Qt::PlainText);
    ui->labelLineSummary->setSizePolicy(QSizePolicy::Ignored, ui->labelLineSummary->sizePolicy().verticalPolicy());
    ui->labelLineSummary->setMinimumWidth(0);
    ui->labelLineSummary->installEventFilter(this);
    redrawTimer.setInterval(kRedrawMs);
    connect(&redrawTimer, &QTimer::timeout, this, &KvLineTab::redrawDirtyRows);
    if (cancelButton)
        connect(cancelButton, &QAbstractButton::clicked, this, &KvLineTab::cancelRun);
    updateButtons();
}

KvLineTab::~KvLineTab()
{
    // The run's workers end (cancelled) before the rows they report to.
    run.reset();
    delete ui;
}

void KvLineTab::setUpTable()
{
    QTableWidget* table = ui->tableLineTargets;
    table->setColumnCount(LineColumnCount);
    table->setHorizontalHeaderLabels(
        {QString(), tr("Kind"), tr("Name"), tr("Identification"), tr("State"), tr("Progress"), tr("Result")});
    // A header cut to its column's width still says itself in full.
    for (int column = 0; column < LineColumnCount; ++column)
        table->horizontalHeaderItem(column)->setToolTip(table->horizontalHeaderItem(column)->text());
    table->horizontalHeaderItem(UseColumn)->setToolTip(tr("Checked rows run in the next operation"));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    // At the form's 600 pixels the tab's rows of buttons leave the table the
    // height of its header and one row; a taller window gives it more.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height()
                            + table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    table->setItemDelegateForColumn(ProgressColumn, new ProgressDelegate(table));
    QHeaderView* header = table->horizontalHeader();
    header->setMinimumSectionSize(20);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(UseColumn, QHeaderView::Fixed);
    table->setColumnWidth(UseColumn, 24);
    // At 600 pixels "127.0.0.1:5100", an identification such as "LP-420
    // V2.1.7", "Succeeded" and "100.00%" fit; the result takes the rest and
    // is read whole in its tooltip.
    table->setColumnWidth(KindColumn, 36);
    table->setColumnWidth(NameColumn, 110);
    table->setColumnWidth(PrinterColumn, 100);
    table->setColumnWidth(StateColumn, 84);
    table->setColumnWidth(ProgressColumn, 70);
}

void KvLineTab::setUpAddField()
{
    connect(ui->lineEditLineName, &QLineEdit::returnPressed, this, &KvLineTab::on_btnLineAddTarget_clicked);
    ui->lineEditLineName->setToolTip(ui->lineEditLineName->placeholderText());
}

bool KvLineTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->labelLineSummary && event->type() == QEvent::Resize)
        setSummaryText(summaryText);
    return QWidget::eventFilter(watched, event);
}

bool KvLineTab::isRunning() const
{
    return running;
}

void KvLineTab::cancelRun()
{
    if (running && run)
        run->cancel();
}

// ---- Rows ---------------------------------------------------------------------

bool KvLineTab::addTarget(const KvTarget& target, bool checked)
{
    for (const Row& row : rows)
        if (namesSamePrinter(row.target, target))
            return false;
    const int row = rows.size();
    Row added;
    added.target = target;
    rows.append(added);
    ui->tableLineTargets->insertRow(row);
    insertRowCells(row, target, checked);
    updateButtons();
    return true;
}

void KvLineTab::insertRowCells(int row, const KvTarget& target, bool checked)
{
    QTableWidget* table = ui->tableLineTargets;
    auto* use = new QTableWidgetItem;
    use->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    use->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    table->setItem(row, UseColumn, use);
    for (int column = KindColumn; column < LineColumnCount; ++column) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, column, item);
    }
    setCell(row, KindColumn, kindLabel(target.kind), QColor());
    setCell(row, NameColumn, target.label(), QColor());
}

void KvLineTab::addTargets(const QList<KvTarget>& targets)
{
    for (const KvTarget& target : targets)
        addTarget(target);
}

void KvLineTab::addPortTargets(KvTargetKind kind, const QStringList& names)
{
    QList<KvTarget> targets;
    for (const QString& name : names) {
        KvTarget target;
        target.kind = kind;
        target.name = name;
        targets << target;
    }
    addTargets(targets);
}

bool KvLineTab::isChecked(int row) const
{
    const QTableWidgetItem* use = ui->tableLineTargets->item(row, UseColumn);
    return use && use->checkState() == Qt::Checked;
}

void KvLineTab::on_btnLineAddTarget_clicked()
{
    // The kind list reads net, com, usb.
    const KvTargetKind kinds[] = {KvTargetKind::Net, KvTargetKind::Com, KvTargetKind::Usb};
    const QString kind = kvTargetKindName(kinds[std::clamp(ui->cbxLineKind->currentIndex(), 0, 2)]);
    KvTarget target;
    QString error;
    if (!kvParseTarget(kind, ui->lineEditLineName->text(), &target, &error)) {
        emit message(tr("Printer Not Added: %1").arg(error));
        return;
    }
    if (!addTarget(target)) {
        emit message(tr("Printer Not Added: %1 %2 is listed already").arg(kind, target.label()));
        return;
    }
    ui->lineEditLineName->clear();
}

void KvLineTab::on_btnLineAddFound_clicked()
{
    addTargets(ports.foundPrinterTargets());
}

void KvLineTab::on_btnLineAddSerial_clicked()
{
    addPortTargets(KvTargetKind::Com, kvComPortNames());
}

void KvLineTab::on_btnLineAddUsb_clicked()
{
    addPortTargets(KvTargetKind::Usb, kvUsbPortPaths());
}

void KvLineTab::on_btnLineRemove_clicked()
{
    QList<int> chosen;
    for (const QModelIndex& index : ui->tableLineTargets->selectionModel()->selectedRows())
        chosen << index.row();
    std::sort(chosen.begin(), chosen.end(), std::greater<int>());
    for (int row : chosen) {
        ui->tableLineTargets->removeRow(row);
        rows.remove(row);
    }
    // Run indices named rows that have moved; the last run's rows stay
    // shown as they ended.
    runRows.clear();
    for (Row& row : rows)
        row.runIndex = -1;
    updateButtons();
}

// ---- Runs ---------------------------------------------------------------------

void KvLineTab::on_btnLineTestAll_clicked()
{
    runOperation(KvOperation::Test, false);
}

void KvLineTab::on_btnLineUpdateAll_clicked()
{
    runOperation(KvOperation::Update, false);
}

void KvLineTab::on_btnLineFontsAll_clicked()
{
    runOperation(KvOperation::Fonts, false);
}

void KvLineTab::on_btnLineApplyPackage_clicked()
{
    runPackage(false);
}

void KvLineTab::on_btnLineCheckPackage_clicked()
{
    runPackage(true);
}

void KvLineTab::runPackage(bool checkOnly)
{
    if (isRunning())
        return;
    std::shared_ptr<const KvPackage> chosen;
    QString manifest;
    QString refusal;
    if (!KvPackageView::choose(this, &chosen, &manifest, &refusal)) {
        if (!refusal.isEmpty())
            emit message(refusal);
        return;
    }
    // Retry failed keeps the last run's package until another one runs.
    std::shared_ptr<const KvPackage> previous = std::exchange(package, chosen);
    const bool previousCheckOnly = std::exchange(packageCheckOnly, checkOnly);
    if (!runOperation(KvOperation::Apply, false)) {
        package = std::move(previous);
        packageCheckOnly = previousCheckOnly;
    }
}

void KvLineTab::on_btnLineRetryFailed_clicked()
{
    runOperation(lastOperation, true);
}

QList<int> KvLineTab::rowsToRun(bool onlyFailed) const
{
    QList<int> chosen;
    for (int row = 0; row < rows.size(); ++row) {
        const Row& r = rows.at(row);
        const bool failed = r.hasEnded && r.endState == KvTargetState::Failed;
        if (isChecked(row) && (!onlyFailed || failed))
            chosen << row;
    }
    return chosen;
}

bool KvLineTab::fillJob(KvOperation operation, KvLineJob* job)
{
    *job = form.lineJobBase();
    job->operation = operation;
    job->identify = ui->checkLineIdentify->isChecked();
    if (operation == KvOperation::Update) {
        // The worker reports a missing or empty file on every row.
        job->update = kvUpdateRequest(form.programFile());
    } else if (operation == KvOperation::Apply) {
        job->package = package;
        job->apply.checkOnly = packageCheckOnly;
    } else if (operation == KvOperation::Fonts) {
        QString refusal;
        if (!fonts.fontsToSend(&job->fonts, &refusal)) {
            emit message(refusal);
            return false;
        }
        if (job->fonts.isEmpty()) {
            emit message(tr("Download Refused: the Font tab lists no font file"));
            return false;
        }
    }
    return true;
}

bool KvLineTab::runOperation(KvOperation operation, bool onlyFailed)
{
    if (isRunning())
        return false;
    const QList<int> chosen = rowsToRun(onlyFailed);
    if (chosen.isEmpty()) {
        emit message(onlyFailed ? tr("No failed printer to run again") : tr("No printer checked to run"));
        return false;
    }
    KvLineJob job;
    if (!fillJob(operation, &job))
        return false;

    // A new run clears the table's last results; a retry keeps those of the
    // rows it does not run again.
    for (int row = 0; row < rows.size(); ++row) {
        rows[row].runIndex = -1;
        if (onlyFailed)
            continue;
        rows[row].hasEnded = false;
        showRow(row, Shown());
    }
    QList<KvTarget> targets;
    runRows.clear();
    for (int row : chosen) {
        rows[row].runIndex = targets.size();
        rows[row].lastMessage.clear();
        rows[row].hasEnded = false;
        targets << rows.at(row).target;
        runRows << row;
    }
    dirty.fill(true, targets.size());
    lastOperation = operation;

    run = std::make_unique<KvLineRun>(targets, job);
    connectRun();
    setRunning(true);
    QString error;
    // The run may end inside start(), when no printer could be opened.
    if (!run->start(&error)) {
        setRunning(false);
        emit message(error);
        return false;
    }
    return true;
}

void KvLineTab::connectRun()
{
    KvLineRun* current = run.get();
    connect(current, &KvLineRun::targetMessage, this, [this](int index, const QString& text) {
        rows[runRows.at(index)].lastMessage = text;
        markDirty(index);
    });
    connect(current, &KvLineRun::logProblem, this, &KvLineTab::message);
    connect(current, &KvLineRun::targetChanged, this, &KvLineTab::markDirty);
    connect(current, &KvLineRun::targetFinished, this, &KvLineTab::targetEnded);
    connect(current, &KvLineRun::finished, this, &KvLineTab::runFinished);
}

void KvLineTab::markDirty(int runIndex)
{
    dirty[runIndex] = true;
}

void KvLineTab::targetEnded(int runIndex)
{
    Row& row = rows[runRows.at(runIndex)];
    row.hasEnded = true;
    row.endState = run->status(runIndex).state;
    markDirty(runIndex);
}

void KvLineTab::runFinished()
{
    redrawDirtyRows();
    setRunning(false);
}

void KvLineTab::setRunning(bool nowRunning)
{
    running = nowRunning;
    if (running) {
        redrawTimer.start();
    } else {
        redrawTimer.stop();
        showSummary();
    }
    // Which rows run is fixed while the run goes.
    for (int row = 0; row < rows.size(); ++row) {
        QTableWidgetItem* use = ui->tableLineTargets->item(row, UseColumn);
        const Qt::ItemFlags flags = use->flags();
        use->setFlags(running ? flags & ~Qt::ItemIsUserCheckable : flags | Qt::ItemIsUserCheckable);
    }
    updateButtons();
    if (running)
        emit runStarted();
    else
        emit runEnded();
}

void KvLineTab::updateButtons()
{
    const bool idle = !isRunning();
    QWidget* const starters[] = {ui->cbxLineKind,      ui->lineEditLineName, ui->btnLineAddTarget,
                                 ui->btnLineAddFound,  ui->btnLineAddSerial, ui->btnLineAddUsb,
                                 ui->btnLineRemove,    ui->btnLineTestAll,   ui->btnLineUpdateAll,
                                 ui->btnLineFontsAll,  ui->btnLineApplyPackage, ui->btnLineCheckPackage,
                                 ui->checkLineIdentify};
    for (QWidget* control : starters)
        control->setEnabled(idle);
    bool anyFailed = false;
    for (const Row& row : rows)
        anyFailed = anyFailed || (row.hasEnded && row.endState == KvTargetState::Failed);
    ui->btnLineRetryFailed->setEnabled(idle && anyFailed);
}

// ---- Showing rows -------------------------------------------------------------

void KvLineTab::redrawDirtyRows()
{
    if (!run)
        return;
    for (int index = 0; index < dirty.size(); ++index) {
        if (!dirty.at(index))
            continue;
        dirty[index] = false;
        const int row = runRows.value(index, -1);
        if (row < 0)
            continue;
        const Shown shown = shownFor(rows.at(row));
        if (!(shown == rows.at(row).shown))
            showRow(row, shown);
    }
    showSummary();
}

namespace {

QString stateText(KvTargetState state)
{
    switch (state) {
    case KvTargetState::Waiting:
        return KvLineTab::tr("Waiting");
    case KvTargetState::Identifying:
        return KvLineTab::tr("Identifying");
    case KvTargetState::Running:
        return KvLineTab::tr("Running");
    case KvTargetState::Confirming:
        return KvLineTab::tr("Restarting");
    case KvTargetState::Succeeded:
        return KvLineTab::tr("Succeeded");
    case KvTargetState::Failed:
        return KvLineTab::tr("Failed");
    case KvTargetState::Cancelled:
        return KvLineTab::tr("Cancelled");
    case KvTargetState::NotRun:
        return KvLineTab::tr("Not run");
    case KvTargetState::Refused:
        return KvLineTab::tr("Refused");
    }
    return QString();
}

QColor stateTone(KvTargetState state)
{
    switch (state) {
    case KvTargetState::Succeeded:
        return kSucceededTone;
    case KvTargetState::Failed:
        return kFailedTone;
    case KvTargetState::Cancelled:
    case KvTargetState::NotRun:
    case KvTargetState::Refused:
        return kStoppedTone;
    default:
        return QColor();
    }
}

bool isApply(const KvTargetStatus& status)
{
    return status.outcome.operation == KvOperation::Apply;
}

// What a package's apply or check did to one printer, in a word or two.
QString appliedWord(const KvOperationOutcome& outcome)
{
    const KvApplyResult& apply = outcome.apply;
    if (apply.plan == QLatin1String("write"))
        return KvLineTab::tr("Would write");
    if (!apply.changed)
        return KvLineTab::tr("Unchanged");
    if (!apply.verified)
        return KvLineTab::tr("Written (fonts not verified)");
    return KvLineTab::tr("Verified");
}

QString refusedWord(KvOutcomeStage stage)
{
    switch (stage) {
    case KvOutcomeStage::Model:
        return KvLineTab::tr("Refused (model)");
    case KvOutcomeStage::Downgrade:
        return KvLineTab::tr("Refused (downgrade)");
    case KvOutcomeStage::Requires:
        return KvLineTab::tr("Refused (requires)");
    default:
        return stateText(KvTargetState::Refused);
    }
}

// The state column: a package's row ends on what the apply did to the
// printer, every other row on its state.
QString stateWord(const KvTargetStatus& status)
{
    if (status.isFinal() && isApply(status)) {
        if (status.state == KvTargetState::Succeeded)
            return appliedWord(status.outcome);
        if (status.state == KvTargetState::Refused)
            return refusedWord(status.outcome.stage);
    }
    return stateText(status.state);
}

// A printer an apply restarted is shown as it said it was before and after.
QString identificationText(const KvTargetStatus& status)
{
    if (!status.isFinal() || status.outcome.printer.isEmpty())
        return status.printer;
    const QString& after = status.outcome.apply.printerAfter;
    return after.isEmpty() ? status.outcome.printer : KvLineTab::tr("%1 → %2").arg(status.outcome.printer, after);
}

// A success ends on the operation's own success line (its last message),
// anything else on the outcome's line; warnings follow either. An apply's
// success has a line of its own that says which kind it was.
QString finalLine(const KvTargetStatus& status, const QString& lastMessage)
{
    QStringList lines = kvOutcomeLines(status.outcome);
    if (status.state == KvTargetState::Succeeded && !isApply(status))
        lines.prepend(lastMessage);
    return lines.join(QStringLiteral(" - "));
}

int progressOf(const KvTargetStatus& status)
{
    if (status.total != 0)
        return int(quint64(status.done) * kProgressMaximum / status.total);
    return status.state == KvTargetState::Succeeded ? kProgressMaximum : -1;
}

}  // namespace

KvLineTab::Shown KvLineTab::shownFor(const Row& row) const
{
    const KvTargetStatus& status = run->status(row.runIndex);
    Shown shown;
    shown.state = stateWord(status);
    shown.printer = identificationText(status);
    shown.progress = progressOf(status);
    shown.result = status.isFinal() ? finalLine(status, row.lastMessage) : row.lastMessage;
    shown.tone = stateTone(status.state);
    return shown;
}

void KvLineTab::showRow(int row, const Shown& shown)
{
    Shown& old = rows[row].shown;
    QTableWidget* table = ui->tableLineTargets;
    if (shown.state != old.state || shown.tone != old.tone) {
        setCell(row, StateColumn, shown.state, shown.tone);
        // The word stands out as well as its colour.
        QFont font = table->font();
        font.setBold(shown.tone == kFailedTone);
        table->item(row, StateColumn)->setFont(font);
    }
    if (shown.printer != old.printer)
        setCell(row, PrinterColumn, shown.printer, QColor());
    if (shown.result != old.result || shown.tone != old.tone)
        setCell(row, ResultColumn, shown.result, shown.tone == kFailedTone ? kFailedTone : QColor());
    if (shown.progress != old.progress) {
        QTableWidgetItem* bar = table->item(row, ProgressColumn);
        bar->setData(kProgressRole, shown.progress < 0 ? QVariant() : QVariant(shown.progress));
        const QString percent = shown.progress < 0 ? QString() : percentText(shown.progress);
        bar->setText(percent);
        bar->setToolTip(percent);
    }
    old = shown;
}

void KvLineTab::setCell(int row, int column, const QString& text, const QColor& tone)
{
    QTableWidgetItem* item = ui->tableLineTargets->item(row, column);
    item->setText(text);
    // Cut to its column, a cell still says itself in full here.
    item->setToolTip(kvPlainTooltip(text));
    item->setData(Qt::ForegroundRole, tone.isValid() ? QVariant(tone) : QVariant());
}

void KvLineTab::showSummary()
{
    if (!run)
        return;
    const KvLineSummary summary = run->summary();
    // A printer the cancel kept from its turn counts as cancelled; its row
    // says "Not run".
    const int cancelled = summary.cancelled + summary.notRun;
    const QString elapsed = kvLineElapsedText(summary.elapsedMs);
    if (summary.operation != KvOperation::Apply) {
        setSummaryText(tr("%1 succeeded, %2 failed, %3 cancelled · %4")
                           .arg(summary.succeeded)
                           .arg(summary.failed)
                           .arg(cancelled)
                           .arg(elapsed));
        return;
    }
    if (packageCheckOnly) {
        // What a check would write is every success it did not find unchanged.
        setSummaryText(tr("%1 would write, %2 unchanged, %3 refused, %4 failed, %5 cancelled · %6")
                           .arg(summary.succeeded - summary.unchanged)
                           .arg(summary.unchanged)
                           .arg(summary.refused)
                           .arg(summary.failed)
                           .arg(cancelled)
                           .arg(elapsed));
        return;
    }
    // Written without a read-back of its fonts: neither verified nor
    // unchanged, and said only when there is such a printer.
    const int unverified = summary.succeeded - summary.verified - summary.unchanged;
    const QString counts = unverified == 0
        ? tr("%1 verified, %2 unchanged").arg(summary.verified).arg(summary.unchanged)
        : tr("%1 verified, %2 written (fonts not verified), %3 unchanged")
              .arg(summary.verified)
              .arg(unverified)
              .arg(summary.unchanged);
    setSummaryText(tr("%1, %2 refused, %3 failed, %4 cancelled · %5")
                       .arg(counts)
                       .arg(summary.refused)
                       .arg(summary.failed)
                       .arg(cancelled)
                       .arg(elapsed));
}

void KvLineTab::setSummaryText(const QString& text)
{
    QLabel* label = ui->labelLineSummary;
    if (text != summaryText) {
        summaryText = text;
        label->setToolTip(kvPlainTooltip(text));
    }
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
}

// ---- Settings -----------------------------------------------------------------

void KvLineTab::loadSettings(const QSettings& settings)
{
    // The rows of a run under way stay until it ends.
    if (running)
        return;
    ui->checkLineIdentify->setChecked(settings.value(lineIdentifyKey(), true).toBool());
    ui->tableLineTargets->setRowCount(0);
    rows.clear();
    runRows.clear();
    const int count = std::min(settings.value(lineCountKey()).toInt(), kMostLineRows);
    for (int i = 0; i < count; ++i) {
        KvTarget target;
        QString ignored;
        // A row the file no longer describes as a printer is left out.
        if (kvParseTarget(settings.value(lineKey(i, "Kind")).toString(), settings.value(lineKey(i, "Name")).toString(),
                        &target, &ignored))
            addTarget(target, settings.value(lineKey(i, "Checked"), true).toBool());
    }
}

void KvLineTab::saveSettings(QSettings& settings) const
{
    // Rows removed since the last save must not come back.
    settings.remove(QStringLiteral("Line"));
    settings.setValue(lineIdentifyKey(), ui->checkLineIdentify->isChecked());
    settings.setValue(lineCountKey(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        settings.setValue(lineKey(i, "Kind"), kvTargetKindName(rows.at(i).target.kind));
        settings.setValue(lineKey(i, "Name"), rows.at(i).target.label());
        settings.setValue(lineKey(i, "Checked"), isChecked(i));
    }
}
