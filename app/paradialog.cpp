#include "paradialog.h"
#include "ui_paradialog.h"

namespace {

// Base 0: "0x" selects hexadecimal, a leading 0 octal, otherwise decimal.
// Anything that does not convert reads as 0.
int32_t parseSigned(const QString& text)
{
    return text.toInt(nullptr, 0);
}

// Addresses and lengths use the whole unsigned 32-bit range: 0x80000000 and
// above are real flash addresses and must not turn into 0.
uint32_t parseUnsigned(const QString& text)
{
    return text.toUInt(nullptr, 0);
}

} // namespace

ParaDialog::ParaDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ParaDialog)
{
    ui->setupUi(this);
}

ParaDialog::~ParaDialog()
{
    delete ui;
}

void ParaDialog::setParameters(int32_t cmd, uint32_t para, uint32_t len)
{
    ui->lineEditCmd->setText(QString::asprintf("0x%X", unsigned(cmd)));
    ui->lineEditPara->setText(QString::asprintf("0x%X", unsigned(para)));
    ui->lineEditLen->setText(QString::asprintf("0x%X", unsigned(len)));
}

void ParaDialog::on_pushButtonOk_clicked()
{
    accepted = true;
    cmdValue = parseSigned(ui->lineEditCmd->text());
    paraValue = parseUnsigned(ui->lineEditPara->text());
    lenValue = parseUnsigned(ui->lineEditLen->text());
    close();
}

void ParaDialog::on_pushButtonCancel_clicked()
{
    close();
}
