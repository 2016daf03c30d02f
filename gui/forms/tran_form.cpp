/*
 * Shows a TransportParams record as a form with output, PSI, DVB SI, adaptation and HDV sections
 * and writes the edits back. Two kinds of control govern other widgets: a box such as "Minimum"
 * replaces the value of one editor, while the DIT, SIT and HDV choices only enable or disable
 * theirs. load fills the widgets and then brings these enabled states in line; applyToRecord lets
 * the boxes decide before it reads their editors, and validates at the end. Two descriptor lists
 * are edited as copies, descriptorCopy and descriptorCopy2, and reach the record together.
 */
#include "gui/forms/tran_form.h"

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "config/config_codes.h"
#include "config/config_text.h"
#include "config/config_validate.h"
#include "gui/common/config_copy.h"
#include "gui/forms/field_kinds.h"
#include "gui/forms/files_dialog.h"
#include "gui/forms/group_frame.h"

TranForm::TranForm(TransportParams* transport, QWidget* parent) : ParamForm(parent), record(transport)
{
    GroupFrame* output = addSection(QStringLiteral("Output"), kOutput);
    files = addFiles(output, QStringLiteral("Output stream"), QStringLiteral("Select file from browser"),
                     QStringLiteral("Specify multiple output files"));
    fileSize = addLineEdit(output, QStringLiteral("FileSize"), QStringLiteral("Maximum bytes output to each file"));
    // The editor is the parent of its validator because setValidator takes no ownership; the two
    // are deleted together.
    fileSize->setValidator(new FileSizeValidator(fileSize));
    noLimitBox = addCheck(fileSize, QStringLiteral("No limit"), QStringLiteral("Minimum size"));
    rate = addReal(output, QStringLiteral("Rate"), QStringLiteral("Output stream bits per second"));
    minimumBox = addCheck(rate, QStringLiteral("Minimum"), QStringLiteral("Use computed minimal rate"));
    duration = addLineEdit(output, QStringLiteral("Duration"),
                           QStringLiteral("Output stream duration\n(hh:mm:ss:ff or hh:mm:ss.ff)"));
    duration->setValidator(new DurationValidator(duration));
    autoDurBox = addCheck(duration, QStringLiteral("Auto"), QStringLiteral("Minimum duration for longest input"));
    leader = addInteger(output, QStringLiteral("Leader"), QStringLiteral("Length in 90 kHz clock cycles (No ES)"));
    noLeaderBox = addCheck(leader, QStringLiteral("No leader"), QStringLiteral("Begin A/V at beginning of stream"));
    comment = addText(output, QStringLiteral("Comment"));

    GroupFrame* psi = addSection(QStringLiteral("PSI"), kPsi);
    patRep = addReal(psi, QStringLiteral("PSIPATrep"), QStringLiteral("PAT repetition rate per second"));
    pmtRep = addReal(psi, QStringLiteral("PSIPMTrep"), QStringLiteral("PMT repetition rate per second"));
    patTsid = addHex(psi, QStringLiteral("PATtsid"), QStringLiteral("Transport stream ID"));
    patVsn = addHex(psi, QStringLiteral("PATvsn"), QStringLiteral("PAT version number"));

    GroupFrame* dvb = addSection(QStringLiteral("DVB SI"), kDvbSi);
    dit = addYesNo(dvb, QStringLiteral("DIT"), QStringLiteral("Include DIT?"));
    ditTransition = addInteger(dvb, QStringLiteral("DITTransition"), QStringLiteral("Value for DIT transition field"));
    sit = addYesNo(dvb, QStringLiteral("SIT"), QStringLiteral("Include SIT?"));
    sitPeriod = addInteger(dvb, QStringLiteral("SITPeriod"), QStringLiteral("Time between SITs in ms (0=1 time)"));
    sitVersion = addHex(dvb, QStringLiteral("SITVersion"), QStringLiteral("SIT table version"));
    sitTransSummary = addDescriptors(dvb, QStringLiteral("SITTransDescr"), QStringLiteral("SIT transmission descriptors"),
                                     QStringLiteral("Edit SIT transmission descriptors"), &sitTransEdit);
    sitServiceId = addHex(dvb, QStringLiteral("SITServiceID"), QStringLiteral("SIT service_id field"));
    sitRunningStatus = addInteger(dvb, QStringLiteral("SITRunningStatus"), QStringLiteral("SIT running_status field"));
    sitSvcSummary = addDescriptors(dvb, QStringLiteral("SITSvcDescr"), QStringLiteral("SIT service descriptors"),
                                   QStringLiteral("Edit SIT service descriptors"), &sitSvcEdit);

    GroupFrame* adaptation = addSection(QStringLiteral("Adaptation"), kAdaptation);
    noEmptyAf = addYesNo(adaptation, QStringLiteral("NoEmptyAF"), QStringLiteral("Avoid using zero length adaptions fields"));

    GroupFrame* hdv = addSection(QStringLiteral("HDV Mode HD2"), kHdv);
    hdvMode = addYesNo(hdv, QStringLiteral("HDVModeHD2"), QStringLiteral("Insert HDV Mode HD2 AUX streams"));
    auxVPid = addHex(hdv, QStringLiteral("AUXVPID"), QStringLiteral("HDV PID for AUX V data"));
    auxAPid = addHex(hdv, QStringLiteral("AUXAPID"), QStringLiteral("HDV PID for AUX A data"));
    hdvDropFrame = addYesNo(hdv, QStringLiteral("HDVDropFrame"), QStringLiteral("Use Drop Frame Time Codes in AUX stream"));

    fileField = &files;
    setUnit(fileSize, QStringLiteral("bytes"));
    setUnit(rate, QStringLiteral("bit/s"));
    setUnit(leader, QStringLiteral("90 kHz"));
    setUnit(patRep, QStringLiteral("per s"));
    setUnit(pmtRep, QStringLiteral("per s"));
    setUnit(sitPeriod, QStringLiteral("ms"));

    bindCode(configCode(ValidationCode::FileSize), fileSize);
    bindCode(configCode(ValidationCode::PATvsn), patVsn);
    bindCode(configCode(ValidationCode::Leader), leader);
    bindCode(configCode(ValidationCode::PATtsid), patTsid);
    bindCode(configCode(ValidationCode::DITtransition), ditTransition);
    bindCode(configCode(ValidationCode::SITperiod), sitPeriod);
    bindCode(configCode(ValidationCode::SITversion), sitVersion);
    bindCode(configCode(ValidationCode::SITserviceID), sitServiceId);
    bindCode(configCode(ValidationCode::SITrunningStatus), sitRunningStatus);
    bindCode(configCode(ValidationCode::AUXVpid), auxVPid);
    bindCode(configCode(ValidationCode::AUXApid), auxAPid);
    bindCode(configCode(ValidationCode::AUXVpidUnset), auxVPid);
    bindCode(configCode(ValidationCode::AUXApidUnset), auxAPid);
    bindCode(configCode(ValidationCode::Rate), rate);
    bindCode(configCode(ValidationCode::PSIPATrep), patRep);
    bindCode(configCode(ValidationCode::PSIPMTrep), pmtRep);
    bindCode(configCode(ValidationCode::Duration), duration);

    connect(files.browse, &QToolButton::clicked, this, &TranForm::browse);
    connect(files.multiple, &QPushButton::clicked, this, &TranForm::editFiles);
    connect(noLimitBox, &QCheckBox::toggled, this, &TranForm::noLimit);
    connect(minimumBox, &QCheckBox::toggled, this, &TranForm::autoRate);
    connect(noLeaderBox, &QCheckBox::toggled, this, &TranForm::noLeader);
    connect(autoDurBox, &QCheckBox::toggled, this, &TranForm::autoDur);
    // The base form's editDesc is wired to the transmission list; the service list has its own
    // slot, editDesc2, which works on descriptorCopy2.
    connect(sitTransEdit, &QPushButton::clicked, this, &TranForm::editDesc);
    connect(sitSvcEdit, &QPushButton::clicked, this, &TranForm::editDesc2);
    connect(dit, &QComboBox::currentIndexChanged, this, &TranForm::enDIT);
    connect(sit, &QComboBox::currentIndexChanged, this, &TranForm::enSIT);
    connect(hdvMode, &QComboBox::currentIndexChanged, this, &TranForm::enHDVCamera);
}

