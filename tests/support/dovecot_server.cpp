// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/dovecot_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {

namespace fs = std::filesystem;

namespace {

// start() execs this binary with -F, which keeps the master process in the foreground as the
// forked child, so its pid can be signalled and reaped.
constexpr const char* kDovecot = "/usr/sbin/dovecot";
// How long start() keeps polling for both greetings; kStopLimit is how long stopProcess() waits
// after SIGTERM before sending SIGKILL.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);

// A file that cannot be opened yields an empty string, so logText() still works before Dovecot has
// written either log.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close() so that a failure while flushing the last bytes also throws.
    if (!out) throw std::runtime_error("DovecotServer: cannot write " + path.string());
}

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Copies the fields out at once, because getpwnam returns a static buffer that the next lookup
// overwrites.
std::optional<Account> lookupUser(const char* name) {
    const passwd* pw = ::getpwnam(name);
    if (pw == nullptr) return std::nullopt;
    return Account{pw->pw_name, pw->pw_uid, pw->pw_gid};
}

std::string groupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    // A group without a name is written by its number, which the configuration also accepts as a
    // group.
    return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

// A port the kernel has just handed out; Dovecot binds it right after.
std::uint16_t freeLoopbackPort() {
    // Binding port 0 lets the kernel pick a free port; the socket is closed before Dovecot binds
    // it, so another process can take it in between, which the constructor's retry covers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("DovecotServer: socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("DovecotServer: no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Ready means a greeting came: the login process is up, not just the
// listening socket that the master opens first.
bool greets(std::uint16_t port, const std::string& greeting = "+OK", const std::string& farewell = "QUIT\r\n") {
    // Reads exactly greeting.size() bytes under a one-second receive timeout, so "+OK" checks only
    // the first three bytes; the farewell then ends the session so no idle login process is left
    // behind.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string reply(greeting.size(), '\0');
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::recv(fd, reply.data(), reply.size(), MSG_WAITALL) == static_cast<ssize_t>(reply.size()) &&
                    reply == greeting;
    if (ok) ::send(fd, farewell.data(), farewell.size(), MSG_NOSIGNAL);
    ::close(fd);
    return ok;
}

// Dovecot reads a message's virtual (CR LF) size from its file name, which
// spares it reading every message to answer LIST.
std::size_t crlfSize(const std::string& raw) {
    // For "a\nb\r\n" (5 bytes) only the first LF lacks a CR, giving 6.
    std::size_t size = raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) ++size;
    return size;
}

// The base name without the flags after ':'; mailbox order is its order.
std::string baseName(const std::string& file) { return file.substr(0, file.find(':')); }

}  // namespace

// An empty capability string makes writeConfig() leave out the imap_capability line.
DovecotServer::DovecotServer() : DovecotServer(std::string()) {}

DovecotServer::DovecotServer(const std::string& imapCapability) : imapCapability_(imapCapability) {
    // mkdtemp replaces the XXXXXX in place, so templ then holds the created folder's path.
    char templ[] = "/tmp/kestrova-dovecot-XXXXXX";
    if (::mkdtemp(templ) == nullptr) throw std::runtime_error("DovecotServer: mkdtemp failed");
    dir_ = templ;
    // A throwing constructor never runs the destructor, so stop() must remove the folder here.
    try {
        ca_ = std::make_unique<TestCa>(dir_, "dovecot");
        identity_ = ca_->Issue("dovecot-server", CertificateTraits{});
    } catch (...) {
        stop();
        throw;
    }
    // Each attempt runs writeConfig() again and so picks fresh ports; only a port clash is
    // retried, and any other error is thrown at once.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            writeConfig();
            start();
            return;
        } catch (const std::exception& e) {
            // Kills a half-started server before the ports are chosen again or the error is
            // thrown.
            stopProcess();
            // Another process may take the free port before Dovecot binds it.
            const bool portTaken = std::string(e.what()).find("Address already in use") != std::string::npos;
            if (portTaken && attempt < kAttempts) continue;
            stop();
            throw;
        }
    }
}

DovecotServer::~DovecotServer() { stop(); }

