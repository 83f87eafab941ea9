#pragma once
// The small modal dialog that asks for the three numbers of a flash read.

#include <QDialog>

#include <cstdint>

QT_BEGIN_NAMESPACE
namespace Ui { class ParaDialog; }
QT_END_NAMESPACE

class ParaDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParaDialog(QWidget* parent = nullptr);
    ~ParaDialog() override;

    // Shows the values as "0x%X".
    void setParameters(int32_t cmd, uint32_t para, uint32_t len);

    // The values are meaningful only once Ok was pressed.
    bool isAccepted() const { return accepted; }
    int32_t cmd() const { return cmdValue; }
    uint32_t para() const { return paraValue; }
    uint32_t len() const { return lenValue; }

private slots:
    void on_pushButtonOk_clicked();
    void on_pushButtonCancel_clicked();

private:
    Ui::ParaDialog* ui;
    bool accepted = false;
    int32_t cmdValue = 0;
    uint32_t paraValue = 0;
    uint32_t lenValue = 0;
};
