#include "app/pop_main.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/EndSession.h"
#include "app/desktop_clock.h"
#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "app/entry_list_view.h"
#include "app/error_report.h"
#include "app/gui_style.h"
#include "app/qt_text.h"
#include "filter/filter_run.h"
#include "filter/trusted_lists.h"
#include "stamps/signature.h"
#include "stamps/stamp_list.h"

namespace kestrova {

namespace {

std::string DataDirectory(const MainformOptions& options) {
    return options.dataDir.empty() ? ExecutableDirectory() : options.dataDir;
}

QLabel* StatusPanel(QWidget* row, const char* name, const char* hint) {
    auto* panel = new QLabel(row);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setToolTip(QString::fromUtf8(hint));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedHeight(Dpi(33));
    panel->setIndent(Dpi(4));
    return panel;
}

QFrame* RaisedPanel(QWidget* parent, const char* name, QRect geometry) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(geometry);
    return panel;
}

QGroupBox* Group(QWidget* parent, const char* caption, QRect geometry) {
    auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
    group->setGeometry(geometry);
    return group;
}

void Fill(QGroupBox* group, QWidget* control) {
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(Dpi(6), Dpi(2), Dpi(6), Dpi(4));
    layout->addWidget(control);
}

}  // namespace

// Every event reaches its handler through here: what escapes is reported,
// the window then shows the state, and nothing runs once the program ends.
template <typename Body>
void Tmainform::run(Body&& body) {
    if (ending_) return;
    Guarded(std::forward<Body>(body));
    showState();
}

void Tmainform::run(Handler handler) {
    run([this, handler] { (this->*handler)(); });
}

Tmainform::Tmainform(MainformOptions options)
    : options_(std::move(options)),
      state_(DataFiles::In(DataDirectory(options_)), std::make_shared<DesktopClock>()) {
    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(QStringLiteral("Kestrova 1.3 User Authentication System"));
    setWindowIcon(AppIcon());
    setFont(FormFont());

    auto* client = new QWidget(this);
    client->setFixedSize(Dpi(793), Dpi(538));
    setCentralWidget(client);
    createSettingsPanel(client);
    createStatusPanels(client);
    createButtonBar(client);
    createProcessedMail(client);
    createLists(client);
    createMainMenu();
    createPopupMenus();
    createTimers();
    setFixedSize(sizeHint());
    CentreOnScreen(*this);

    tEndSession1 = new TtEndSession(this);
    tEndSession1->OnEndSession = [this](QObject* sender, bool& ok) { run([&] { WinShutdown(sender, ok); }); };
    tEndSession1->Loaded();

    run(&Tmainform::Formcreate);
}

Tmainform::~Tmainform() {
    // The list views read the lists in state_, which is gone before the
    // base class deletes the child widgets: the views go first.
    delete takeCentralWidget();
}

// --- start-up and the end of the program ------------------------------

void Tmainform::Formcreate() {
    SetCloseButtonOnly(*this);
    createTray();
    showState();  // the start texts of the status panels
    state_.connected = false;
    Timer2->start();
    {
        // The user settings show also when a later file fails to load: the
        // fields then hold what the next run logs in with.
        const auto show = qScopeGuard([this] { showSettings(); });
        LoadDataFiles(state_);
    }
    StartAutofilterClick();
    shown_ = false;
}

bool Tmainform::trayAvailable() const {
    return options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void Tmainform::HideAtStart() {
    if (trayAvailable()) {
        // Hidden by the program, so the tray shows it again, also when it was
        // shown from the tray while a start-up error box was open.
        hide();
        shown_ = false;
    } else {
        // Without a tray there is nothing to restore the window from.
        show();
    }
}

void Tmainform::CreateDialogs() {
    senderform_ = std::make_unique<Tsenderform>(this);
    mailinglistform_ = std::make_unique<Tmailinglistform>(this);
    userinfoform_ = std::make_unique<Tuserinfoform>(this);
    helpform_ = std::make_unique<Thelpform>(this, state_.files.dataDir);
    stampconfigform_ = std::make_unique<Tstampconfigform>(this);
    createstampform_ = std::make_unique<Tcreatestampform>(this);
}

void Tmainform::tooltraybtnClick() {
    if (trayAvailable()) {
        hide();
    } else {
        showMinimized();  // hidden, it could never come back without a tray
    }
    shown_ = false;
}

void Tmainform::Restore1Click() {
    if (shown_) return;
    show();
    shown_ = true;
}

void Tmainform::TrayMessage(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        Restore1Click();
    } else if (reason == QSystemTrayIcon::Context) {
        PopupMenu1->popup(QCursor::pos());
    }
}

