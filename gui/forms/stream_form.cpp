/*
 * Builds the form shared by video and audio streams and moves values between its widgets and a
 * VideoParams or AudioParams record. The Kind given to the StreamForm constructor decides which
 * widgets exist. On loading, each derived form calls loadStream for the common fields and then
 * fills its own; on applying, it writes the common fields through applyStream and the rest itself,
 * and validates last. Both templates are defined here, next to the two forms that use them, so a
 * form in another source file could not instantiate them.
 */
#include "gui/forms/stream_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "config/config_codes.h"
#include "config/config_validate.h"
#include "gui/forms/audio_form.h"
#include "gui/forms/field_kinds.h"
#include "gui/forms/files_dialog.h"
#include "gui/forms/group_frame.h"
#include "gui/forms/video_form.h"

// Widgets of the other kind keep the null pointer of their initialiser, so code here and in the
// derived forms may use rate, quadByte and frameRate only for video, decoderBuffer and skipFrames
// only for audio.
StreamForm::StreamForm(Kind kind, QWidget* parent) : ParamForm(parent)
{
    const bool video = kind == Kind::Video;
    GroupFrame* input = addSection(QStringLiteral("Input"), kInput);
    files = addFiles(input, QStringLiteral("Input elementary stream"), QStringLiteral("Select file from browser"),
                     QStringLiteral("Specify multiple input files"));
    if (video) {
        rate = addReal(input, QStringLiteral("Rate"), QStringLiteral("Maximum rate in bits per second"));
        rateAuto = addCheck(rate, QStringLiteral("Auto"), QStringLiteral("Use input rate"));
        quadByte = addYesNo(input, QStringLiteral("QuadByte"), QStringLiteral("Slice 30 quad byte align"));
    }
    comment = addText(input, QStringLiteral("Comment"));

    GroupFrame* pmt = addSection(QStringLiteral("PMT"), kPmt);
    streamType = addHex(pmt, QStringLiteral("StreamType"), QStringLiteral("stream_type (0x01-0xFF)"));
    streamType->setMaxLength(4);
    streamTypeAuto = addCheck(streamType, QStringLiteral("Auto"), QStringLiteral("Determine stream_type from input"));
    QPushButton* editButton = nullptr;
    summary = addDescriptors(pmt, QStringLiteral("Descriptors"), QString(),
                             QStringLiteral("Edit PMT descriptors"), &editButton);

    GroupFrame* transport = addSection(QStringLiteral("Transport"), kTransport);
    pid = addHex(transport, QStringLiteral("PID"), QStringLiteral("PID for this stream"));

    GroupFrame* adaptation = addSection(QStringLiteral("Adaptation"), kAdaptation);
    initDi = addYesNo(adaptation, QStringLiteral("InitDI"), QStringLiteral("Start stream with initial DI"));
    rai = addYesNo(adaptation, QStringLiteral("RAI"),
                   QStringLiteral("Set random_access_indicator flag on appropriate packets"));

    GroupFrame* pes = addSection(QStringLiteral("PES"), kPes);
    pesAlign = addYesNo(pes, QStringLiteral("PESalign"),
                        QStringLiteral("Set data_alignment_indicator in all PES headers and\n"
                                       "place access units immediately after PES headers"));
    pesCopyrt = addYesNo(pes, QStringLiteral("PEScopyrt"), QStringLiteral("Copyright field for PES headers"));
    pesId = addHex(pes, QStringLiteral("PESid"), QStringLiteral("stream_id field that appears in all PES headers"));
    pesIdAuto = addCheck(pesId, QStringLiteral("Auto"), QStringLiteral("Determine PESid from input"));
    pesNau = addInteger(pes, QStringLiteral("PESnau"), QStringLiteral("PES every Nth AU"));

    GroupFrame* timing = addSection(QStringLiteral("Timing"), kTiming);
    // The item order is tied to the TStd, Atsc and Dvb indices with which AudioForm sets and reads
    // this choice.
    if (!video)
        decoderBuffer = addChoice(timing, QStringLiteral("Decoder Buffer"),
                                  {QStringLiteral("T-STD"), QStringLiteral("ATSC"), QStringLiteral("DVB")},
                                  QStringLiteral("Set audio buffer model"));
    streamDelay = addInteger(timing, QStringLiteral("StreamDelay"),
                             QStringLiteral("Insertion delay in 90 kHz clock cycles"));
    delay = addInteger(timing, QStringLiteral("Delay"),
                       QStringLiteral("Delay adjustment for buffer control in 90 kHz clock cycles"));
    if (video) {
        frameRate = addLineEdit(timing, QStringLiteral("FrameRate"),
                                QStringLiteral("Pictures per second, N or N/D, for an H.264 stream\n"
                                               "without timing information"));
        frameRateAuto = addCheck(frameRate, QStringLiteral("Auto"),
                                 QStringLiteral("Take the frame rate from the stream"));
    }
    if (!video)
        skipFrames = addInteger(timing, QStringLiteral("SkipFrames"),
                                QStringLiteral("Number of frames to skip in the beginning of the ES"));

    // Points at the member, not at a copy, so the base form reaches this form's own file widgets
    // for as long as the form lives.
    fileField = &files;
    setUnit(streamDelay, QStringLiteral("90 kHz"));
    setUnit(delay, QStringLiteral("90 kHz"));
    if (video) {
        setUnit(rate, QStringLiteral("bit/s"));
        setUnit(frameRate, QStringLiteral("frames/s"));
        bindCode(configCode(ValidationCode::VideoFrameRate), frameRate);
        bindCode(configCode(ValidationCode::VideoPID), pid);
        bindCode(configCode(ValidationCode::VideoPESnau), pesNau);
        bindCode(configCode(ValidationCode::VideoStreamType), streamType);
        bindCode(configCode(ValidationCode::VideoPESid), pesId);
        bindCode(configCode(ValidationCode::VideoDelay), delay);
        bindCode(configCode(ValidationCode::VideoStreamDelay), streamDelay);
        bindCode(configCode(ValidationCode::VideoRate), rate);
    } else {
        setUnit(skipFrames, QStringLiteral("frames"));
        bindCode(configCode(ValidationCode::AudioPID), pid);
        bindCode(configCode(ValidationCode::AudioPESnau), pesNau);
        bindCode(configCode(ValidationCode::AudioStreamType), streamType);
        bindCode(configCode(ValidationCode::AudioPESid), pesId);
        bindCode(configCode(ValidationCode::AudioDelay), delay);
        bindCode(configCode(ValidationCode::AudioStreamDelay), streamDelay);
        bindCode(configCode(ValidationCode::AudioSkipFrames), skipFrames);
    }

    connect(files.browse, &QToolButton::clicked, this, &StreamForm::browse);
    connect(files.multiple, &QPushButton::clicked, this, &StreamForm::editFiles);
    connect(streamTypeAuto, &QCheckBox::toggled, this, &StreamForm::autoST);
    connect(pesIdAuto, &QCheckBox::toggled, this, &StreamForm::autoPESid);
    connect(editButton, &QPushButton::clicked, this, &StreamForm::editDesc);
}

