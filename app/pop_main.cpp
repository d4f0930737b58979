// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pop_main.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

#include "app/EndSession.h"
#include "app/state/autostart.h"
#include "app/state/filter_commands.h"
#include "app/state/stamp_commands.h"
#include "filter/header_cache.h"
#if KESTROVA_DESKTOP_NOTICES
#include "app/desktop_notice.h"
#endif
#include "app/desktop_clock.h"
#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/deletedmailfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "app/entry_list_view.h"
#include "app/error_report.h"
#include "app/filter_runner.h"
#include "app/gui_style.h"
#include "app/qt_text.h"
#include "core/text_file.h"
#include "filter/authenticated_trust.h"
#include "filter/filter_run.h"
#include "filter/header_reading.h"
#include "filter/quarantine.h"
#include "filter/trusted_lists.h"
#include "stamps/signature.h"
#include "stamps/stamp_list.h"

namespace kestrova {

namespace {

// An empty dataDir in the options falls back to the executable's folder; the constructor builds
// the data files from the result.
std::string DataDirectory(const MainformOptions& options) {
    return options.dataDir.empty() ? ExecutableDirectory() : options.dataDir;
}

// The longest texts the status panels show: their width is fixed with the
// window's, so they are wide enough for these from the start.
const char* const kLongestStatusTexts[] = {
    "Finished Filtering... Waiting...",
    "Last Filtered at 12:59:59 PM",
    "Current Time is 12:59:59 PM",
    "99999 email(s), 99999 deleted.",
};

// Also the tooltip that statusbar1 returns to whenever no status detail matches its current text.
const char* const kStatusHint = "Status of the program";

// The width is the larger of 250 design pixels and the widest of kLongestStatusTexts plus frame,
// indent and 8 design pixels. For example, at 96 dpi Dpi(250) is 200, and a text of 230 pixels
// with frame width 2 and indent 3 needs 230 + 10 + 6 = 246, so 246 wins. The height is derived the
// same way from the font's height.
QLabel* StatusPanel(QWidget* row, const char* name, const char* hint) {
    auto* panel = new QLabel(row);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setToolTip(QString::fromUtf8(hint));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setIndent(Dpi(4));
    int widest = 0;
    for (const char* text : kLongestStatusTexts) {
        widest = std::max(widest, panel->fontMetrics().horizontalAdvance(QString::fromUtf8(text)));
    }
    const int frame = 2 * panel->frameWidth() + 2 * panel->indent();
    panel->setMinimumSize(std::max(Dpi(250), widest + frame + Dpi(8)),
                          std::max(Dpi(33), panel->fontMetrics().height() + frame));
    return panel;
}

// Only the frame and its name; the caller gives it its layout and contents.
QFrame* RaisedPanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// A group holding one list or field; lists show at least `lines` lines at
// the font they use, and the designed size at the least.
QGroupBox* Group(QWidget* parent, const char* caption, QWidget* control, QSize design, int lines = 0) {
    // The control fills the box, and screen readers announce it by the group's caption.
    auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(Dpi(6), Dpi(2), Dpi(6), Dpi(4));
    layout->addWidget(control);
    NameForReaders(*control, group->title());
    // For example, 8 lines at a line spacing of 15 pixels plus Dpi(8), which is 8 at 120 dpi,
    // gives a least height of 128.
    if (lines > 0) control->setMinimumHeight(lines * control->fontMetrics().lineSpacing() + Dpi(8));
    // Called after the control's minimum height is set, so the group's least size takes it into
    // account as well as the designed size.
    SetLeastSize(*group, design);
    return group;
}

// The lists may shrink to this many lines when the window is made smaller
// than designed, so that it fits a small or highly scaled screen.
int LeastLines(const QFrame& list, int lines) {
    // For example, 2 lines at a line spacing of 15 with a frame width of 1 at 120 dpi give 30 + 2
    // + 4 = 36 pixels.
    return lines * list.fontMetrics().lineSpacing() + 2 * list.frameWidth() + Dpi(4);
}

// window.cfg holds one line, "<width>x<height>" in the desktop's units.
std::optional<QSize> ReadWindowSize(const std::string& path) {
    // The file is read with a limit of 64 bytes.
    std::string contents;
    try {
        // Any outcome other than OwnFileRead::Read gives no size, and the window opens at its
        // designed size.
        if (ReadOwnFile(path, 64, contents) != OwnFileRead::Read) return std::nullopt;
    } catch (const InOutError&) {
        return std::nullopt;  // an unreadable size only costs the default
    }
    const std::vector<std::string> lines = SplitTextLines(contents);
    if (lines.empty()) return std::nullopt;
    // Only the first line counts. "800x600" splits into two parts, while "800x600x2" gives three
    // parts and is refused.
    const QStringList parts = QString::fromLatin1(lines.front()).trimmed().split(u'x');
    if (parts.size() != 2) return std::nullopt;
    bool wide_ok = false;
    bool high_ok = false;
    const int width = parts[0].toInt(&wide_ok);
    const int height = parts[1].toInt(&high_ok);
    // Both numbers must parse and lie within 1..100000, so "0x600" or "800xabc" fall back to the
    // default.
    if (!wide_ok || !high_ok || width <= 0 || height <= 0 || width > 100000 || height > 100000) return std::nullopt;
    return QSize(width, height);
}

}  // namespace

// Every event reaches its handler through here: what escapes is reported,
// the window then shows the state, and nothing runs once the program ends.
template <typename Body>
void Tmainform::run(Body&& body) {
    // Once ending_ is set, events still queued (a tick, a click, a run's result through this path)
    // run no handler and do not redraw.
    if (ending_) return;
    // showState runs whether or not the body threw, so the panels show whatever the handler
    // managed to change before it failed.
    Guarded(std::forward<Body>(body));
    showState();
}

void Tmainform::run(Handler handler) {
    // Buttons and menus store plain member pointers; this overload wraps one in a lambda so it
    // takes the same guarded path.
    run([this, handler] { (this->*handler)(); });
}

Tmainform::Tmainform(MainformOptions options)
    : options_(std::move(options)),
      state_(DataFiles::In(DataDirectory(options_)), std::make_shared<DesktopClock>()) {
    // The constructor's order matters. The widgets come first, then the menus whose actions the
    // save loop looks up, then the timers, the runner, and the size, and the window is only placed
    // on the screen after that.
    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(QStringLiteral("Kestrova 1.3 User Authentication System"));
    setWindowIcon(AppIcon());
    setFont(FormFont());

    // Five bands from top to bottom; the designed size is the least, and a
    // larger font or scale makes the window as large as its captions need.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    auto* bands = new QVBoxLayout(client);
    bands->setContentsMargins(Dpi(8), Dpi(4), Dpi(8), Dpi(8));
    bands->setSpacing(Dpi(6));
    auto* top = new QHBoxLayout;
    top->setSpacing(Dpi(7));
    // The settings panel keeps its least width; the status column takes the rest of the row's
    // width.
    top->addWidget(createSettingsPanel(client));
    top->addLayout(createStatusPanels(client), 1);
    bands->addLayout(top);
    bands->addWidget(createButtonBar(client), 0, Qt::AlignHCenter);
    // The stretch factors 169 and 161 share extra height between the processed-mail list and the
    // row of lists in proportion to their designed heights.
    bands->addWidget(createProcessedMail(client), 169);
    bands->addLayout(createLists(client), 161);
    // The client's least size is the designed 793 by 538, or more where a larger font makes its
    // bands need more.
    SetLeastSize(*client, DpiSize(793, 538));
    createMainMenu();
    createPopupMenus();
    // listControls_ was filled by createLists. Each row of the names table holds the main-menu
    // save action and the popup save action of one list, and the row is chosen by the list's
    // ListId value used as an index.
    for (ListControls& controls : listControls_) {
        const char* const names[3][2] = {{"SaveStampList1", "SaveStamp1"},
                                         {"SaveSendersList1", "SaveSendersList2"},
                                         {"SaveMailingList1", "SaveMailingList2"}};
        for (const char* name : names[static_cast<int>(controls.list)]) {
            // findChild searches the window's whole tree, so it finds actions of the menu bar and
            // of the popup menus alike; this is why both menus must be built before this loop.
            // showState enables these actions only while their list is unsaved.
            controls.saves.push_back(findChild<QAction*>(QString::fromLatin1(name)));
        }
    }
    createTimers();
    createRunner();
    // trayIcon_ does not exist yet, so setRunning(false) only stores the tray state and hides the
    // progress parts; createTray shows the stored state later.
    setRunning(false);
    // fitToScreen reads window.cfg from state_, which is already built, and the window must have
    // its size before CentreOnScreen places it.
    fitToScreen();
    CentreOnScreen(*this);

    // When the desktop session ends, nobody can answer the save question, so the lists are saved
    // unasked and ok is set through WinShutdown.
    tEndSession1 = new TtEndSession(this);
    tEndSession1->OnEndSession = [this](QObject* sender, bool& ok) {
        // ok is captured by reference. If ending_ is already set, run skips the body and ok keeps
        // the value it came with.
        run([&] {
            saveListsUnasked();
            WinShutdown(sender, ok);
        });
    };
    tEndSession1->Loaded();

    // Formcreate goes through run like any event, so a failure while loading is reported in a box
    // instead of ending the constructor with an exception.
    run(&Tmainform::Formcreate);
}

Tmainform::~Tmainform() {
    // Joins the run's thread while state_ and the widgets its hooks touch still exist; stopAndWait
    // drops the result, so no hook reaches a half-destroyed window.
    runner_->stopAndWait();
    // The list views read the lists in state_, which is gone before the
    // base class deletes the child widgets: the views go first.
    delete takeCentralWidget();
}

// --- start-up and the end of the program ------------------------------

void Tmainform::Formcreate() {
    // SetCloseButtonOnly replaces all window flags, so the maximise hint has to be added after it,
    // or it would be lost.
    SetCloseButtonOnly(*this);
    // Resizable, so it may also fill the screen; ToolTray stays the way to
    // put it away.
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    // The tray is made here, after the constructor's setRunning, and it takes the tray state
    // already stored.
    createTray();
    showState();  // the start texts of the status panels
    // The clock tick, once a second (set in createTimers).
    Timer2->start();
    {
        // The user settings show also when a later file fails to load: the
        // fields then hold what the next run logs in with.
        const auto show = qScopeGuard([this] { showSettings(); });
        // If loading throws, the exception leaves Formcreate here: the guard still shows the
        // settings, but the auto-filter does not start and no first run is made. run then reports
        // the error.
        LoadDataFiles(state_);
    }
    // Follows the saved timer setting and makes the first run at once.
    StartAutofilterClick();
    shown_ = false;
}

bool Tmainform::trayAvailable() const {
    // An explicit value in the options replaces the desktop's answer.
    return options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

// Called by the program's entry after the window is built; the window is never shown by the
// message loop on its own.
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

// Until these exist, dialogsMade() is false and the handlers that need a dialog do nothing; they
// are made after the window, once start-up has run.
void Tmainform::CreateDialogs() {
    senderform_ = std::make_unique<Tsenderform>(this);
    mailinglistform_ = std::make_unique<Tmailinglistform>(this);
    userinfoform_ = std::make_unique<Tuserinfoform>(this);
    // The lambda reads state_ when it is called, so it uses the header cache and user settings
    // current at that moment, not those at creation.
    userinfoform_->detectIdentity = [this] { return ToQt(DetectIdentity(state_.files.headerCache, CacheOwnerOf(state_.user))); };
    helpform_ = std::make_unique<Thelpform>(this, state_.files.dataDir);
    stampconfigform_ = std::make_unique<Tstampconfigform>(this);
    createstampform_ = std::make_unique<Tcreatestampform>(this);
}

// ToolTray hides the window when a tray exists to bring it back, and minimises it otherwise.
void Tmainform::tooltraybtnClick() {
    if (trayAvailable()) {
        hide();
    } else {
        showMinimized();  // hidden, it could never come back without a tray
    }
    // Cleared so that the next Restore or tray click shows the window again.
    shown_ = false;
}

// shown_ tracks whether the program itself has shown the window. While it is true, Restore does
// nothing; bringToFront handles the minimised case separately.
void Tmainform::Restore1Click() {
    if (shown_) return;
    show();
    shown_ = true;
}

// A single click restores the window, and a right click opens the tray menu at the pointer. Other
// activations, such as a double click, do nothing.
void Tmainform::TrayMessage(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        Restore1Click();
    } else if (reason == QSystemTrayIcon::Context) {
        PopupMenu1->popup(QCursor::pos());
    }
}

// A second call while already ending skips the save question; otherwise a Cancel in mayEnd keeps
// the program running.
void Tmainform::QuitbtnClick() {
    if (!ending_ && !mayEnd()) return;
    // Ending from here on: what the pending events bring (a run's result, a
    // tick) must not open a box that holds the end.
    ending_ = true;
    // The tray icon is removed at once, so the tray shows nothing while the end is under way.
    delete trayIcon_;
    trayIcon_ = nullptr;
    // Pending events run now. run skips their handlers because ending_ is set, and runFinished
    // returns after hiding the run controls.
    QCoreApplication::processEvents();
    endProcess();
}

void Tmainform::Exit1Click() { QuitbtnClick(); }

// may_close is set before the end begins, so the close event that asked is accepted; endProcess is
// what actually ends the program.
void Tmainform::WinShutdown(QObject* /*sender*/, bool& may_close) {
    may_close = true;
    endProcess();
}

// may_close starts as ending_, so a close during the end is accepted without a question. A Cancel,
// or an error in mayEnd, leaves it false, and the close is ignored.
void Tmainform::closeEvent(QCloseEvent* event) {
    bool may_close = ending_;
    run([&] {
        if (ending_ || mayEnd()) WinShutdown(this, may_close);
    });
    event->setAccepted(may_close);
}

// The question names every unsaved list, joined by "and". For example, two unsaved lists give
// "Save the changes to A and B before Kestrova ends?".
bool Tmainform::mayEnd() {
    QStringList unsaved;
    for (const ListId list : kAllLists) {
        if (ListUnsaved(state_, list)) unsaved << QString::fromUtf8(ListCaption(list));
    }
    if (unsaved.isEmpty()) return true;
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(),
                    QStringLiteral("Save the changes to %1 before Kestrova ends?")
                        .arg(unsaved.join(QStringLiteral(" and "))),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("savequestion"));
    box.setInformativeText(QStringLiteral("Changes not saved are lost when the program ends."));
    box.setDefaultButton(QMessageBox::Save);
    // A failing SaveList throws out of mayEnd, so the caller's run reports it and the program does
    // not end. Closing the box with Escape gives Cancel, which falls to the default and returns
    // false.
    switch (box.exec()) {
        case QMessageBox::Save:
            for (const ListId list : kAllLists) {
                if (ListUnsaved(state_, list)) SaveList(state_, list);
            }
            return true;
        case QMessageBox::Discard:
            return true;
        default:
            return false;
    }
}