void Tmainform::QuitbtnClick() {
    delete trayIcon_;
    trayIcon_ = nullptr;
    QCoreApplication::processEvents();
    endProcess();
}

void Tmainform::Exit1Click() { QuitbtnClick(); }

void Tmainform::WinShutdown(QObject* /*sender*/, bool& may_close) {
    may_close = true;
    endProcess();
}

void Tmainform::closeEvent(QCloseEvent* event) {
    bool may_close = ending_;
    run([&] { WinShutdown(this, may_close); });
    event->setAccepted(may_close);
}

void Tmainform::endProcess() {
    ending_ = true;
    if (options_.endProcess) {
        options_.endProcess();
    } else {
        QCoreApplication::exit(0);  // every event loop, modal ones too, ends now
        // During start-up the main loop has yet to run: it ends as it starts.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void Tmainform::printcurrenttime() { PrintCurrentTime(state_); }

// --- filter --------------------------------------------------------------

void Tmainform::ManualFilterClick() { kestrova::ManualFilter(state_); }

void Tmainform::StartAutofilterClick() {
    applyTimer(StartAutoFilter(state_));
    ManualFilterClick();
}

void Tmainform::StopAutoFilterClick() { applyTimer(kestrova::StopAutoFilter(state_)); }

void Tmainform::applyTimer(const TimerDecision& decision) {
    if (!decision.enable) {
        Timer1->stop();
    } else if (decision.restartCountdown || !Timer1->isActive()) {
        Timer1->start(decision.intervalMs);
    }
}

// --- stamps ------------------------------------------------------------

void Tmainform::GenerateStampClick() { kestrova::GenerateStamp(state_); }

bool Tmainform::dialogsMade() const { return createstampform_ != nullptr; }

void Tmainform::CreateOwnStamp1Click() {
    if (!dialogsMade()) return;
    if (const auto typed = createstampform_->ask()) AddOwnStamp(state_, FromQt(*typed));
}

void Tmainform::DeleteStamp1Click() { DeleteStamp(state_); }

void Tmainform::printcurrentstamp() { RefreshSelectedStamp(state_); }

void Tmainform::PrintCurrentStamptofile1Click() {
    PrintStampToSignature(state_.files.sigHead, state_.files.sigTail, state_.stamps.signaturePath,
                          state_.currentstamp);
}

void Tmainform::SaveStampList1Click() { SaveStampList(state_); }

// --- trusted senders and mailing lists ---------------------------------

void Tmainform::AddTrustedSender1Click() {
    if (!dialogsMade()) return;
    if (const auto typed = senderform_->ask()) AddTrustedEntry(state_.senderlist, FromQt(*typed));
}

void Tmainform::DeleteSender1Click() { DeleteSelectedEntry(state_.senderlist); }

void Tmainform::SaveSendersList1Click() { SaveSendersList(state_); }

void Tmainform::AddMailingList1Click() {
    if (!dialogsMade()) return;
    if (const auto typed = mailinglistform_->ask()) AddTrustedEntry(state_.mailinglist, FromQt(*typed));
}

void Tmainform::DeleteMailingList1Click() { DeleteSelectedEntry(state_.mailinglist); }

void Tmainform::SaveMailingList1Click() { SaveMailingList(state_); }

// --- settings and About --------------------------------------------------

void Tmainform::UserInformation1Click() {
    if (!dialogsMade()) return;
    Tuserinfoform& form = *userinfoform_;
    form.userid->setText(ToQt(state_.user.userId));
    form.password->setText(ToQt(state_.user.password));
    form.popserver->setText(ToQt(state_.user.popServer));
    form.timersetting->setItemIndex(state_.user.timerSetting);
    form.operationsetting->setItemIndex(state_.user.operationMode);
    form.exec();
    if (!form.confirmed) return;
    // Settings taken from the dialog show even when writing them fails.
    const auto show = qScopeGuard([this] { showSettings(); });
    SaveUserInformation(state_, UserSettings{FromQt(form.userid->text()), FromQt(form.password->text()),
                                             FromQt(form.popserver->text()), form.timersetting->itemIndex(),
                                             form.operationsetting->itemIndex()});
}

void Tmainform::StampConfiguration1Click() {
    if (!dialogsMade()) return;
    Tstampconfigform& form = *stampconfigform_;
    form.stampsize->setItemIndex(state_.stamps.stampSizeIndex);
    form.expirydate->setItemIndex(state_.stamps.expiryIndex);
    form.signaturefiletext->setText(ToQt(state_.stamps.signaturePath));
    form.exec();
    if (!form.confirmed) return;
    SaveStampConfiguration(state_, StampSettings{form.stampsize->itemIndex(), form.expirydate->itemIndex(),
                                                 FromQt(form.signaturefiletext->text())});
}

void Tmainform::About1Click() {
    if (!dialogsMade() || helpform_->isopen) return;
    helpform_->isopen = true;
    const auto closed = qScopeGuard([this] { helpform_->isopen = false; });
    helpform_->exec();
}

// --- showing the state -----------------------------------------------------

void Tmainform::showSettings() {
    edt_username->setText(ToQt(state_.user.userId));
    edt_password->setText(ToQt(state_.user.password));
    edt_hostname->setText(ToQt(state_.user.popServer));
    timersettingtext->setText(ToQt(TimerSettingText(state_.user.timerSetting)));
    operationsettingtext->setText(ToQt(OperationText(state_.user.operationMode)));
}

void Tmainform::showState() {
    currenttime->setText(ToQt(state_.currenttime));
    lastfilteredtime->setText(ToQt(state_.lastfilteredtime));
    statusbar1->setText(ToQt(state_.statusbar1));
    statusbar2->setText(ToQt(state_.statusbar2));
    // Set only when it changed: this runs at every clock tick, and setting
    // the text would undo a stamp the user has marked to copy it.
    const QString stamp = ToQt(state_.currentstamp);
    if (currentstamp->text() != stamp) {
        currentstamp->setText(stamp);
        currentstamp->setCursorPosition(0);
    }
}

// --- building the window -------------------------------------------------

void Tmainform::createSettingsPanel(QWidget* client) {
    Panel3 = RaisedPanel(client, "Panel3", DpiRect(8, 2, 241, 132));
    auto* grid = new QGridLayout(Panel3);
    grid->setContentsMargins(Dpi(4), Dpi(4), Dpi(4), Dpi(4));
    grid->setHorizontalSpacing(Dpi(2));
    grid->setVerticalSpacing(Dpi(2));
    const auto field = [&](const char* label, const char* name, const char* hint) {
        auto* edit = new QLineEdit(Panel3);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setToolTip(QString::fromUtf8(hint));
        edit->setMaximumWidth(Dpi(137));  // narrower where the labels' font is wider
        edit->setCursor(Qt::ArrowCursor);
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QString::fromUtf8(label), Panel3), row, 0);
        grid->addWidget(edit, row, 1, Qt::AlignRight);
        return edit;
    };
    edt_username = field("UserID:", "edt_username", "Your UserID");
    edt_password = field("Password:", "edt_password", "Your Password");
    edt_hostname = field("Mail Server:", "edt_hostname", "Your Mail Server");
    timersettingtext = field("Timer Setting:", "timersettingtext", "Interval between Auto-Filters");
    operationsettingtext = field("Operation:", "operationsettingtext", "Mode of Operation");
    for (QLineEdit* shown_only : {edt_username, edt_password, edt_hostname}) shown_only->setReadOnly(true);
    edt_password->setEchoMode(QLineEdit::Password);
    edt_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
}

