// The form of a video entry.
#pragma once
#include "gui/forms/stream_form.h"

class VideoForm : public StreamForm {
    Q_OBJECT
public:
    explicit VideoForm(VideoParams* video, QWidget* parent = nullptr);

    void applyToRecord() override;
    std::function<void()> keepRecord() override;
    void refreshFiles() override;

public slots:
    void autoRate();
    void autoFrameRate();

protected:
    void load() override;

private:
    // A plain pointer, which deletes nothing: the record must stay alive for as long as the form
    // reads or writes it.
    VideoParams* record;
};