std::string DovecotServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void DovecotServer::writeConfig() {
    // Dovecot will not hand a mailbox to root. Run as root, it gets its
    // package's service users and mail belongs to nobody; run as an
    // ordinary user, every role is that user.
    std::string internalUser, internalGroup, loginUser;
    // The root branch needs 'nobody'; 'dovecot' and 'dovenull' are optional and fall back to
    // 'nobody' when the system lacks them.
    if (::geteuid() == 0) {
        const auto nobody = lookupUser("nobody");
        if (!nobody) throw std::runtime_error("DovecotServer: no user 'nobody' for the mail");
        const auto internal = lookupUser("dovecot");
        const auto login = lookupUser("dovenull");
        internalUser = internal ? internal->name : nobody->name;
        internalGroup = groupName(internal ? internal->gid : nobody->gid);
        loginUser = login ? login->name : nobody->name;
        // These ids go into the userdb line and are used by every chown here and in addMessage(),
        // so the mail processes can read and rename the files.
        mailUid_ = nobody->uid;
        mailGid_ = nobody->gid;
        // The mail processes have to reach their home inside the folder.
        ::chmod(dir_.c_str(), 0755);
    } else {
        mailUid_ = ::geteuid();
        mailGid_ = ::getegid();
        const passwd* pw = ::getpwuid(mailUid_);
        if (pw == nullptr) throw std::runtime_error("DovecotServer: current user has no name");
        internalUser = loginUser = pw->pw_name;
        internalGroup = groupName(mailGid_);
    }

    const fs::path dir(dir_);
    const fs::path home = dir / "home";
    maildir_ = (home / "Maildir").string();
    // The maildir needs cur, new and tmp; create_directories also makes the parents and leaves
    // existing folders alone.
    for (const fs::path& p : {dir / "run", dir / "state", home, fs::path(maildir_),
                              fs::path(maildir_) / "cur", fs::path(maildir_) / "new",
                              fs::path(maildir_) / "tmp"}) {
        fs::create_directories(p);
    }
    if (::geteuid() == 0) {
        for (const fs::path& p : {home, fs::path(maildir_), fs::path(maildir_) / "cur",
                                  fs::path(maildir_) / "new", fs::path(maildir_) / "tmp"}) {
            if (::chown(p.c_str(), mailUid_, mailGid_) != 0)
                throw std::runtime_error("DovecotServer: chown failed on " + p.string());
        }
    }

    // A passwd-file line: the user, the password with its {PLAIN} scheme, then empty fields.
    writeFile(dir / "passwd", user_ + ":{PLAIN}" + password_ + "::::::\n");
    // Each probe closes its socket, so the kernel may hand out the same port again; each loop
    // repeats until its port differs from all chosen before it.
    port_ = freeLoopbackPort();
    do {
        pop3sPort_ = freeLoopbackPort();
    } while (pop3sPort_ == port_);
    do {
        imapPort_ = freeLoopbackPort();
    } while (imapPort_ == port_ || imapPort_ == pop3sPort_);
    do {
        imapsPort_ = freeLoopbackPort();
    } while (imapsPort_ == port_ || imapsPort_ == pop3sPort_ || imapsPort_ == imapPort_);

    // The instance name carries the POP3 port, so two servers started at once get distinct
    // instances.
    std::ostringstream c;
    c << "base_dir = " << (dir / "run").string() << "\n"
      << "state_dir = " << (dir / "state").string() << "\n"
      << "log_path = " << (dir / "dovecot.log").string() << "\n"
      << "instance_name = kestrova-" << port_ << "\n"
      << "protocols = pop3 imap\n"
      << "listen = 127.0.0.1\n"
      << "ssl = yes\n"
      << "ssl_cert = <" << identity_.certFile << "\n"
      << "ssl_key = <" << identity_.keyFile << "\n"
      << "ssl_min_protocol = TLSv1.2\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = plain\n"
      << "auth_verbose = yes\n"
      // Tests try wrong passwords; the usual delay would only slow them.
      << "auth_failure_delay = 0\n"
      << "default_internal_user = " << internalUser << "\n"
      << "default_internal_group = " << internalGroup << "\n"
      << "default_login_user = " << loginUser << "\n"
      << "first_valid_uid = 1\n"
      << "first_valid_gid = 1\n"
      // Memory indexes: each session scans the maildir afresh, so files
      // written or removed behind Dovecot's back are always seen.
      << "mail_location = maildir:~/Maildir:INDEX=MEMORY\n"
      << "mail_fsync = never\n"
      << "pop3_no_flag_updates = yes\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
      << (dir / "passwd").string() << "\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mailUid_ << " gid=" << mailGid_
      << " home=" << home.string() << "\n}\n"
      << "service pop3-login {\n  chroot =\n"
      << "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << port_ << "\n  }\n"
      << "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " << pop3sPort_
      << "\n    ssl = yes\n  }\n}\n"
      // Without its penalty socket, auth adds no growing delay to each
      // failed login from the same address.
      << "service imap-login {\n  chroot =\n"
      << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imapPort_ << "\n  }\n"
      << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imapsPort_
      << "\n    ssl = yes\n  }\n}\n"
      << "namespace inbox {\n  inbox = yes\n  mailbox Spam {\n    auto = create\n    special_use = \\Junk\n  }\n}\n"
      // New mail reaches an idling client at once, not at the next check.
      << "mailbox_idle_check_interval = 1 secs\n"
      << (imapCapability_.empty() ? std::string() : "imap_capability = " + imapCapability_ + "\n")
      << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
      << "service auth-worker {\n  user = $default_internal_user\n}\n";
    writeFile(dir / "dovecot.conf", c.str());
}