template <typename Record>
void StreamForm::loadStream(const Record& r)
{
    showFiles(files.edit, r.inputFiles);
    showComment(comment, r.comments);
    showHex(streamType, r.StreamType);
    // The number goes in first and the box second, or the number would overwrite the word "Auto".
    // Values below 1 count as automatic: 0 checks the box, while 27 leaves it clear and the number
    // visible.
    loadAutomatic(streamType, streamTypeAuto, r.StreamType < 1, QStringLiteral("Auto"));
    descriptorCopy = r.descriptors;
    showDescriptors(descriptorCopy);
    showHex(pid, r.PID);
    initDi->setCurrentIndex(r.InitDI ? 1 : 0);
    rai->setCurrentIndex(r.RAI ? 1 : 0);
    pesAlign->setCurrentIndex(r.PESalign ? 1 : 0);
    pesCopyrt->setCurrentIndex(r.PEScopyrt ? 1 : 0);
    showHex(pesId, r.PESid);
    loadAutomatic(pesId, pesIdAuto, r.PESid < 1, QStringLiteral("Auto"));
    showInteger(pesNau, r.PESnau);
    showInteger(streamDelay, r.StreamDelay);
    showInteger(delay, r.Delay);
}

// Writes the common fields except the file list, the comment and the descriptors, which each
// derived form writes itself. The boxes are asked before the editors because an automatic editor
// holds the word "Auto", which is no number and would be refused.
template <typename Record>
void StreamForm::applyStream(Record& r)
{
    // 0 means "from the input" for both: an "Auto" box writes it, and a
    // text that does not convert never does.
    if (streamTypeAuto->isChecked())
        r.StreamType = 0;
    else
        readHex(streamType, r.StreamType);
    // The Yes/No index is stored as it is, 0 or 1; a loaded value of 2 selects index 1 and so
    // comes back as 1.
    r.PESalign = pesAlign->currentIndex();
    r.PEScopyrt = pesCopyrt->currentIndex();
    if (pesIdAuto->isChecked())
        r.PESid = 0;
    else
        readHex(pesId, r.PESid);
    readInteger(pesNau, r.PESnau);
    readHex(pid, r.PID);
    readInteger(streamDelay, r.StreamDelay);
    r.InitDI = initDi->currentIndex();
    readInteger(delay, r.Delay);
    r.RAI = rai->currentIndex();
}

