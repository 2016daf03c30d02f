// What the video and the audio form share: the same six sections in the
// same order, with a few fields of one kind only.
#pragma once
#include "gui/forms/param_form.h"

class StreamForm : public ParamForm {
    Q_OBJECT
public:
    static constexpr int kInput = 0x1;
    static constexpr int kPmt = 0x4;
    static constexpr int kTransport = 0x8;
    static constexpr int kAdaptation = 0x10;
    static constexpr int kPes = 0x20;
    static constexpr int kTiming = 0x40;

    void showDescriptors(const ByteStringList& list) override;
    QString missingFiles() const override;

public slots:
    void browse();
    void editFiles();
    void autoST();
    void autoPESid();

protected:
    enum class Kind { Video, Audio };
    StreamForm(Kind kind, QWidget* parent);

    // Both records name their fields alike.
    template <typename Record>
    void loadStream(const Record& r);
    template <typename Record>
    void applyStream(Record& r);

    FileField files;
    QLineEdit* rate = nullptr;  // video only
    QCheckBox* rateAuto = nullptr;
    QComboBox* quadByte = nullptr;  // video only
    QLineEdit* frameRate = nullptr;  // video only
    QCheckBox* frameRateAuto = nullptr;
    QPlainTextEdit* comment;
    QLineEdit* streamType;
    QCheckBox* streamTypeAuto;
    QLabel* summary;
    QLineEdit* pid;
    QComboBox* initDi;
    QComboBox* rai;
    QComboBox* pesAlign;
    QComboBox* pesCopyrt;
    QLineEdit* pesId;
    QCheckBox* pesIdAuto;
    QLineEdit* pesNau;
    QComboBox* decoderBuffer = nullptr;  // audio only
    QLineEdit* streamDelay;
    QLineEdit* delay;
    QLineEdit* skipFrames = nullptr;  // audio only
};
