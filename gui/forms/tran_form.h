// The form of the transport entry: output files and size, rate, duration,
// the PSI repetition, the DVB SI tables, adaptation and the HDV AUX streams.
#pragma once
#include "gui/forms/param_form.h"

class TranForm : public ParamForm {
    Q_OBJECT
public:
    // Section bits of the section state.
    static constexpr int kOutput = 0x1;
    static constexpr int kPsi = 0x2;
    static constexpr int kDvbSi = 0x4;
    static constexpr int kAdaptation = 0x10;
    static constexpr int kHdv = 0x100;

    explicit TranForm(TransportParams* transport, QWidget* parent = nullptr);

    void applyToRecord() override;
    std::function<void()> keepRecord() override;
    QString missingFiles() const override;
    void showDescriptors(const ByteStringList& list) override;
    void refreshFiles() override;

public slots:
    void browse();
    void editFiles();
    void noLimit();
    void autoRate();
    void noLeader();
    void autoDur();
    void editDesc2();
    void enDIT();
    void enSIT();
    void enHDVCamera();

protected:
    void load() override;

private:
    TransportParams* record;
    ByteStringList descriptorCopy2;  // SITsvcDescr; the base's copy holds SITtransDescr

    FileField files;
    QLineEdit* fileSize;
    QCheckBox* noLimitBox;
    QLineEdit* rate;
    QCheckBox* minimumBox;
    QLineEdit* duration;
    QCheckBox* autoDurBox;
    QLineEdit* leader;
    QCheckBox* noLeaderBox;
    QPlainTextEdit* comment;

    QLineEdit* patRep;
    QLineEdit* pmtRep;
    QLineEdit* patTsid;
    QLineEdit* patVsn;

    QComboBox* dit;
    QLineEdit* ditTransition;
    QComboBox* sit;
    QLineEdit* sitPeriod;
    QLineEdit* sitVersion;
    QLabel* sitTransSummary;
    QPushButton* sitTransEdit;
    QLineEdit* sitServiceId;
    QLineEdit* sitRunningStatus;
    QLabel* sitSvcSummary;
    QPushButton* sitSvcEdit;

    QComboBox* noEmptyAf;

    QComboBox* hdvMode;
    QLineEdit* auxVPid;
    QLineEdit* auxAPid;
    QComboBox* hdvDropFrame;
};
