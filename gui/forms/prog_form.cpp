/*
 * Shows one ProgramParams record as an editable form and writes the edits back. The constructor
 * builds the widgets and wires their signals, load fills them from the record, and applyToRecord
 * copies them back and validates the result. Descriptors travel through descriptorCopy, so edits
 * to them wait there until apply. The record is used through a pointer and must outlive the form
 * and any function that keepRecord returned.
 */
#include "gui/forms/prog_form.h"

#include <memory>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "config/config_codes.h"
#include "config/config_validate.h"
#include "gui/common/config_copy.h"
#include "gui/common/app_prefs.h"
#include "gui/forms/field_kinds.h"
#include "gui/forms/group_frame.h"

ProgForm::ProgForm(ProgramParams* program, QWidget* parent) : ParamForm(parent), record(program)
{
    GroupFrame* pmt = addSection(QStringLiteral("PMT"), kPmt);
    programNumber = addHex(pmt, QStringLiteral("ProgramNumber"), QStringLiteral("program_number field in PMT"));
    pmtPid = addHex(pmt, QStringLiteral("PMTPID"), QStringLiteral("PID to put PMT on"));
    pmtVsn = addHex(pmt, QStringLiteral("PMTvsn"), QStringLiteral("Version number for PMT"));
    QPushButton* editButton = nullptr;
    summary = addDescriptors(pmt, QStringLiteral("Descriptors"), QString(),
                             QStringLiteral("Edit PMT descriptors"), &editButton);
    connect(editButton, &QPushButton::clicked, this, &ProgForm::editDesc);

    // The items stand in the order of PcrChoice, since load and applyToRecord use the index as
    // that enum.
    pcrChoice = addChoice(pmt, QStringLiteral("PCRPID"),
                          {QStringLiteral("Auto"), QStringLiteral("None"), QStringLiteral("Specify")},
                          QStringLiteral("Auto - Place PCR on 1st video or audio\nNone - 0x1FFF"));
    pcrChoice->setObjectName(QStringLiteral("PCRPID choice"));
    // The PID editor shares the choice's row, in the third column.
    int row = 0;
    int col = 0;
    int rowSpan = 0;
    int colSpan = 0;
    pmt->grid()->getItemPosition(pmt->grid()->indexOf(pcrChoice), &row, &col, &rowSpan, &colSpan);
    pcrPid = new QLineEdit(pmt);
    pcrPid->setObjectName(QStringLiteral("PCRPID"));
    pcrPid->setToolTip(QStringLiteral("PCR PID for this program"));
    pcrPid->setValidator(hexValidator());
    pmt->grid()->addWidget(pcrPid, row, 2);
    connect(pcrPid, &QLineEdit::textChanged, this, &ProgForm::changed);
    // Connected only after the items and pcrPid exist, so filling the choice cannot run enPCRPID
    // on an unset pointer.
    connect(pcrChoice, &QComboBox::currentIndexChanged, this, &ProgForm::enPCRPID);
    comment = addText(pmt, QStringLiteral("Comment"));

    GroupFrame* adaptation = addSection(QStringLiteral("Adaptation"), kAdaptation);
    pcrPer = addInteger(adaptation, QStringLiteral("PCRper"), QStringLiteral("Time in ms between PCRs"));
    pcrPes = addYesNo(adaptation, QStringLiteral("PCRPES"), QStringLiteral("Insert PCRs on all PES packets"));
    setUnit(pcrPer, QStringLiteral("ms"));

    bindCode(configCode(ValidationCode::PCRPID), pcrPid);
    bindCode(configCode(ValidationCode::PMTPID), pmtPid);
    bindCode(configCode(ValidationCode::PMTvsn), pmtVsn);
    bindCode(configCode(ValidationCode::ProgramNumber), programNumber);
    bindCode(configCode(ValidationCode::PCRper), pcrPer);
}

void ProgForm::load()
{
    const ProgramParams& p = *record;
    showHex(programNumber, p.ProgramNumber);
    showHex(pmtPid, p.PMTPID);
    showHex(pmtVsn, p.PMTvsn);
    showInteger(pcrPer, p.PCRper);
    descriptorCopy = p.descriptors;
    showDescriptors(descriptorCopy);
    showComment(comment, p.comments);
    pcrPes->setCurrentIndex(p.PCRPES ? 1 : 0);
    // -1 selects Auto, 8191 (0x1FFF) None and any other number Specify; 256, for instance, selects
    // Specify and appears in pcrPid in hexadecimal.
    pcrChoice->setCurrentIndex(p.PCRPID == -1 ? PcrAuto : p.PCRPID == 8191 ? PcrNone : PcrSpecify);
    showHex(pcrPid, p.PCRPID);
    // Auto and None have no PID to show, nor one typed to give back.
    if (p.PCRPID == -1 || p.PCRPID == 8191)
        pcrPid->clear();
    pcrPid->setProperty("typed", pcrPid->text());
    pcrPid->setEnabled(false);
    // Called directly because setCurrentIndex signals only a changed index, and such a signal came
    // before the text and the "typed" property were set.
    enPCRPID();
}

void ProgForm::applyToRecord()
{
    ProgramParams& p = *record;
    readHex(programNumber, p.ProgramNumber);
    readHex(pmtPid, p.PMTPID);
    readHex(pmtVsn, p.PMTvsn);
    readInteger(pcrPer, p.PCRper);
    p.PCRPES = pcrPes->currentIndex();
    // Only Specify reads the editor: under Auto and None it shows a word, not a PID. A text that
    // does not convert leaves the old PCRPID in place, even a -1 or 8191.
    switch (pcrChoice->currentIndex()) {
    case PcrAuto: p.PCRPID = -1; break;
    case PcrNone: p.PCRPID = 8191; break;
    default: readHex(pcrPid, p.PCRPID); break;
    }
    readComment(comment, p.comments);
    p.descriptors = descriptorCopy;
    // Validation looks at the record, so the new values are already in it when a message is
    // reported; keepRecord must be called before this method for a way back.
    validateProgramParams(p, &ParamForm::validationSink, nullptr, false);
}

std::function<void()> ProgForm::keepRecord()
{
    // The values sit behind a shared_ptr, so copies of the returned function share one snapshot.
    auto kept = std::make_shared<ProgramParams>();
    copyProgramValues(*record, *kept);
    return [r = record, kept] { copyProgramValues(*kept, *r); };
}

void ProgForm::showDescriptors(const ByteStringList& list)
{
    summary->setText(descriptorSummary(list));
    emit changed();
}

void ProgForm::enPCRPID()
{
    const int choice = pcrChoice->currentIndex();
    setAutomatic(pcrPid, choice != PcrSpecify, choice == PcrNone ? QStringLiteral("None") : QStringLiteral("Auto"));
}