void Tmainform::createStatusPanels(QWidget* client) {
    const auto row = [&](const char* name, int top, QLabel*& left, const char* left_name, const char* left_hint,
                         QLabel*& right, const char* right_name, const char* right_hint) {
        QFrame* panel = RaisedPanel(client, name, DpiRect(256, top, 529, 49));
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(Dpi(8), Dpi(8), Dpi(8), Dpi(8));
        left = StatusPanel(panel, left_name, left_hint);
        right = StatusPanel(panel, right_name, right_hint);
        layout->addWidget(left);
        layout->addWidget(right);
    };
    row("Panel1", 16, currenttime, "currenttime", "Current time", lastfilteredtime, "lastfilteredtime",
        "Time last filtered");
    row("Panel2", 80, statusbar1, "statusbar1", "Status of the program", statusbar2, "statusbar2",
        "Number of emails processed");
}

QPushButton* Tmainform::addButton(QWidget* bar, const char* caption, const char* name, const char* hint,
                                  Handler handler) {
    auto* button = new QPushButton(QString::fromUtf8(caption), bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(Dpi(25));
    bar->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, handler] { run(handler); });
    return button;
}

void Tmainform::createButtonBar(QWidget* client) {
    Panel4 = RaisedPanel(client, "Panel4", DpiRect(56, 144, 681, 41));
    auto* layout = new QHBoxLayout(Panel4);
    layout->setContentsMargins(Dpi(6), Dpi(4), Dpi(6), Dpi(4));
    StartAutofilter = addButton(Panel4, "Start Auto-Filter", "StartAutofilter",
                                "Starts the auto-filter with your timer settings", &Tmainform::StartAutofilterClick);
    ManualFilter = addButton(Panel4, "Manual Filter", "ManualFilter", "Perform a manual filter",
                             &Tmainform::ManualFilterClick);
    GenerateStamp = addButton(Panel4, "GenerateStamp", "GenerateStamp", "Generate an authorized stamp",
                              &Tmainform::GenerateStampClick);
    StopAutoFilter = addButton(Panel4, "Stop Auto-Filter", "StopAutoFilter", "Stop the auto-filter",
                               &Tmainform::StopAutoFilterClick);
    tooltraybtn = addButton(Panel4, "ToolTray", "tooltraybtn", "Minimize the application to the tooltray",
                            &Tmainform::tooltraybtnClick);
    Quitbtn = addButton(Panel4, "Quit", "Quitbtn", "Terminate this program", &Tmainform::QuitbtnClick);
    QIcon ignore = style()->standardIcon(QStyle::SP_DialogIgnoreButton);
    if (ignore.isNull()) ignore = style()->standardIcon(QStyle::SP_DialogCloseButton);  // styles without one
    Quitbtn->setIcon(ignore);
    // These two keep the bar's popup menu to themselves: right-clicking them
    // opens nothing.
    tooltraybtn->setContextMenuPolicy(Qt::PreventContextMenu);
    Quitbtn->setContextMenuPolicy(Qt::PreventContextMenu);
}

