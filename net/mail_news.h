// SPDX-License-Identifier: GPL-3.0-or-later
// Message composition kept from the program's first design. Idle: no
// command of this program builds or sends a message.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// Composes an internet message's header and body lines. Idle in this program.
class T_MailNews {
public:
    virtual ~T_MailNews() = default;
    std::string From;
    std::string Sender;
    std::string Subject;
    std::vector<std::string> Body;
    std::vector<std::string> Header;
    std::vector<std::string> MessageLines;
    std::string References;
    std::string ReplyTo;

    virtual void BuildMessage();
};

// Refers to one T_MailNews and owns a list of parts. Idle in this program.
class T_Mime {
public:
    T_MailNews* Mail = nullptr;
    std::string Text;
    std::vector<std::unique_ptr<T_MailNews>> Parts;
};

}  // namespace kestrova