// Each list is saved on its own, so one list that fails to save is logged and does not stop the
// next one.
void Tmainform::saveListsUnasked() {
    for (const ListId list : kAllLists) {
        if (!ListUnsaved(state_, list)) continue;
        // Nobody is there to answer a box: the error goes to the log.
        Guarded([&] { SaveList(state_, list); },
                [](const QString& text) { std::cerr << "kestrova: " << text.toStdString() << '\n'; });
    }
}

// First the window is fixed at its full designed layout, and that size becomes designedSize_. Then
// each list may drop to two lines, and the minimum heights of each group and of the client are
// recomputed from their layouts.
void Tmainform::fitToScreen() {
    // The designed layout gives the size a new window starts at; below it
    // the lists give up lines, down to a few each.
    FixToLayout(*this);
    designedSize_ = size();
    for (auto [list, lines] : {std::pair{MailHeadersList, 2}, std::pair{stampList, 2}, std::pair{senderlist, 2},
                               std::pair{mailinglist, 2}}) {
        list->setMinimumHeight(LeastLines(*list, lines));
        auto* group = list->parentWidget();
        // The group's own minimum, set earlier by SetLeastSize from the designed size, is dropped
        // and its layout recomputed, so the new minimum comes from the two-line list.
        group->setMinimumHeight(0);
        group->layout()->invalidate();
        group->setMinimumHeight(group->minimumSizeHint().height());  // its caption counts too
    }
    QWidget* client = centralWidget();
    client->setMinimumHeight(0);
    client->layout()->invalidate();
    client->setMinimumHeight(client->minimumSizeHint().height());
    // FixToLayout set both the minimum and the maximum to one size; both are released before the
    // new, smaller minimum is set.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (layout() != nullptr) layout()->invalidate();
    setMinimumSize(minimumSizeHint());
    // The size kept in window.cfg wins over the designed one, when it reads as valid.
    QSize wanted = ReadWindowSize(state_.files.windowSize).value_or(designedSize_);
    if (const QScreen* screen = this->screen()) {
        // A size kept from a larger screen is brought within this one.
        const QRect frame = frameGeometry();
        // For example, an available area of 1366 by 728 with 2 by 32 pixels of frame and title
        // allows at most 1364 by 696.
        const QSize decoration = frame.size() - size();
        wanted = wanted.boundedTo(screen->availableGeometry().size() - decoration);
    }
    // The window never goes below its minimum, even where that minimum is larger than the screen.
    resize(wanted.expandedTo(minimumSize()));
    // keptSize_ starts at the size the window opens with, so keepWindowSize writes only a size the
    // user changed.
    keptSize_ = size();
}