// Updates only the summary; the list itself has to be in descriptorCopy already, since that is
// what apply writes.
void StreamForm::showDescriptors(const ByteStringList& list)
{
    summary->setText(descriptorSummary(list));
    emit changed();
}

QString StreamForm::missingFiles() const
{
    // Judges the text in the field, not the record, so it answers for names not yet applied.
    return fileListFromText(files.edit->text()).empty() ? QStringLiteral("Please specify an input file")
                                                        : QString();
}

void StreamForm::browse()
{
    browseFileField(this, files.edit, false);
}

void StreamForm::editFiles()
{
    runFilesDialog(files.edit, false);
}

void StreamForm::autoST()
{
    // Runs for both directions of the box: checking it puts "Auto" in the disabled editor,
    // clearing it gives back the typed text.
    setAutomatic(streamType, streamTypeAuto->isChecked(), QStringLiteral("Auto"));
}

void StreamForm::autoPESid()
{
    setAutomatic(pesId, pesIdAuto->isChecked(), QStringLiteral("Auto"));
}

VideoForm::VideoForm(VideoParams* video, QWidget* parent) : StreamForm(Kind::Video, parent), record(video)
{
    connect(rateAuto, &QCheckBox::toggled, this, &VideoForm::autoRate);
    connect(frameRateAuto, &QCheckBox::toggled, this, &VideoForm::autoFrameRate);
}

