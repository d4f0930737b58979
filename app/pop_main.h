// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the hub of the program. It shows the settings, the
// status, the processed mail and the three lists held in AppState, carries
// every command as one of its handlers, and keeps the program reachable from
// its tray icon while hidden.
#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gui_style.h"
#include "app/state/app_state.h"

class QFrame;
class QAction;
class QBoxLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kestrova {

class EntryListView;
class FilterRunner;
struct RunResult;
class DesktopNotices;
class TtEndSession;
class Tsenderform;
class Tmailinglistform;
class Tuserinfoform;
class Thelpform;
class Tstampconfigform;
class Tcreatestampform;
class Tdeletedmailform;
struct TimerDecision;

struct MainformOptions {
    std::string dataDir;                // with its trailing '/'; empty: the executable's folder
    std::optional<bool> trayAvailable;  // empty: ask the desktop
    std::function<void()> endProcess;   // empty: leave every event loop now
};

// Shows a desktop notification; false when it could not be shown.
using Notifier = std::function<bool(const QString& title, const QString& text, bool error)>;

class Tmainform : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs Formcreate, which makes the first filter run.
    explicit Tmainform(MainformOptions options = {});
    ~Tmainform() override;

    // Program entry, after the window is made: it stays hidden behind the
    // tray icon, or is shown where the desktop has no tray.
    void HideAtStart();
    // Program entry: the six dialogs, in their fixed order.
    void CreateDialogs();

    [[nodiscard]] AppState& state() { return state_; }
    [[nodiscard]] bool shown() const { return shown_; }
    [[nodiscard]] QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    [[nodiscard]] QTimer* timer1() const { return Timer1; }
    // A filter run is going on its own thread.
    [[nodiscard]] bool filterRunning() const;
    [[nodiscard]] Tsenderform* senderform() const { return senderform_.get(); }
    [[nodiscard]] Tmailinglistform* mailinglistform() const { return mailinglistform_.get(); }
    [[nodiscard]] Tuserinfoform* userinfoform() const { return userinfoform_.get(); }
    [[nodiscard]] Thelpform* helpform() const { return helpform_.get(); }
    [[nodiscard]] Tstampconfigform* stampconfigform() const { return stampconfigform_.get(); }
    [[nodiscard]] Tcreatestampform* createstampform() const { return createstampform_.get(); }
    // Made the first time Deleted Mail is chosen.
    [[nodiscard]] Tdeletedmailform* deletedmailform() const { return deletedmailform_.get(); }

    // The handlers. Each may raise; whoever calls one from an event goes
    // through run(), which reports the error. Virtual so that tests can see
    // which handler a control reaches.
    virtual void Formcreate();
    virtual void tooltraybtnClick();
    virtual void Restore1Click();
    virtual void QuitbtnClick();
    virtual void Exit1Click();
    virtual void WinShutdown(QObject* sender, bool& may_close);
    virtual void printcurrenttime();
    virtual void TrayMessage(QSystemTrayIcon::ActivationReason reason);

    virtual void ManualFilterClick();
    virtual void StartAutofilterClick();
    virtual void StopAutoFilterClick();
    virtual void StopFilteringClick();

    virtual void GenerateStampClick();
    virtual void CreateOwnStamp1Click();
    virtual void DeleteStamp1Click();
    virtual void printcurrentstamp();
    virtual void PrintCurrentStamptofile1Click();
    virtual void SaveStampList1Click();

    virtual void AddTrustedSender1Click();
    virtual void DeleteSender1Click();
    void TrustWithoutAuthentication1Click();
    virtual void SaveSendersList1Click();
    virtual void AddMailingList1Click();
    virtual void DeleteMailingList1Click();
    virtual void SaveMailingList1Click();

    virtual void UserInformation1Click();
    virtual void StampConfiguration1Click();
    virtual void About1Click();
    virtual void DeletedMail1Click();

    // Popup items with a handler of their own run the main one.
    void GenerateStamp1Click() { GenerateStampClick(); }
    void CreateOwnStamp2Click() { CreateOwnStamp1Click(); }
    void SaveStamp1Click() { SaveStampList1Click(); }
    void AddSender1Click() { AddTrustedSender1Click(); }
    void SaveSendersList2Click() { SaveSendersList1Click(); }
    void AddMailingList2Click() { AddMailingList1Click(); }
    void SaveMailingList2Click() { SaveMailingList1Click(); }
    void UserInformation2Click() { UserInformation1Click(); }
    void StampConfiguration2Click() { StampConfiguration1Click(); }
    void DeletedMail2Click() { DeletedMail1Click(); }

    // The run controls: "Stop Filtering" is enabled and the progress shown
    // only while a run is going; the tray icon and its tip follow.
    void setRunning(bool running);
    // total 0: not known yet, the bar only shows that work goes on.
    void showProgress(const QString& text, int done, int total);
    void setTrayState(TrayState state);
    [[nodiscard]] TrayState trayState() const { return trayState_; }