void Tmainform::createProcessedMail(QWidget* client) {
    QGroupBox* group = Group(client, "Processed Email:", DpiRect(8, 192, 777, 169));
    group->setObjectName(QStringLiteral("GroupBox2"));
    MailHeadersList = new EntryListView(state_.MailHeadersList, group);
    MailHeadersList->setObjectName(QStringLiteral("MailHeadersList"));
    MailHeadersList->setToolTip(QStringLiteral("Email headers on the mail server."));
    MailHeadersList->setFont(FixedPitchFont());
    MailHeadersList->setContextMenuPolicy(Qt::PreventContextMenu);
    Fill(group, MailHeadersList);
}

void Tmainform::createLists(QWidget* client) {
    QGroupBox* stamps = Group(client, "Authorized Stamps:", DpiRect(8, 368, 241, 105));
    stampList = new EntryListView(state_.stampList, stamps);
    stampList->setObjectName(QStringLiteral("stampList"));
    stampList->setToolTip(
        QStringLiteral("List of authorized stamps that are generated.  Right-click for options"));
    Fill(stamps, stampList);
    connect(stampList, &EntryListView::userSelected, this, [this] { run(&Tmainform::printcurrentstamp); });

    QGroupBox* selected = Group(client, "Selected Stamp:", DpiRect(8, 477, 241, 49));
    currentstamp = new QLineEdit(selected);
    currentstamp->setObjectName(QStringLiteral("currentstamp"));
    currentstamp->setToolTip(QStringLiteral("User-selected stamp from list of authorized stamps"));
    currentstamp->setReadOnly(true);
    Fill(selected, currentstamp);

    QGroupBox* senders = Group(client, "Trusted Senders:", DpiRect(256, 368, 273, 161));
    senderlist = new EntryListView(state_.senderlist, senders);
    senderlist->setObjectName(QStringLiteral("senderlist"));
    senderlist->setToolTip(QStringLiteral(
        "List of trusted senders (from the FROM: & REPLY-TO: fields).  Right-click for options"));
    Fill(senders, senderlist);

    QGroupBox* lists = Group(client, "Trusted Mailing Lists:", DpiRect(536, 368, 249, 161));
    mailinglist = new EntryListView(state_.mailinglist, lists);
    mailinglist->setObjectName(QStringLiteral("mailinglist"));
    mailinglist->setToolTip(QStringLiteral(
        "List of trusted mailing lists (from the TO: , CC: & SENDER: fields).  Right-click for options"));
    Fill(lists, mailinglist);
}