namespace {

// A zero denominator stands for a plain number: {30000, 1001} becomes "30000/1001" and {25, 0}
// becomes "25".
QString frameRateText(const FrameRateValue& f)
{
    return f.denominator != 0 ? QStringLiteral("%1/%2").arg(f.numerator).arg(f.denominator)
                              : QString::number(f.numerator);
}

// N or N/D as the configuration file writes it; false for any other text,
// which then leaves the record as it was.
bool readFrameRate(const QString& text, FrameRateValue& out)
{
    // Splitting keeps empty parts, so parts[0] exists even for an empty text, which then fails in
    // toInt. "30000/1001" gives two parts; "25/" gives "25" and an empty one and is rejected, and
    // "1/2/3" is rejected for its three parts.
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    bool ok = false;
    const int numerator = parts[0].trimmed().toInt(&ok);
    if (!ok)
        return false;
    // Stays 0 when there is no slash, so "25" is stored as {25, 0} and frameRateText writes it as
    // "25" again.
    int denominator = 0;
    if (parts.size() == 2) {
        denominator = parts[1].trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    out = {numerator, denominator};
    return true;
}

}  // namespace

void VideoForm::load()
{
    const VideoParams& v = *record;
    loadStream(v);
    showReal(rate, v.Rate);
    // A rate below 1 counts as "use the input rate", matching the 0 that applyToRecord writes for
    // a checked box.
    loadAutomatic(rate, rateAuto, v.Rate < 1, QStringLiteral("Auto"));
    quadByte->setCurrentIndex(v.QuadByte ? 1 : 0);
    frameRate->setText(v.FrameRate.set() ? frameRateText(v.FrameRate) : QString());
    loadAutomatic(frameRate, frameRateAuto, !v.FrameRate.set(), QStringLiteral("Auto"));
}

void VideoForm::applyToRecord()
{
    VideoParams& v = *record;
    v.inputFiles = fileListFromText(files.edit->text());
    if (rateAuto->isChecked())
        v.Rate = 0;
    else
        readReal(rate, v.Rate);
    v.QuadByte = quadByte->currentIndex();
    // Three outcomes: a checked box resets the frame rate, a readable text replaces it, and any
    // other text is refused. In the last case readFrameRate has not touched the record, so the
    // value handed to refuse is the one that stays in force.
    if (frameRateAuto->isChecked())
        v.FrameRate = {};
    else if (!readFrameRate(frameRate->text(), v.FrameRate))
        refuse(frameRate, QStringLiteral("frame rate"),
               v.FrameRate.set() ? frameRateText(v.FrameRate) : QStringLiteral("Auto"));
    applyStream(v);
    readComment(comment, v.comments);
    v.descriptors = descriptorCopy;
    validateVideoParams(v, &ParamForm::validationSink, nullptr, false, 0);
}

std::function<void()> VideoForm::keepRecord()
{
    // The closure holds a full copy of the record and the pointer to it, not the form, so it can
    // be run after the form is gone as long as the record exists.
    return [r = record, kept = *record] { *r = kept; };
}

void VideoForm::refreshFiles()
{
    // Blocks the signals of the form, not of the edit, so new text from the record does not go out
    // as changed. Names typed but not applied are replaced.
    const QSignalBlocker blocker(this);
    showFiles(files.edit, record->inputFiles);
}

void VideoForm::autoRate()
{
    setAutomatic(rate, rateAuto->isChecked(), QStringLiteral("Auto"));
}

void VideoForm::autoFrameRate()
{
    setAutomatic(frameRate, frameRateAuto->isChecked(), QStringLiteral("Auto"));
}

AudioForm::AudioForm(AudioParams* audio, QWidget* parent) : StreamForm(Kind::Audio, parent), record(audio) {}

void AudioForm::load()
{
    const AudioParams& a = *record;
    loadStream(a);
    showInteger(skipFrames, a.SkipFrames);
    // ATSCbuf wins if both flags are set; the next apply then writes ATSCbuf 1 and DVBbuf 0.
    decoderBuffer->setCurrentIndex(a.ATSCbuf ? Atsc : a.DVBbuf ? Dvb : TStd);
}

void AudioForm::applyToRecord()
{
    AudioParams& a = *record;
    a.inputFiles = fileListFromText(files.edit->text());
    applyStream(a);
    readInteger(skipFrames, a.SkipFrames);
    readComment(comment, a.comments);
    // One index sets both flags, so at most one of them is 1; T-STD leaves both 0.
    a.ATSCbuf = decoderBuffer->currentIndex() == Atsc ? 1 : 0;
    a.DVBbuf = decoderBuffer->currentIndex() == Dvb ? 1 : 0;
    a.descriptors = descriptorCopy;
    validateAudioParams(a, &ParamForm::validationSink, nullptr, false, 0);
}

std::function<void()> AudioForm::keepRecord()
{
    return [r = record, kept = *record] { *r = kept; };
}

void AudioForm::refreshFiles()
{
    const QSignalBlocker blocker(this);
    showFiles(files.edit, record->inputFiles);
}