void TranForm::load()
{
    const TransportParams& t = *record;
    showFiles(files.edit, t.outputFiles);
    // Written with QString::number rather than showInteger, which takes an int: a size such as
    // 5000000000 would not fit in one.
    fileSize->setText(QString::number(t.FileSize));
    // Each text is set before its box, so that the word for an automatic value replaces the number
    // and not the reverse. The limits differ: a size of 0 or less means "No limit", a rate or
    // leader below 1 means "Minimum" or "No leader".
    loadAutomatic(fileSize, noLimitBox, t.FileSize <= 0, QStringLiteral("No limit"));
    showReal(rate, t.Rate);
    loadAutomatic(rate, minimumBox, t.Rate < 1, QStringLiteral("Minimum"));
    duration->setText(timeCodeText(t.Duration));
    // Duration carries its own set flag, so a duration of zero that was set is shown as a time
    // code and not as "Auto".
    loadAutomatic(duration, autoDurBox, !t.Duration.set, QStringLiteral("Auto"));
    showInteger(leader, t.Leader);
    loadAutomatic(leader, noLeaderBox, t.Leader < 1, QStringLiteral("No leader"));
    showComment(comment, t.comments);

    showReal(patRep, t.PSIPATrep);
    showReal(pmtRep, t.PSIPMTrep);
    showHex(patTsid, t.PATtsid);
    showHex(patVsn, t.PATvsn);

    dit->setCurrentIndex(t.DIT ? 1 : 0);
    showInteger(ditTransition, t.DITtransition);
    sit->setCurrentIndex(t.SIT ? 1 : 0);
    showInteger(sitPeriod, t.SITperiod);
    showHex(sitVersion, t.SITversion);
    showHex(sitServiceId, t.SITserviceID);
    showInteger(sitRunningStatus, t.SITrunningStatus);
    descriptorCopy = t.SITtransDescr;
    descriptorCopy2 = t.SITsvcDescr;
    // Both copies have to be filled before this call, which refreshes both summaries whatever list
    // it is given.
    showDescriptors(descriptorCopy);

    noEmptyAf->setCurrentIndex(t.NoEmptyAF ? 1 : 0);

    hdvMode->setCurrentIndex(t.HDVModeHD2 ? 1 : 0);
    showHex(auxVPid, t.AUXVpid);
    showHex(auxAPid, t.AUXApid);
    hdvDropFrame->setCurrentIndex(t.HDVDropFrame ? 1 : 0);

    // setCurrentIndex signals only a changed index. On a new form with DIT at 0 the choice already
    // stands at 0, no slot runs, and ditTransition would stay enabled without these calls.
    enDIT();
    enSIT();
    enHDVCamera();
}

