// The form of an audio entry.
#pragma once
#include "gui/forms/stream_form.h"

class AudioForm : public StreamForm {
    Q_OBJECT
public:
    // The items of "Decoder Buffer".
    enum BufferModel { TStd = 0, Atsc = 1, Dvb = 2 };

    explicit AudioForm(AudioParams* audio, QWidget* parent = nullptr);

    void applyToRecord() override;
    std::function<void()> keepRecord() override;
    void refreshFiles() override;

protected:
    void load() override;

private:
    AudioParams* record;
};
