#include "app/dialogs/userinfofrm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/dialogs/radio_group.h"
#include "app/gui_style.h"
#include "app/settings.h"

namespace kestrova {

namespace {

QLineEdit* AddField(QGridLayout& grid, QWidget* group, const QString& label, const char* name) {
    const int row = grid.rowCount();
    auto* field = new QLineEdit(group);
    field->setObjectName(QString::fromLatin1(name));
    auto* caption = new QLabel(label, group);
    caption->setBuddy(field);
    grid.addWidget(caption, row, 0);
    grid.addWidget(field, row, 1);
    return field;
}

}  // namespace

Tuserinfoform::Tuserinfoform(QWidget* parent)
    : TInputForm(parent, "userinfoform", QStringLiteral("User Information"), 553, 385, QStringLiteral("OK"),
                 Buttons::Right) {
    auto* top = new QHBoxLayout;
    auto* info = new QGroupBox(QStringLiteral("Enter Your Information:"), this);
    auto* grid = new QGridLayout(info);
    userid = AddField(*grid, info, QStringLiteral("UserID:"), "userid");
    password = AddField(*grid, info, QStringLiteral("Password:"), "password");
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
    popserver = AddField(*grid, info, QStringLiteral("POP Server:"), "popserver");
    grid->setRowStretch(grid->rowCount(), 1);
    top->addWidget(info, 3);

    timersetting = new TRadioGroup(QStringLiteral("Timer Settings:"), Items(kTimerItems), "timersetting", this);
    top->addWidget(timersetting, 2);
    body_->addLayout(top);

    operationsetting =
        new TRadioGroup(QStringLiteral("Type of Operation:"), Items(kOperationItems), "operationsetting", this);
    body_->addWidget(operationsetting);
    addButtons();
    firstField_ = userid;
}

}  // namespace kestrova