// Writes field by field straight into the record. A field that does not convert keeps its old
// value while the others are still written, so the record may be partly new when this returns; the
// function from keepRecord, taken before the call, undoes that.
void TranForm::applyToRecord()
{
    TransportParams& t = *record;
    t.outputFiles = fileListFromText(files.edit->text());
    // A disabled editor is not read: its box decides the value, and a stale
    // text there is no mistake of the user's.
    if (noLimitBox->isChecked()) {
        t.FileSize = 0;
    } else if (const auto size = convertInteger64(fileSize->text())) {
        t.FileSize = *size;
    } else {
        refuse(fileSize, QStringLiteral("number"), QString::number(t.FileSize));
    }
    // 0 is written for a checked box, below the limit of 1 in load, so the box comes up checked
    // again.
    if (minimumBox->isChecked())
        t.Rate = 0;
    else
        readReal(rate, t.Rate);

    if (autoDurBox->isChecked()) {
        // Unset, so that a later load shows "Auto" again.
        t.Duration = TimeCode{};
    } else {
        // Parsed into a local first, so a failed parse cannot leave a partial time code in the
        // record.
        TimeCode code;
        if (configtext::parseTimeCode(duration->text().toStdString(), code) ==
            configtext::TimeCodeResult::Ok)
            t.Duration = code;
        else
            refuse(duration, QStringLiteral("time code"), timeCodeText(t.Duration));
    }

    if (noLeaderBox->isChecked())
        t.Leader = 0;
    else
        readInteger(leader, t.Leader);
    readComment(comment, t.comments);
    readReal(patRep, t.PSIPATrep);
    readReal(pmtRep, t.PSIPMTrep);
    readHex(patTsid, t.PATtsid);
    readHex(patVsn, t.PATvsn);
    t.DIT = dit->currentIndex();
    // Fields disabled by the DIT, SIT and HDV choices are read all the same, since they still hold
    // their numbers and not a replacing word. A SIT period of 500 thus survives switching SIT to
    // No and applying.
    readInteger(ditTransition, t.DITtransition);
    t.SIT = sit->currentIndex();
    readInteger(sitPeriod, t.SITperiod);
    readHex(sitVersion, t.SITversion);
    readHex(sitServiceId, t.SITserviceID);
    readInteger(sitRunningStatus, t.SITrunningStatus);
    t.NoEmptyAF = noEmptyAf->currentIndex();
    t.SITtransDescr = descriptorCopy;
    t.SITsvcDescr = descriptorCopy2;
    t.HDVModeHD2 = hdvMode->currentIndex();
    readHex(auxVPid, t.AUXVpid);
    readHex(auxAPid, t.AUXApid);
    t.HDVDropFrame = hdvDropFrame->currentIndex();
    validateTransportParams(t, &ParamForm::validationSink, nullptr, false);
}

