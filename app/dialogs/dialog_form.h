// SPDX-License-Identifier: GPL-3.0-or-later
// What the six dialogs share: a frame with only a close button, fixed at
// the size its layout needs (at least the designed size), centred on the
// screen, the form font; the input dialogs add the confirm
// and "Cancel" buttons and the `confirmed` field their caller reads.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace kestrova {

class TDialogForm : public QDialog {
    Q_OBJECT
protected:
    TDialogForm(QWidget* parent, const char* name, const QString& caption, int client_width,
                int client_height);
    void showEvent(QShowEvent* event) override;
    // Called once the controls are in place.
    void fixSize();

    QVBoxLayout* body_;

private:
    QSize smallest_;
};

class TInputForm : public TDialogForm {
    Q_OBJECT
public:
    bool confirmed = false;
    QPushButton* BitBtn1;  // the confirm button, the default one
    QPushButton* BitBtn2;  // "Cancel", pressed by Esc

    void BitBtn1Click();
    void BitBtn2Click();
    void reject() override;  // Esc and the close box count as "Cancel"

protected:
    enum class Buttons { Centred, Right };
    TInputForm(QWidget* parent, const char* name, const QString& caption, int client_width, int client_height,
               const QString& confirm_caption, Buttons place);
    // Called once the controls are in place; fixes the size.
    void addButtons();
    void showEvent(QShowEvent* event) override;

    // Where each showing starts, whichever control had the focus when the
    // dialog last closed; none: where it was.
    QWidget* firstField_ = nullptr;

private:
    Buttons place_;
};

// A confirm button with the standard confirm glyph.
QPushButton* MakeConfirmButton(QWidget* parent, const QString& caption);

}  // namespace kestrova
