// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/dialog_form.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/gui_style.h"

namespace kestrova {

TDialogForm::TDialogForm(QWidget* parent, const char* name, const QString& caption, int client_width,
                         int client_height)
    : QDialog(parent), body_(new QVBoxLayout(this)), smallest_(DpiSize(client_width, client_height)) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(caption);
    setFont(FormFont());
    setModal(true);
    SetCloseButtonOnly(*this);
    body_->setContentsMargins(Dpi(10), Dpi(10), Dpi(10), Dpi(10));
    body_->setSpacing(Dpi(8));
}

// Called once the layout is complete, as addButtons does last.
void TDialogForm::fixSize() { FixToLayout(*this, smallest_); }

void TDialogForm::showEvent(QShowEvent* event) {
    // The dialog is centred before the base shows it.
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

QPushButton* MakeConfirmButton(QWidget* parent, const QString& caption) {
    auto* button = new QPushButton(parent->style()->standardIcon(QStyle::SP_DialogOkButton), caption, parent);
    // As the default button, it is pressed by Enter.
    button->setDefault(true);
    SizeGlyphToText(*button);
    return button;
}

TInputForm::TInputForm(QWidget* parent, const char* name, const QString& caption, int client_width,
                       int client_height, const QString& confirm_caption, Buttons place)
    : TDialogForm(parent, name, caption, client_width, client_height),
      BitBtn1(MakeConfirmButton(this, confirm_caption)),
      BitBtn2(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"),
                              this)),
      place_(place) {
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    SizeGlyphToText(*BitBtn2);
    connect(BitBtn1, &QPushButton::clicked, this, &TInputForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TInputForm::BitBtn2Click);
}

// Must be called by a subclass after its fields are in body_: the stretch and the button row go at
// the end, and fixSize measures the finished layout.
void TInputForm::addButtons() {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(BitBtn1);
    row->addWidget(BitBtn2);
    // With one stretch the buttons sit on the right; a second stretch centres them.
    if (place_ == Buttons::Centred) row->addStretch();
    body_->addStretch();
    body_->addLayout(row);
    // The buttons come last in tab order, after the fields placed before.
    setTabOrder(BitBtn1, BitBtn2);
    fixSize();
}

void TInputForm::showEvent(QShowEvent* event) {
    // Only the confirm button makes a showing count; a close from the title
    // bar must not repeat the answer of an earlier showing.
    confirmed = false;
    // On each showing, the focus goes to the first field when one is set.
    if (firstField_ != nullptr) firstField_->setFocus(Qt::OtherFocusReason);
    TDialogForm::showEvent(event);
}

void TInputForm::BitBtn1Click() {
    confirmed = true;
    QDialog::accept();
}

void TInputForm::BitBtn2Click() {
    confirmed = false;
    QDialog::reject();
}

// Escape and the title-bar close go through here, so they leave confirmed false, the same as
// Cancel.
void TInputForm::reject() { BitBtn2Click(); }

}  // namespace kestrova
