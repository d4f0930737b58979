// Which folder holds the data files.
#pragma once

#include <string>

namespace kestrova {

// explicit_dir when given (created when missing); otherwise the executable's
// folder, unless that is a system folder (/usr, /opt) or may not be written:
// then $XDG_DATA_HOME/kestrova (by default ~/.local/share/kestrova), created
// readable by the user alone. The result ends in '/'. Raises InOutError.
std::string ChooseDataDirectory(const std::string& explicit_dir);

}  // namespace kestrova
