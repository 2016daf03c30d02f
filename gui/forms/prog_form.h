// The form of the program entry: the PMT numbers and descriptors, the PCR
// PID choice and the PCR timing.
#pragma once
#include "gui/forms/param_form.h"

class ProgForm : public ParamForm {
    Q_OBJECT
public:
    static constexpr int kPmt = 0x1;
    static constexpr int kAdaptation = 0x4;
    // The items of the PCRPID choice.
    enum PcrChoice { PcrAuto = 0, PcrNone = 1, PcrSpecify = 2 };

    explicit ProgForm(ProgramParams* program, QWidget* parent = nullptr);

    void applyToRecord() override;
    std::function<void()> keepRecord() override;
    void showDescriptors(const ByteStringList& list) override;

public slots:
    void enPCRPID();

protected:
    void load() override;

private:
    ProgramParams* record;
    QLineEdit* programNumber;
    QLineEdit* pmtPid;
    QLineEdit* pmtVsn;
    QLabel* summary;
    QComboBox* pcrChoice;
    QLineEdit* pcrPid;
    QPlainTextEdit* comment;
    QLineEdit* pcrPer;
    QComboBox* pcrPes;
};