std::function<void()> TranForm::keepRecord()
{
    // The snapshot is shared by all copies of the returned function, and it restores through the
    // record pointer, so the record has to outlive the function but the form need not.
    auto kept = std::make_shared<TransportParams>();
    copyTransportValues(*record, *kept);
    return [r = record, kept] { copyTransportValues(*kept, *r); };
}

QString TranForm::missingFiles() const
{
    return fileListFromText(files.edit->text()).empty() ? QStringLiteral("Please specify the output file")
                                                        : QString();
}

// The argument is ignored: one override serves both lists, so callers must change descriptorCopy
// or descriptorCopy2 itself and not only pass a list.
void TranForm::showDescriptors(const ByteStringList&)
{
    sitTransSummary->setText(descriptorSummary(descriptorCopy));
    sitSvcSummary->setText(descriptorSummary(descriptorCopy2));
    emit changed();
}

void TranForm::refreshFiles()
{
    // Keeps the form from emitting changed while the field takes the record's names, which replace
    // any typed but not applied.
    const QSignalBlocker blocker(this);
    showFiles(files.edit, record->outputFiles);
}

void TranForm::browse()
{
    browseFileField(this, files.edit, true);
}

void TranForm::editFiles()
{
    runFilesDialog(files.edit, true);
}

void TranForm::noLimit()
{
    // Checking shows "No limit" in the disabled editor; clearing brings back a size typed earlier,
    // so trying the box does not lose it.
    setAutomatic(fileSize, noLimitBox->isChecked(), QStringLiteral("No limit"));
}

void TranForm::autoRate()
{
    setAutomatic(rate, minimumBox->isChecked(), QStringLiteral("Minimum"));
}

void TranForm::noLeader()
{
    setAutomatic(leader, noLeaderBox->isChecked(), QStringLiteral("No leader"));
}

void TranForm::autoDur()
{
    setAutomatic(duration, autoDurBox->isChecked(), QStringLiteral("Auto"));
}

void TranForm::editDesc2()
{
    // The dialog works on the copy and a cancelled one skips the refresh, so changed is emitted
    // here only after a confirmation.
    if (runDescriptorDialog(descriptorCopy2))
        showDescriptors(descriptorCopy2);
}

void TranForm::enDIT()
{
    // Index 1 is Yes, the same meaning load gives it when it maps a non-zero DIT to 1.
    ditTransition->setEnabled(dit->currentIndex() == 1);
}

void TranForm::enSIT()
{
    const bool on = sit->currentIndex() == 1;
    // The casts give the list one element type; QLineEdit and QPushButton pointers mixed would not
    // deduce. The summaries are left out and stay readable with SIT off.
    for (QWidget* w : {static_cast<QWidget*>(sitPeriod), static_cast<QWidget*>(sitVersion),
                       static_cast<QWidget*>(sitTransEdit), static_cast<QWidget*>(sitServiceId),
                       static_cast<QWidget*>(sitRunningStatus), static_cast<QWidget*>(sitSvcEdit)})
        w->setEnabled(on);
}

void TranForm::enHDVCamera()
{
    // Disabling leaves the texts in place, so both PIDs are there again when the mode is switched
    // back to Yes.
    const bool on = hdvMode->currentIndex() == 1;
    auxVPid->setEnabled(on);
    auxAPid->setEnabled(on);
    hdvDropFrame->setEnabled(on);
}