QMenu* Tmainform::fillMenu(QMenu* menu, std::initializer_list<MenuItem> items) {
    for (const MenuItem& item : items) {
        if (item.text == nullptr) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        connect(action, &QAction::triggered, this, [this, handler = item.handler] { run(handler); });
    }
    return menu;
}

void Tmainform::createMainMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    const auto menu = [&](const char* title, const char* name) {
        QMenu* made = bar->addMenu(QString::fromUtf8(title));
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    constexpr const char* separator = nullptr;
    fillMenu(menu("File", "File1"), {{"Exit", "Exit2", &Tmainform::QuitbtnClick}});
    fillMenu(menu("Filter", "Filter1"),
             {{"Start Auto-Filter", "StartAutoFilter1", &Tmainform::StartAutofilterClick},
              {"Stop Auto-Filter", "StopAutoFilter1", &Tmainform::StopAutoFilterClick},
              {separator, nullptr, nullptr},
              {"Manual Filter", "ManualFilter1", &Tmainform::ManualFilterClick}});
    fillMenu(menu("Stamp", "Stamp1"),
             {{"Generate Stamp", "GenerateStamp2", &Tmainform::GenerateStampClick},
              {"Create Own Stamp", "CreateOwnStamp1", &Tmainform::CreateOwnStamp1Click},
              {separator, nullptr, nullptr},
              {"Delete Stamp", "DeleteStamp2", &Tmainform::DeleteStamp1Click},
              {separator, nullptr, nullptr},
              {"Print Current Stamp to file", "PrintCurrentStamptofile1", &Tmainform::PrintCurrentStamptofile1Click},
              {separator, nullptr, nullptr},
              {"Save Stamp List", "SaveStampList1", &Tmainform::SaveStampList1Click}});
    fillMenu(menu("Senders", "Senders1"),
             {{"Add Sender", "AddTrustedSender1", &Tmainform::AddTrustedSender1Click},
              {"Delete Sender", "DeleteSender2", &Tmainform::DeleteSender1Click},
              {separator, nullptr, nullptr},
              {"Save Senders List", "SaveSendersList1", &Tmainform::SaveSendersList1Click}});
    fillMenu(menu("Mailing List", "MailingList1"),
             {{"Add Mailing List", "AddMailingList1", &Tmainform::AddMailingList1Click},
              {"Delete Mailing List", "DeleteMailingList2", &Tmainform::DeleteMailingList1Click},
              {separator, nullptr, nullptr},
              {"Save Mailing List", "SaveMailingList1", &Tmainform::SaveMailingList1Click}});
    fillMenu(menu("Tools", "Tools1"),
             {{"User Information", "UserInformation1", &Tmainform::UserInformation1Click},
              {separator, nullptr, nullptr},
              {"Stamp Configuration", "StampConfiguration1", &Tmainform::StampConfiguration1Click}});
    fillMenu(menu("Help", "Help1"), {{"About", "About1", &Tmainform::About1Click}});
}