void Tmainform::keepWindowSize() {
    // A maximised window keeps the size it comes back to.
    const QSize current = (isMaximized() || isFullScreen()) && normalGeometry().isValid() ? normalGeometry().size()
                                                                                          : size();
    // An unchanged size writes nothing.
    if (current == keptSize_) return;
    // A size that cannot be kept costs only the default next time.
    Guarded([&] { WriteFileBytes(state_.files.windowSize,
                                 QStringLiteral("%1x%2\r\n").arg(current.width()).arg(current.height()).toStdString(),
                                 FileAccess::ProgramOwn); },
            [](const QString& text) { std::cerr << "kestrova: " << text.toStdString() << '\n'; });
    // Recorded even when writing failed, so a second call during the same end does not try again
    // or log twice.
    keptSize_ = current;
}

void Tmainform::endProcess() {
    // Set first, so events handled during the join below, or in a nested loop, run no handler.
    ending_ = true;
    keepWindowSize();
    // A run still going is dropped without QUIT: nothing of it is deleted.
    runner_->stopAndWait();
    // An endProcess given in the options takes the place of ending the application.
    if (options_.endProcess) {
        options_.endProcess();
    } else {
        QCoreApplication::exit(0);  // every event loop, modal ones too, ends now
        // During start-up the main loop has yet to run: it ends as it starts.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

// Timer2's tick once a second; run then redraws the panels with the new time.
void Tmainform::printcurrenttime() { PrintCurrentTime(state_); }

// --- filter --------------------------------------------------------------

bool Tmainform::filterRunning() const { return runner_->busy(); }

// inTimerTick_ is set only inside runTimerTick, so a run started by the timer is marked Timer and
// its errors go out as notices instead of boxes.
void Tmainform::ManualFilterClick() { startRun(inTimerTick_ ? RunOrigin::Timer : RunOrigin::Command); }

void Tmainform::startRun(RunOrigin origin) {
    // A tick or a click while a run is going starts nothing.
    if (!runner_->start(TakeSnapshot(state_))) return;
    // The origin is set only after a start succeeded, so a refused click does not change the
    // origin of the run under way.
    runOrigin_ = origin;
    setRunning(true);
}

void Tmainform::runFinished(const RunResult& result) {
    // The run controls go away first, even during the end, when nothing else is done with the
    // result.
    setRunning(false);
    if (ending_) return;
    // A tick finds nobody at the screen: its error goes out as a notice.
    const auto report = [this](const QString& text) {
        if (runOrigin_ == RunOrigin::Timer) {
            notifyError(text);
        } else {
            setTrayState(TrayState::Failed);
            ReportError(text);
        }
    };
    // If applying the result throws, done is false and report alone sets the tray state: Failed,
    // with a notice for a timer run or a box otherwise.
    const bool done = Guarded([&] { ApplyRunResult(state_, result); }, report);
    if (done) {
        // A run the user stopped has not failed, wherever it was stopped.
        const bool failed = result.reach == RunResult::Reach::NotConnected && !result.stopped;
        setTrayState(failed ? TrayState::Failed : TrayState::Idle);
        notifyRunResult(result.deleted, static_cast<int>(result.copies));
        // Said once, not at every tick, until a list gains an entry.
        if (result.noListsGuard && !noListsNoticed_) showNotice(ApplicationTitle(), ToQt(kNoListsReason), false);
        // Only a run that reached Filtered updates the mark. A filtered run without the guard
        // clears it, so the notice is given again the next time the guard applies.
        if (result.reach == RunResult::Reach::Filtered) noListsNoticed_ = result.noListsGuard;
    }
    // A run keeps copies and purges old ones; the folders it made may be
    // new to the window's watch.
    if (deletedmailform_ && deletedmailform_->isVisible()) deletedmailform_->refresh();
    showState();
}

// Sets the timer from the saved setting, then runs at once without waiting for the first tick.
void Tmainform::StartAutofilterClick() {
    applyTimer(StartAutoFilter(state_));
    ManualFilterClick();
}

void Tmainform::StopAutoFilterClick() { applyTimer(kestrova::StopAutoFilter(state_)); }

// Only asks the run to stop; its result still arrives through runFinished.
void Tmainform::StopFilteringClick() { runner_->stop(); }

void Tmainform::runTimerTick() {
    inTimerTick_ = true;
    // The guard clears the flag after run returns, whatever happens inside it.
    const auto after = qScopeGuard([this] { inTimerTick_ = false; });
    run(&Tmainform::ManualFilterClick);
}

// --- run controls and notifications ---------------------------------------

void Tmainform::setRunning(bool running) {
    StopFiltering->setEnabled(running);
    StopFiltering2->setEnabled(running);
    if (running) {
        progresstext->clear();
        // A range of 0 to 0 shows a busy bar until the first progress report brings a total.
        progressbar->setRange(0, 0);
    }
    progresstext->setVisible(running);
    progressbar->setVisible(running);
    if (running) {
        setTrayState(TrayState::Running);
    } else if (trayState_ == TrayState::Running) {
        setTrayState(TrayState::Idle);
    }
}

void Tmainform::showProgress(const QString& text, int done, int total) {
    progresstext->setText(text);
    if (total > 0) {
        progressbar->setRange(0, total);
        // For example, done 12 of a total of 10 shows a full bar, and a total of 0 goes back to
        // the busy bar.
        progressbar->setValue(std::clamp(done, 0, total));
    } else {
        progressbar->setRange(0, 0);
    }
}

void Tmainform::setTrayState(TrayState state) {
    trayState_ = state;
    // Before createTray, and after Quit deletes the icon, only the stored state changes;
    // createTray shows it later.
    if (trayIcon_ == nullptr) return;
    // The title is cut to 63 characters before a state's suffix is added.
    QString tip = ApplicationTitle().left(63);
    if (state == TrayState::Running) tip += QStringLiteral(" - filtering...");
    if (state == TrayState::Failed) tip += QStringLiteral(" - last run failed");
    trayIcon_->setIcon(TrayIconFor(state));
    trayIcon_->setToolTip(tip);
}

namespace {

QString Count(int n, const char* one, const char* many) {
    // For example, Count(1, ...) gives "1 message deleted" and Count(3, ...) gives "3 messages
    // deleted".
    return QString::number(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}

}  // namespace

void Tmainform::notifyRunResult(int deleted, int keptAside) {
    QStringList parts;
    if (deleted > 0) parts << Count(deleted, "message deleted", "messages deleted");
    if (keptAside > 0) parts << Count(keptAside, "message kept aside", "messages kept aside");
    // For example, 2 deleted and 1 kept aside gives "2 messages deleted, 1 message kept aside.
    // Click to open the window."; with neither, nothing is shown.
    if (parts.isEmpty()) return;
    showNotice(ApplicationTitle(), parts.join(QStringLiteral(", ")) + QStringLiteral(". Click to open the window."),
               false);
}

void Tmainform::notifyError(const QString& text) {
    setTrayState(TrayState::Failed);
    const QString shown = ErrorReportText(text);
    // Where no notice could be shown, the error is shown as a report box, so it still reaches the
    // user.
    if (!showNotice(ApplicationTitle(), shown, true)) ReportError(shown);
}

bool Tmainform::showNotice(const QString& title, const QString& text, bool error) {
    // The ways are tried in order: a notifier set on the window, then the tray's balloon messages,
    // then desktop notices where the build has them; without any of these the result is false.
    if (notifier_) return notifier_(title, text, error);
    if (trayIcon_ != nullptr && trayAvailable() && QSystemTrayIcon::supportsMessages()) {
        trayIcon_->showMessage(title, text, error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
        return true;
    }
#if KESTROVA_DESKTOP_NOTICES
    if (desktopNotices_ == nullptr) {
        // Made on the first notice and kept; its signals connect only once.
        desktopNotices_ = new DesktopNotices(this);
        connect(desktopNotices_, &DesktopNotices::clicked, this, [this] { run([this] { bringToFront(); }); });
        // A refused error notice still reaches the user.
        connect(desktopNotices_, &DesktopNotices::unshown, this, [this](const QString& unshown, bool was_error) {
            if (was_error) run([&] { ReportError(unshown); });
        });
    }
    return desktopNotices_->show(title, text, error);
#else
    return false;
#endif
}

void Tmainform::bringToFront() {
    // Restore shows a hidden window; showNormal then brings back one that was minimised instead.
    Restore1Click();
    // Without a tray the window may be minimised rather than hidden.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void Tmainform::applyTimer(const TimerDecision& decision) {
    // For example, an enabled decision without restartCountdown leaves a running countdown as it
    // is, while a restart, or a stopped timer, starts the count again from intervalMs.
    if (!decision.enable) {
        Timer1->stop();
    } else if (decision.restartCountdown || !Timer1->isActive()) {
        Timer1->start(decision.intervalMs);
    }
}

// --- stamps ------------------------------------------------------------

void Tmainform::GenerateStampClick() { kestrova::GenerateStamp(state_); }

// createstampform_ is the last dialog CreateDialogs makes, so its presence means that all of them
// are made.
bool Tmainform::dialogsMade() const { return createstampform_ != nullptr; }

void Tmainform::CreateOwnStamp1Click() {
    if (!dialogsMade()) return;
    // A cancelled dialog gives no value and adds nothing.
    if (const auto typed = createstampform_->ask()) AddOwnStamp(state_, FromQt(*typed));
}

void Tmainform::DeleteStamp1Click() { DeleteStamp(state_); }

void Tmainform::printcurrentstamp() { RefreshSelectedStamp(state_); }

void Tmainform::PrintCurrentStamptofile1Click() {
    PrintStampToSignature(state_.files, state_.stamps.signaturePath, state_.currentstamp);
}

void Tmainform::SaveStampList1Click() { SaveStampList(state_); }

// --- trusted senders and mailing lists ---------------------------------

void Tmainform::AddTrustedSender1Click() {
    if (!dialogsMade()) return;
    if (const auto typed = senderform_->ask()) AddTrustedEntry(state_.senderlist, FromQt(*typed));
}

void Tmainform::DeleteSender1Click() {
    // The entry's text is taken before the delete, since its index names nothing afterwards.
    const auto selected = state_.senderlist.selected();
    const std::string entry = selected ? state_.senderlist.at(*selected) : std::string();
    DeleteSelectedEntry(state_.senderlist);
    // With no selection nothing was deleted, and no mark is touched.
    if (!selected) return;
    // A mark outliving its sender would come back with the address.
    SetTrustWithoutAuthentication(state_, entry, false);
    // The marks are read through the model's setMarked callback, so the view needs telling that
    // they changed.
    senderlist->entryModel()->markChanged();
}

void Tmainform::TrustWithoutAuthentication1Click() {
    const auto selected = state_.senderlist.selected();
    if (!selected) return;
    const std::string entry = state_.senderlist.at(*selected);
    // Flips the entry's mark, from on to off or from off to on.
    SetTrustWithoutAuthentication(state_, entry, !TrustedWithoutAuthentication(state_, entry));
    senderlist->entryModel()->markChanged();
}

void Tmainform::SaveSendersList1Click() { SaveSendersList(state_); }

void Tmainform::AddMailingList1Click() {
    if (!dialogsMade()) return;
    // Same pattern as Add Sender: a cancelled dialog adds nothing.
    if (const auto typed = mailinglistform_->ask()) AddTrustedEntry(state_.mailinglist, FromQt(*typed));
}

void Tmainform::DeleteMailingList1Click() { DeleteSelectedEntry(state_.mailinglist); }

void Tmainform::SaveMailingList1Click() { SaveMailingList(state_); }

// --- settings and About --------------------------------------------------

namespace {

// Shows the dialog until it is cancelled or take accepts its values. Text
// the files cannot hold is reported and the dialog comes back as the user
// left it, so nothing typed is lost.
template <typename Take>
void ShowUntilTaken(TInputForm& form, Take&& take) {
    // Only an InputError shows the dialog again. Any other exception leaves the loop and reaches
    // the caller's run, which reports it.
    for (;;) {
        form.exec();
        if (!form.confirmed) return;
        try {
            take();
            return;
        } catch (const InputError&) {
            ReportCurrentException();
        }
    }
}

}  // namespace

void Tmainform::UserInformation1Click() {
    if (!dialogsMade()) return;
    Tuserinfoform& form = *userinfoform_;
    const UserSettings& user = state_.user;
    // The fields are filled from state_ at each opening, so edits from a cancelled dialog are gone
    // next time. Inside the loop they are not refilled, so a refused value stays as it was typed.
    form.userid->setText(ToQt(user.userId));
    form.password->setText(ToQt(user.password));
    form.popserver->setText(ToQt(user.popServer));
    form.fingerprint->setText(ToQt(user.pinnedFingerprint));
    form.timersetting->setItemIndex(user.timerSetting);
    form.operationsetting->setItemIndex(user.operationMode);
    form.setModeNote(user.operationMode, ToQt(NormalModeNote(state_)));
    form.securitysetting->setItemIndex(user.security);
    form.keepcopies->setChecked(user.keepCopies);
    form.keepdays->setValue(user.keepDays);
    form.keepdays->setEnabled(user.keepCopies);
    // Read once, before the dialog, so autostart is removed only when it was on when the dialog
    // opened.
    const bool autostarting = IsAutostartEnabled();
    form.autostart->setChecked(autostarting);
    form.authservid->setText(ToQt(user.authservId));
    form.identitynote->clear();
    ShowUntilTaken(form, [&] {
        // Settings taken from the dialog show even when writing them fails.
        const auto show = qScopeGuard([this] { showSettings(); });
        UserSettings taken;
        // A value left as shown keeps its bytes; a typed one is UTF-8.
        taken.userId = FromQtKeeping(form.userid->text(), state_.user.userId);
        taken.password = FromQtKeeping(form.password->text(), state_.user.password);
        taken.popServer = FromQtKeeping(form.popserver->text(), state_.user.popServer);
        // The fingerprint is always converted from the typed text, without keeping old bytes.
        taken.pinnedFingerprint = FromQt(form.fingerprint->text());
        taken.timerSetting = form.timersetting->itemIndex();
        taken.operationMode = form.operationsetting->itemIndex();
        taken.security = form.securitysetting->itemIndex();
        taken.keepCopies = form.keepcopies->isChecked();
        taken.keepDays = form.keepdays->value();
        taken.authservId = FromQtKeeping(form.authservid->text(), state_.user.authservId);
        // If saving throws an InputError, the dialog comes back with what was typed; the timer and
        // autostart below are not touched then.
        SaveUserInformation(state_, std::move(taken));
        // Applied after the save, so the timer follows the setting just stored.
        applyTimer(FollowTimerSetting(state_));
        if (form.autostart->isChecked()) {
            // Rewritten at each confirm, so it follows a moved program.
            const bool default_folder =
                SameDirectory(state_.files.dataDir, DefaultDataDirectory(ExecutableDirectory()));
            // The default folder is passed as an empty string, so the autostart entry names a
            // folder only when another one is in use.
            EnableAutostart(ExecutablePath(), default_folder ? std::string() : state_.files.dataDir);
        } else if (autostarting) {
            DisableAutostart();
        }
    });
}

void Tmainform::StampConfiguration1Click() {
    if (!dialogsMade()) return;
    Tstampconfigform& form = *stampconfigform_;
    form.stampsize->setItemIndex(state_.stamps.stampSizeIndex);
    form.expirydate->setItemIndex(state_.stamps.expiryIndex);
    form.signaturefiletext->setText(ToQt(state_.stamps.signaturePath));
    // The signature path keeps its stored bytes when its text is left as shown.
    ShowUntilTaken(form, [&] {
        SaveStampConfiguration(state_, StampSettings{form.stampsize->itemIndex(), form.expirydate->itemIndex(),
                                                     FromQtKeeping(form.signaturefiletext->text(),
                                                                   state_.stamps.signaturePath)});
    });
}

void Tmainform::About1Click() {
    // isopen stops a second About, for example from the tray menu, while this one's modal loop is
    // running.
    if (!dialogsMade() || helpform_->isopen) return;
    helpform_->isopen = true;
    // The guard clears isopen however exec returns.
    const auto closed = qScopeGuard([this] { helpform_->isopen = false; });
    helpform_->exec();
}

void Tmainform::DeletedMail1Click() {
    // The dialog is made on first use and kept, with its quarantine folder fixed at that moment.
    if (!deletedmailform_) {
        deletedmailform_ = std::make_unique<Tdeletedmailform>(this, QuarantineFolder(state_.files.dataDir));
        // The same path as Add Sender: the next run keeps this sender's mail.
        // Saved at once: the user sees it done, and the next run keeps
        // this sender's mail whatever happens to the window.
        deletedmailform_->trustSender = [this](const std::string& address) {
            // added stays empty when run caught an exception, or did nothing because the program
            // is ending, so the dialog can tell a failure from a sender not added.
            std::optional<bool> added;
            run([&] { added = TrustSenderNow(state_, address) == TrustOutcome::Added; });
            return added;
        };
        // The dialog decodes header text with the same function the program uses for reading
        // headers.
        deletedmailform_->decode = DecodeHeaderText;
    }
    deletedmailform_->show();
    deletedmailform_->raise();
    deletedmailform_->activateWindow();
}

// --- showing the state -----------------------------------------------------

void Tmainform::showSettings() {
    // Shows the stored user settings in the read-only fields; they change only through User
    // Information.
    edt_username->setText(ToQt(state_.user.userId));
    edt_password->setText(ToQt(state_.user.password));
    edt_hostname->setText(ToQt(state_.user.popServer));
    timersettingtext->setText(ToQt(TimerSettingText(state_.user.timerSetting)));
    operationsettingtext->setText(ToQt(OperationText(state_.user.operationMode)));
    securitysettingtext->setText(ToQt(SecurityText(state_.user.security)));
}

void Tmainform::showState() {
    currenttime->setText(ToQt(state_.currenttime));
    lastfilteredtime->setText(ToQt(state_.lastfilteredtime));
    statusbar1->setText(ToQt(state_.statusbar1));
    // The detail belongs to its status text; the panel's hint comes back
    // with the next status.
    const AppState::StatusDetail& detail = state_.statusDetail;
    // For example, a detail stored for the status "Connecting" explains that status only while
    // statusbar1 still shows "Connecting"; with any other text the panel falls back to
    // kStatusHint.
    const bool explained = !detail.text.empty() && state_.statusbar1 == detail.status;
    const QString hint = explained ? ToQt(detail.text) : QString::fromUtf8(kStatusHint);
    // The tooltip is set only when it differs, as this runs at every tick.
    if (statusbar1->toolTip() != hint) statusbar1->setToolTip(hint);
    statusbar2->setText(ToQt(state_.statusbar2));
    for (const ListControls& controls : listControls_) {
        const bool unsaved = ListUnsaved(state_, controls.list);
        // An unsaved list's caption gains " *"; controls.caption holds the caption without the
        // star, so the mark never doubles.
        const QString title = unsaved ? controls.caption + QStringLiteral(" *") : controls.caption;
        if (controls.group->title() != title) controls.group->setTitle(title);
        for (QAction* save : controls.saves) save->setEnabled(unsaved);
    }
    // Set only when it changed: this runs at every clock tick, and setting
    // the text would undo a stamp the user has marked to copy it.
    const QString stamp = ToQt(state_.currentstamp);
    if (currentstamp->text() != stamp) {
        currentstamp->setText(stamp);
        currentstamp->setCursorPosition(0);
    }
}

// --- building the window -------------------------------------------------

QWidget* Tmainform::createSettingsPanel(QWidget* client) {
    Panel3 = RaisedPanel(client, "Panel3");
    auto* grid = new QGridLayout(Panel3);
    grid->setContentsMargins(Dpi(4), Dpi(4), Dpi(4), Dpi(4));
    grid->setHorizontalSpacing(Dpi(2));
    grid->setVerticalSpacing(Dpi(2));
    const auto field = [&](const char* label, const char* name, const char* hint) {
        auto* edit = new QLineEdit(Panel3);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setToolTip(QString::fromUtf8(hint));
        // Wide enough for "10 minute(s)" and a usual host name at any font.
        edit->setMinimumWidth(std::max(Dpi(137), 16 * edit->fontMetrics().averageCharWidth()));
        edit->setCursor(Qt::ArrowCursor);
        // Each field goes on a new row of the grid, its label in the first column and the field in
        // the second.
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QString::fromUtf8(label), Panel3), row, 0);
        NameForReaders(*edit, QString::fromUtf8(label));
        grid->addWidget(edit, row, 1);
        return edit;
    };
    edt_username = field("UserID:", "edt_username", "Your UserID");
    edt_password = field("Password:", "edt_password", "Your Password");
    edt_hostname = field("Mail Server:", "edt_hostname", "Your Mail Server");
    timersettingtext = field("Timer Setting:", "timersettingtext", "Interval between Auto-Filters");
    operationsettingtext = field("Operation:", "operationsettingtext", "Mode of Operation");
    securitysettingtext = field("Security:", "securitysettingtext", "Connection security");
    // They show settings, which change only through User Information.
    for (QLineEdit* shown_only : {edt_username, edt_password, edt_hostname, timersettingtext, operationsettingtext,
                                  securitysettingtext}) {
        shown_only->setReadOnly(true);
    }
    edt_password->setEchoMode(QLineEdit::Password);
    edt_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
    // A stretching row after the fields takes any extra height, so the fields stay together at the
    // top.
    grid->setRowStretch(grid->rowCount(), 1);
    SetLeastSize(*Panel3, DpiSize(241, 132));
    return Panel3;
}

QBoxLayout* Tmainform::createStatusPanels(QWidget* client) {
    auto* column = new QVBoxLayout;
    column->setSpacing(Dpi(6));
    const auto row = [&](const char* name, QLabel*& left, const char* left_name, const char* left_hint,
                         QLabel*& right, const char* right_name, const char* right_hint) {
        QFrame* panel = RaisedPanel(client, name);
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(Dpi(8), Dpi(8), Dpi(8), Dpi(8));
        left = StatusPanel(panel, left_name, left_hint);
        right = StatusPanel(panel, right_name, right_hint);
        layout->addWidget(left);
        layout->addWidget(right);
        column->addWidget(panel);
    };
    row("Panel1", currenttime, "currenttime", "Current time", lastfilteredtime, "lastfilteredtime",
        "Time last filtered");
    row("Panel2", statusbar1, "statusbar1", kStatusHint, statusbar2, "statusbar2",
        "Number of emails processed");

    // The run's progress has a place of its own below, so the status texts
    // stay as they are; it keeps its room while idle, so nothing moves.
    auto* progress = new QHBoxLayout;
    progress->setContentsMargins(Dpi(8), 0, Dpi(8), 0);
    progresstext = new QLabel(client);
    progresstext->setObjectName(QStringLiteral("progresstext"));
    progresstext->setToolTip(QStringLiteral("Progress of the filter run"));
    progressbar = new QProgressBar(client);
    progressbar->setObjectName(QStringLiteral("progressbar"));
    progressbar->setToolTip(QStringLiteral("Progress of the filter run"));
    progressbar->setTextVisible(false);
    progressbar->setAccessibleName(QStringLiteral("Filter progress"));
    // Retaining their size while hidden keeps the row's height when setRunning hides them, so
    // nothing below moves between runs.
    for (QWidget* part : std::initializer_list<QWidget*>{progresstext, progressbar}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
    }
    // Empty while a run waits for its first report; this height keeps the row from collapsing.
    progresstext->setMinimumHeight(progresstext->fontMetrics().height());
    progress->addWidget(progresstext, 1);
    progress->addWidget(progressbar, 1);
    column->addLayout(progress);
    column->addStretch();
    return column;
}

QPushButton* Tmainform::addButton(QWidget* bar, const char* caption, const char* name, const char* hint,
                                  Handler handler) {
    auto* button = new QPushButton(QString::fromUtf8(caption), bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setCursor(Qt::PointingHandCursor);
    // At least 25 design pixels high, and as wide as the caption needs.
    SetLeastSize(*button, DpiSize(0, 25));
    bar->layout()->addWidget(button);
    // Every button goes through run, so its errors are reported and the state is shown after it.
    connect(button, &QPushButton::clicked, this, [this, handler] { run(handler); });
    return button;
}

QWidget* Tmainform::createButtonBar(QWidget* client) {
    Panel4 = RaisedPanel(client, "Panel4");
    auto* layout = new QHBoxLayout(Panel4);
    layout->setContentsMargins(Dpi(6), Dpi(4), Dpi(6), Dpi(4));
    StartAutofilter = addButton(Panel4, "Start &Auto-Filter", "StartAutofilter",
                                "Starts the auto-filter with your timer settings", &Tmainform::StartAutofilterClick);
    ManualFilter = addButton(Panel4, "Ma&nual Filter", "ManualFilter", "Perform a manual filter",
                             &Tmainform::ManualFilterClick);
    StopFiltering = addButton(Panel4, "Stop Filte&ring", "StopFiltering", "Stop the filter run under way",
                              &Tmainform::StopFilteringClick);
    GenerateStamp = addButton(Panel4, "&GenerateStamp", "GenerateStamp", "Generate an authorized stamp",
                              &Tmainform::GenerateStampClick);
    StopAutoFilter = addButton(Panel4, "St&op Auto-Filter", "StopAutoFilter", "Stop the auto-filter",
                               &Tmainform::StopAutoFilterClick);
    tooltraybtn = addButton(Panel4, "ToolTra&y", "tooltraybtn", "Minimize the application to the tooltray",
                            &Tmainform::tooltraybtnClick);
    Quitbtn = addButton(Panel4, "&Quit", "Quitbtn", "Terminate this program", &Tmainform::QuitbtnClick);
    QIcon ignore = style()->standardIcon(QStyle::SP_DialogIgnoreButton);
    // Styles that have no ignore icon fall back to the close icon.
    if (ignore.isNull()) ignore = style()->standardIcon(QStyle::SP_DialogCloseButton);  // styles without one
    Quitbtn->setIcon(ignore);
    SizeGlyphToText(*Quitbtn);
    // These two keep the bar's popup menu to themselves: right-clicking them
    // opens nothing.
    tooltraybtn->setContextMenuPolicy(Qt::PreventContextMenu);
    Quitbtn->setContextMenuPolicy(Qt::PreventContextMenu);
    SetLeastSize(*Panel4, DpiSize(681, 41));
    return Panel4;
}

QWidget* Tmainform::createProcessedMail(QWidget* client) {
    MailHeadersList = new EntryListView(state_.MailHeadersList, client);
    MailHeadersList->setObjectName(QStringLiteral("MailHeadersList"));
    MailHeadersList->setToolTip(QStringLiteral("Email headers on the mail server."));
    MailHeadersList->setFont(FixedPitchFont());
    QGroupBox* group = Group(client, "Processed Email:", MailHeadersList, DpiSize(777, 169), 8);
    group->setObjectName(QStringLiteral("GroupBox2"));
    // New lines come in at the end: they are brought into view.
    connect(qobject_cast<EntryListModel*>(MailHeadersList->model()), &EntryListModel::listChanged, MailHeadersList,
            [list = MailHeadersList, shown = 0]() mutable {
                const int rows = list->model()->rowCount();
                if (rows > shown) list->scrollToBottom();
                shown = rows;
            });
    return group;
}

QBoxLayout* Tmainform::createLists(QWidget* client) {
    stampList = new EntryListView(state_.stampList, client);
    stampList->setObjectName(QStringLiteral("stampList"));
    stampList->setToolTip(
        QStringLiteral("List of authorized stamps that are generated.  Right-click for options"));
    QGroupBox* stamps = Group(client, "Authorized Stamps:", stampList, DpiSize(241, 105), 4);
    // Only a selection made by the user refreshes the selected stamp.
    connect(stampList, &EntryListView::userSelected, this, [this] { run(&Tmainform::printcurrentstamp); });

    currentstamp = new QLineEdit(client);
    currentstamp->setObjectName(QStringLiteral("currentstamp"));
    currentstamp->setToolTip(QStringLiteral("User-selected stamp from list of authorized stamps"));
    currentstamp->setReadOnly(true);
    QGroupBox* selected = Group(client, "Selected Stamp:", currentstamp, DpiSize(241, 49));

    senderlist = new EntryListView(state_.senderlist, client);
    senderlist->setObjectName(QStringLiteral("senderlist"));
    // An entry is drawn as marked when the callback returns true for it; the text is the mark's
    // explanation.
    senderlist->entryModel()->setMarked(
        [this](const std::string& entry) { return TrustedWithoutAuthentication(state_, entry); },
        QStringLiteral("Trusted without authentication: its mail arrives forwarded"));
    senderlist->setToolTip(QStringLiteral(
        "List of trusted senders (from the FROM: & REPLY-TO: fields).  Right-click for options"));
    QGroupBox* senders = Group(client, "Trusted Senders:", senderlist, DpiSize(273, 161), 6);

    mailinglist = new EntryListView(state_.mailinglist, client);
    mailinglist->setObjectName(QStringLiteral("mailinglist"));
    mailinglist->setToolTip(QStringLiteral(
        "List of trusted mailing lists (from the TO: , CC: & SENDER: fields).  Right-click for options"));
    QGroupBox* lists = Group(client, "Trusted Mailing Lists:", mailinglist, DpiSize(249, 161), 6);
    for (auto [list, group] : {std::pair{ListId::Stamps, stamps}, std::pair{ListId::Senders, senders},
                               std::pair{ListId::MailingLists, lists}}) {
        // The caption is stored without the unsaved mark; showState adds the mark from it.
        listControls_.push_back({list, group, group->title(), {}});
    }

    // Three columns; the stamps and the Selected Stamp box share the left.
    auto* left = new QVBoxLayout;
    left->setSpacing(Dpi(4));
    left->addWidget(stamps, 1);
    left->addWidget(selected);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(Dpi(7));
    // The stretch factors follow the designed widths of 241, 273 and 249, so extra width is shared
    // in that proportion.
    columns->addLayout(left, 241);
    columns->addWidget(senders, 273);
    columns->addWidget(lists, 249);
    return columns;
}

QMenu* Tmainform::fillMenu(QMenu* menu, std::initializer_list<MenuItem> items) {
    for (const MenuItem& item : items) {
        // An item without text stands for a separator and has no action.
        if (item.text == nullptr) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        // Each action captures its handler and runs it through run, the same as the buttons.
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
    fillMenu(menu("&File", "File1"), {{"E&xit", "Exit2", &Tmainform::QuitbtnClick}});
    fillMenu(menu("F&ilter", "Filter1"),
             {{"&Start Auto-Filter", "StartAutoFilter1", &Tmainform::StartAutofilterClick},
              {"S&top Auto-Filter", "StopAutoFilter1", &Tmainform::StopAutoFilterClick},
              {separator, nullptr, nullptr},
              {"&Manual Filter", "ManualFilter1", &Tmainform::ManualFilterClick}});
    fillMenu(menu("&Stamp", "Stamp1"),
             {{"&Generate Stamp", "GenerateStamp2", &Tmainform::GenerateStampClick},
              {"&Create Own Stamp", "CreateOwnStamp1", &Tmainform::CreateOwnStamp1Click},
              {separator, nullptr, nullptr},
              {"&Delete Stamp", "DeleteStamp2", &Tmainform::DeleteStamp1Click},
              {separator, nullptr, nullptr},
              {"&Print Current Stamp to file", "PrintCurrentStamptofile1", &Tmainform::PrintCurrentStamptofile1Click},
              {separator, nullptr, nullptr},
              {"&Save Stamp List", "SaveStampList1", &Tmainform::SaveStampList1Click}});
    fillMenu(menu("S&enders", "Senders1"),
             {{"&Add Sender", "AddTrustedSender1", &Tmainform::AddTrustedSender1Click},
              {"&Delete Sender", "DeleteSender2", &Tmainform::DeleteSender1Click},
              {separator, nullptr, nullptr},
              {"&Save Senders List", "SaveSendersList1", &Tmainform::SaveSendersList1Click}});
    fillMenu(menu("&Mailing List", "MailingList1"),
             {{"&Add Mailing List", "AddMailingList1", &Tmainform::AddMailingList1Click},
              {"&Delete Mailing List", "DeleteMailingList2", &Tmainform::DeleteMailingList1Click},
              {separator, nullptr, nullptr},
              {"&Save Mailing List", "SaveMailingList1", &Tmainform::SaveMailingList1Click}});
    fillMenu(menu("&Tools", "Tools1"),
             {{"&User Information", "UserInformation1", &Tmainform::UserInformation1Click},
              {separator, nullptr, nullptr},
              {"&Stamp Configuration", "StampConfiguration1", &Tmainform::StampConfiguration1Click},
              {separator, nullptr, nullptr},
              {"&Deleted Mail", "DeletedMail1", &Tmainform::DeletedMail1Click}});
    fillMenu(menu("&Help", "Help1"), {{"&About", "About1", &Tmainform::About1Click}});
    // The desktop's usual keys, on the menu bar's items so that they work
    // wherever the focus is in the window.
    for (auto [name, key] : {std::pair{"Exit2", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                             std::pair{"ManualFilter1", QKeySequence(Qt::Key_F5)},
                             std::pair{"About1", QKeySequence(Qt::Key_F1)}}) {
        // The actions are found by the object names given above, anywhere under the menu bar, so
        // these names must match those items.
        bar->findChild<QAction*>(QString::fromLatin1(name))->setShortcut(key);
    }
}

void Tmainform::popupOn(QWidget* control, QMenu* menu) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // A list tells the point in its viewport, inside its frame.
    QWidget* origin = control;
    // A list reports the click point in its viewport's coordinates, so the point is mapped from
    // there to the screen.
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
    PopupMenu1 = fillMenu(popup("PopupMenu1"), {{"&Restore", "Restore1", &Tmainform::Restore1Click},
                                                {separator, nullptr, nullptr},
                                                {"&Manual Filter", "ManualFilter2", &Tmainform::ManualFilterClick},
                                                {"&Stop Filtering", "StopFiltering2", &Tmainform::StopFilteringClick},
                                                {separator, nullptr, nullptr},
                                                {"&About", "About2", &Tmainform::About1Click},
                                                {separator, nullptr, nullptr},
                                                {"E&xit", "Exit1", &Tmainform::Exit1Click}});
    // Kept so that setRunning enables this menu item together with the Stop Filtering button.
    StopFiltering2 = PopupMenu1->findChild<QAction*>(QStringLiteral("StopFiltering2"));
    PopupMenu2 = fillMenu(popup("PopupMenu2"),
                          {{"&Generate Stamp", "GenerateStamp1", &Tmainform::GenerateStamp1Click},
                           {"&Create Own Stamp", "CreateOwnStamp2", &Tmainform::CreateOwnStamp2Click},
                           {separator, nullptr, nullptr},
                           {"&Delete Stamp", "DeleteStamp1", &Tmainform::DeleteStamp1Click},
                           {separator, nullptr, nullptr},
                           {"&Print Current Stamp to file", "PrintCurrentStamptofile2",
                            &Tmainform::PrintCurrentStamptofile1Click},
                           {separator, nullptr, nullptr},
                           {"&Save Stamp List", "SaveStamp1", &Tmainform::SaveStamp1Click}});
    PopupMenu3 = fillMenu(popup("PopupMenu3"),
                          {{"&Add Sender", "AddSender1", &Tmainform::AddSender1Click},
                           {"&Delete Sender", "DeleteSender1", &Tmainform::DeleteSender1Click},
                           {separator, nullptr, nullptr},
                           {"&Trust Without Authentication", "TrustWithoutAuthentication1",
                            &Tmainform::TrustWithoutAuthentication1Click},
                           {separator, nullptr, nullptr},
                           {"&Save Senders List", "SaveSendersList2", &Tmainform::SaveSendersList2Click}});
    TrustWithoutAuthentication1 = PopupMenu3->findChild<QAction*>(QStringLiteral("TrustWithoutAuthentication1"));
    TrustWithoutAuthentication1->setCheckable(true);
    // The check shows the chosen entry's mark as the menu opens.
    connect(PopupMenu3, &QMenu::aboutToShow, this, [this] {
        const auto selected = state_.senderlist.selected();
        // Without a selection the item is disabled and unchecked.
        TrustWithoutAuthentication1->setEnabled(selected.has_value());
        TrustWithoutAuthentication1->setChecked(selected &&
                                                TrustedWithoutAuthentication(state_, state_.senderlist.at(*selected)));
    });
    PopupMenu4 = fillMenu(popup("PopupMenu4"),
                          {{"&Add Mailing List", "AddMailingList2", &Tmainform::AddMailingList2Click},
                           {"&Delete Mailing List", "DeleteMailingList1", &Tmainform::DeleteMailingList1Click},
                           {separator, nullptr, nullptr},
                           {"&Save Mailing List", "SaveMailingList2", &Tmainform::SaveMailingList2Click}});
    PopupMenu5 = fillMenu(popup("PopupMenu5"),
                          {{"&User Information", "UserInformation2", &Tmainform::UserInformation2Click}});
    PopupMenu6 = fillMenu(popup("PopupMenu6"),
                          {{"&Stamp Configuration", "StampConfiguration2", &Tmainform::StampConfiguration2Click}});
    PopupMenu7 = fillMenu(popup("PopupMenu7"), {{"&Deleted Mail", "DeletedMail2", &Tmainform::DeletedMail2Click}});

    popupOn(stampList, PopupMenu2);
    popupOn(senderlist, PopupMenu3);
    popupOn(mailinglist, PopupMenu4);
    popupOn(MailHeadersList, PopupMenu7);
    // The settings panel and its first three fields share the User Information menu.
    for (QWidget* control : std::initializer_list<QWidget*>{Panel3, edt_username, edt_password, edt_hostname}) {
        popupOn(control, PopupMenu5);
    }
    // The button bar and its first five buttons share the Stamp Configuration menu; ToolTray and
    // Quit have none.
    for (QWidget* control : std::initializer_list<QWidget*>{Panel4, StartAutofilter, ManualFilter, StopFiltering,
                                                            GenerateStamp, StopAutoFilter}) {
        popupOn(control, PopupMenu6);
    }
}

void Tmainform::createTray() {
    trayIcon_ = new QSystemTrayIcon(AppIcon(), this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    setTrayState(trayState_);  // its icon and tip
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { run([&] { TrayMessage(reason); }); });
    connect(trayIcon_, &QSystemTrayIcon::messageClicked, this, [this] { run([this] { bringToFront(); }); });
    // The icon is made even without a tray, so setTrayState and notices have something to refer
    // to; it is shown only where a tray exists.
    if (trayAvailable()) trayIcon_->show();
}

void Tmainform::createRunner() {
    FilterRunner::Hooks hooks;
    hooks.status = [this](const QString& text) {
        // A status from the run goes into state_ first, so showState, and any later redraw, shows
        // it.
        state_.statusbar1 = FromQt(text);
        showState();
    };
    hooks.progress = [this](const QString& text, std::size_t done, std::size_t total) {
        // The counts arrive as size_t and are narrowed to int for the progress bar.
        showProgress(text, static_cast<int>(done), static_cast<int>(total));
    };
    // Called only for the current run; a run that was waited for in stopAndWait never arrives
    // here.
    hooks.finished = [this](const RunResult& result) { runFinished(result); };
    runner_ = new FilterRunner(std::move(hooks), this);
}

void Tmainform::createTimers() {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Timer1 gets its interval from applyTimer, and starts only there.
    connect(Timer1, &QTimer::timeout, this, [this] { runTimerTick(); });
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    // The clock runs once a second and is started in Formcreate.
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, [this] { run(&Tmainform::printcurrenttime); });
}

}  // namespace kestrova