void DovecotServer::start() {
    const std::string conf = dir_ + "/dovecot.conf";
    const std::string out = dir_ + "/stderr.log";
    // Removed so that logText() after a failed retry shows only this attempt's log.
    fs::remove(fs::path(dir_) / "dovecot.log");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("DovecotServer: fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server
        // goes down with the process that started it, should that crash.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // exits rather than start an orphaned server.
        if (::getppid() != parent) ::_exit(127);
        // Dovecot's own output goes to stderr.log, which logText() includes in failure messages.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        const int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, STDIN_FILENO);
        ::execl(kDovecot, kDovecot, "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Both the POP3 and the IMAP login process must greet; each failed round checks whether the
    // child has already exited and whether the deadline has passed.
    while (!greets(port_) || !greets(imapPort_, "* OK", "a LOGOUT\r\n")) {
        int status = 0;
        // The child has exited and been reaped; clearing pid_ keeps stopProcess() from signalling
        // a pid that may since have been reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("Dovecot did not start:\n" + logText());
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("Dovecot did not open its port in time:\n" + logText());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DovecotServer::stop() {
    stopProcess();
    // An empty dir_ means the folder is already gone, so stop() can run again from the destructor
    // after a failed constructor.
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

void DovecotServer::stopProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        int status = 0;
        // Polls every 5 ms until the child is reaped; past the deadline it is killed and reaped
        // with a blocking wait.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
}

std::string DovecotServer::logText() const {
    return readFile(fs::path(dir_) / "stderr.log") + readFile(fs::path(dir_) / "dovecot.log");
}

void DovecotServer::addMessage(const std::string& raw_rfc822) {
    // Each message gets its own second in the name: Dovecot numbers new
    // files by that time stamp, so the mailbox keeps the order of adding.
    const std::uint64_t seq = nextSeq_++;
    // For seq 1 the name starts "1000000001.M1P<pid>.kestrova"; adding 1000000000 keeps the
    // leading number at ten digits, so text order matches adding order.
    const std::string name = std::to_string(1000000000 + seq) + ".M" + std::to_string(seq) + "P" +
                             std::to_string(::getpid()) + ".kestrova,S=" +
                             std::to_string(raw_rfc822.size()) +
                             ",W=" + std::to_string(crlfSize(raw_rfc822));
    // Written in tmp and then renamed into cur, so Dovecot never sees a half-written file; ":2,"
    // marks it as having no flags yet.
    const fs::path tmp = fs::path(maildir_) / "tmp" / name;
    writeFile(tmp, raw_rfc822);
    // Only root changes owners; run as an ordinary user, the file already belongs to the mail
    // user.
    if (::geteuid() == 0 && ::chown(tmp.c_str(), mailUid_, mailGid_) != 0)
        throw std::runtime_error("DovecotServer: chown failed on " + tmp.string());
    fs::rename(tmp, fs::path(maildir_) / "cur" / (name + ":2,"));
}

void DovecotServer::addMessages(const std::vector<std::string>& raws) {
    for (const std::string& raw : raws) addMessage(raw);
}

void DovecotServer::clearMailbox() {
    // tmp is left alone, and nextSeq_ goes on counting, so later messages get new names.
    for (const char* sub : {"cur", "new"})
        for (const auto& entry : fs::directory_iterator(fs::path(maildir_) / sub))
            fs::remove(entry.path());
}

std::vector<std::string> DovecotServer::mailFileNames() const {
    std::vector<std::string> names;
    for (const char* sub : {"cur", "new"})
        for (const auto& entry : fs::directory_iterator(fs::path(maildir_) / sub))
            names.push_back((fs::path(sub) / entry.path().filename()).string());
    // Same-length numeric time stamps lead every name, so text order is
    // mailbox order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Comparing only the base name keeps a message in place when Dovecot adds flags to its
        // name or moves it from new to cur.
        return baseName(fs::path(a).filename()) < baseName(fs::path(b).filename());
    });
    return names;
}

std::size_t DovecotServer::messageCount() const { return mailFileNames().size(); }

std::vector<std::string> DovecotServer::messageTexts() const {
    std::vector<std::string> texts;
    for (const std::string& name : mailFileNames()) texts.push_back(readFile(fs::path(maildir_) / name));
    return texts;
}

std::vector<std::string> DovecotServer::messageFlags() const {
    std::vector<std::string> flags;
    for (const std::string& name : mailFileNames()) {
        // "cur/...:2,S" gives "S"; a file in new without the ":2," suffix gives "".
        const std::size_t mark = name.find(":2,");
        flags.push_back(mark == std::string::npos ? std::string() : name.substr(mark + 3));
    }
    return flags;
}

std::vector<std::string> DovecotServer::messageSubjects() const {
    std::vector<std::string> subjects;
    for (const std::string& text : messageTexts()) {
        std::string subject;
        std::istringstream in(text);
        // Only the header is searched, up to the first empty line; a "Subject:" without the
        // following blank or in other case is not matched.
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) break;  // end of the header
            if (line.rfind("Subject: ", 0) == 0) {
                subject = line.substr(9);
                break;
            }
        }
        subjects.push_back(subject);
    }
    return subjects;
}

}  // namespace kestrova::test