void Tmainform::popupOn(QWidget* control, QMenu* menu) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // A list tells the point in its viewport, inside its frame.
    QWidget* origin = control;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) origin = area->viewport();
    connect(control, &QWidget::customContextMenuRequested, this,
            [origin, menu](const QPoint& at) { menu->popup(origin->mapToGlobal(at)); });
}

void Tmainform::createPopupMenus() {
    const auto popup = [this](const char* name) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    constexpr const char* separator = nullptr;
    PopupMenu1 = fillMenu(popup("PopupMenu1"), {{"Restore", "Restore1", &Tmainform::Restore1Click},
                                                {separator, nullptr, nullptr},
                                                {"Manual Filter", "ManualFilter2", &Tmainform::ManualFilterClick},
                                                {separator, nullptr, nullptr},
                                                {"About", "About2", &Tmainform::About1Click},
                                                {separator, nullptr, nullptr},
                                                {"Exit", "Exit1", &Tmainform::Exit1Click}});
    PopupMenu2 = fillMenu(popup("PopupMenu2"),
                          {{"Generate Stamp", "GenerateStamp1", &Tmainform::GenerateStamp1Click},
                           {"Create Own Stamp", "CreateOwnStamp2", &Tmainform::CreateOwnStamp2Click},
                           {separator, nullptr, nullptr},
                           {"Delete Stamp", "DeleteStamp1", &Tmainform::DeleteStamp1Click},
                           {separator, nullptr, nullptr},
                           {"Print Current Stamp to file", "PrintCurrentStamptofile2",
                            &Tmainform::PrintCurrentStamptofile1Click},
                           {separator, nullptr, nullptr},
                           {"Save Stamp List", "SaveStamp1", &Tmainform::SaveStamp1Click}});
    PopupMenu3 = fillMenu(popup("PopupMenu3"),
                          {{"Add Sender", "AddSender1", &Tmainform::AddSender1Click},
                           {"Delete Sender", "DeleteSender1", &Tmainform::DeleteSender1Click},
                           {separator, nullptr, nullptr},
                           {"Save Senders List", "SaveSendersList2", &Tmainform::SaveSendersList2Click}});
    PopupMenu4 = fillMenu(popup("PopupMenu4"),
                          {{"Add Mailing List", "AddMailingList2", &Tmainform::AddMailingList2Click},
                           {"Delete Mailing List", "DeleteMailingList1", &Tmainform::DeleteMailingList1Click},
                           {separator, nullptr, nullptr},
                           {"Save Mailing List", "SaveMailingList2", &Tmainform::SaveMailingList2Click}});
    PopupMenu5 = fillMenu(popup("PopupMenu5"),
                          {{"User Information", "UserInformation2", &Tmainform::UserInformation2Click}});
    PopupMenu6 = fillMenu(popup("PopupMenu6"),
                          {{"Stamp Configuration", "StampConfiguration2", &Tmainform::StampConfiguration2Click}});

    popupOn(stampList, PopupMenu2);
    popupOn(senderlist, PopupMenu3);
    popupOn(mailinglist, PopupMenu4);
    for (QWidget* control : std::initializer_list<QWidget*>{Panel3, edt_username, edt_password, edt_hostname}) {
        popupOn(control, PopupMenu5);
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{Panel4, StartAutofilter, ManualFilter, GenerateStamp, StopAutoFilter}) {
        popupOn(control, PopupMenu6);
    }
}

void Tmainform::createTray() {
    trayIcon_ = new QSystemTrayIcon(AppIcon(), this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIcon_->setToolTip(ApplicationTitle().left(63));
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { run([&] { TrayMessage(reason); }); });
    if (trayAvailable()) trayIcon_->show();
}

void Tmainform::createTimers() {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { run(&Tmainform::ManualFilterClick); });
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, [this] { run(&Tmainform::printcurrenttime); });
}

}  // namespace kestrova