    // Desktop notifications; clicking one opens the window. A run that
    // deleted or kept aside nothing notifies nothing. An error that cannot
    // be shown as a notification gets the error box.
    void notifyRunResult(int deleted, int keptAside);
    void notifyError(const QString& text);
    // Shows the window in front: from a notification, or a second start.
    void bringToFront();
    // Empty (the default): the tray's message, else the desktop's
    // notification service.
    void setNotifier(Notifier notifier) { notifier_ = std::move(notifier); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using Handler = void (Tmainform::*)();
    struct MenuItem {
        const char* text;  // nullptr: a separator
        const char* name;
        Handler handler;
    };

    QWidget* createSettingsPanel(QWidget* client);
    QBoxLayout* createStatusPanels(QWidget* client);
    QWidget* createButtonBar(QWidget* client);
    QWidget* createProcessedMail(QWidget* client);
    QBoxLayout* createLists(QWidget* client);
    void createMainMenu();
    void createPopupMenus();
    void createTray();
    void createTimers();
    void createRunner();

    QMenu* fillMenu(QMenu* menu, std::initializer_list<MenuItem> items);
    QPushButton* addButton(QWidget* bar, const char* caption, const char* name, const char* hint, Handler handler);
    void popupOn(QWidget* control, QMenu* menu);

    // Runs one handler for an event: errors are reported, the window shows
    // the state afterwards, and nothing runs once the program is ending.
    template <typename Body>
    void run(Body&& body);
    void run(Handler handler);
    // An auto-filter tick: its error goes out as a notification, so that
    // no box waits for a user who is away.
    void runTimerTick();
    bool showNotice(const QString& title, const QString& text, bool error);

    // Before Quit, Exit or closing: with a list unsaved, asks to save it,
    // discard it or cancel; false for cancel. A failed save raises.
    bool mayEnd();
    // The session's end and the stop signals cannot ask: the lists are saved.
    void saveListsUnasked();
    void showSettings();  // the six settings fields
    void showState();     // status panels, Selected Stamp box, list selections
    void applyTimer(const TimerDecision& decision);
    enum class RunOrigin { Command, Timer };
    void startRun(RunOrigin origin);
    void runFinished(const RunResult& result);
    [[nodiscard]] bool trayAvailable() const;
    // The dialogs come after the window: a start-up error box lets the tray
    // menu and the window's commands run before they exist, and those that
    // need a dialog then do nothing.
    [[nodiscard]] bool dialogsMade() const;
    void endProcess();
    // Resizable down to a size that fits a small screen; starts at the kept
    // size, else at the designed one.
    void fitToScreen();
    // Writes the window's size when the user changed it.
    void keepWindowSize();

    MainformOptions options_;
    QSize designedSize_;
    QSize keptSize_;
    AppState state_;
    bool shown_ = false;
    bool ending_ = false;
    TrayState trayState_ = TrayState::Idle;
    Notifier notifier_;

    QFrame* Panel3 = nullptr;
    QLineEdit* edt_username = nullptr;
    QLineEdit* edt_password = nullptr;
    QLineEdit* edt_hostname = nullptr;
    QLineEdit* timersettingtext = nullptr;
    QLineEdit* operationsettingtext = nullptr;
    QLineEdit* securitysettingtext = nullptr;
    QLabel* currenttime = nullptr;
    QLabel* lastfilteredtime = nullptr;
    QLabel* statusbar1 = nullptr;
    QLabel* statusbar2 = nullptr;
    QFrame* Panel4 = nullptr;
    QPushButton* StartAutofilter = nullptr;
    QPushButton* ManualFilter = nullptr;
    QPushButton* StopFiltering = nullptr;
    QPushButton* GenerateStamp = nullptr;
    QPushButton* StopAutoFilter = nullptr;
    QPushButton* tooltraybtn = nullptr;
    QPushButton* Quitbtn = nullptr;
    QLabel* progresstext = nullptr;
    QProgressBar* progressbar = nullptr;
    EntryListView* MailHeadersList = nullptr;
    EntryListView* stampList = nullptr;
    QLineEdit* currentstamp = nullptr;
    EntryListView* senderlist = nullptr;
    EntryListView* mailinglist = nullptr;
    // Each list's group, whose caption marks unsaved changes, and its Save
    // commands, enabled only while there are some.
    struct ListControls {
        ListId list;
        QGroupBox* group = nullptr;
        QString caption;
        std::vector<QAction*> saves;
    };
    std::vector<ListControls> listControls_;
    QMenu* PopupMenu1 = nullptr;
    QAction* StopFiltering2 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction* TrustWithoutAuthentication1 = nullptr;
    QMenu* PopupMenu4 = nullptr;
    QMenu* PopupMenu5 = nullptr;
    QMenu* PopupMenu6 = nullptr;
    QMenu* PopupMenu7 = nullptr;  // the processed-mail list's
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    FilterRunner* runner_ = nullptr;
    RunOrigin runOrigin_ = RunOrigin::Command;
    bool inTimerTick_ = false;
    bool noListsNoticed_ = false;  // the run in Normal mode with empty lists was explained
    QSystemTrayIcon* trayIcon_ = nullptr;
    TtEndSession* tEndSession1 = nullptr;
    DesktopNotices* desktopNotices_ = nullptr;  // without a tray, where the desktop offers them

    std::unique_ptr<Tsenderform> senderform_;
    std::unique_ptr<Tmailinglistform> mailinglistform_;
    std::unique_ptr<Tuserinfoform> userinfoform_;
    std::unique_ptr<Thelpform> helpform_;
    std::unique_ptr<Tstampconfigform> stampconfigform_;
    std::unique_ptr<Tcreatestampform> createstampform_;
    std::unique_ptr<Tdeletedmailform> deletedmailform_;
};

}  // namespace kestrova
