// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the manual page kestrova.1 from the text --help prints, so the
// two never tell different stories. Run at build time.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/state/command_line.h"

namespace {

// roff reads a leading dot or quote as a request, and a backslash as an escape.
std::string Escaped(const std::string& line) {
    std::string out;
    for (const char c : line) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kestrova_manpage VERSION OUTPUT\n";
        return 2;
    }
    std::ostringstream page;
    page << ".TH KESTROVA 1 \"\" \"kestrova " << argv[1] << "\" \"User Commands\"\n"
         << ".SH NAME\nkestrova \\- keep a POP3 mailbox free of mail no stamp, sender or list authorises\n"
         << ".SH DESCRIPTION\n.nf\n";
    std::istringstream help(kestrova::HelpText(
        "Data folder: the program's own folder when it holds userinfo.cfg, else\n"
        "$XDG_DATA_HOME/kestrova (by default ~/.local/share/kestrova)."));
    for (std::string line; std::getline(help, line);) page << Escaped(line) << '\n';
    page << ".fi\n.SH LICENSE\nGPL\\-3.0\\-or\\-later\n";
    std::ofstream out(argv[2], std::ios::binary);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "kestrova_manpage: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
