// Program entry: the application, then the main window (whose creation makes
// the first filter run), then the dialogs, then the message loop.
#include <QApplication>
#include <cstdlib>

#include "app/gui_style.h"
#include "app/pop_main.h"
#include "net/ip_misc.h"

int main(int argc, char* argv[]) {
    kestrova::StartSocketLibrary();
    std::atexit(kestrova::StopSocketLibrary);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kestrova::AppIcon());
    // The window is not shown by the loop, and closing it ends the program
    // through its own handler.
    QApplication::setQuitOnLastWindowClosed(false);

    kestrova::Tmainform mainform;
    mainform.HideAtStart();
    mainform.CreateDialogs();
    return QApplication::exec();
}
