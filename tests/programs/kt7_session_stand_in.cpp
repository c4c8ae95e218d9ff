// Stands in for the loader under session-client in the session tests:
//
//   kt7_session_stand_in DIR EXIT_CODE [stay] [child|setsid|doublefork|stubborn]...
//
// Writes its own pid to DIR/loader.pid, starts one application per kind
// named (each writes its pid to DIR/KIND.pid and then waits to be ended),
// and exits with EXIT_CODE once every application has reported; with "stay"
// only after a SIGTERM, as the loader does while it keeps its window up.
//   child       an ordinary child
//   setsid      a child that leaves the session and the process group
//   doublefork  a grandchild whose parent ends at once, an orphan
//   stubborn    a child that ignores SIGTERM
//   ready       no application: says READY=1 on NOTIFY_SOCKET, as the loader
//               does after its first frame, and writes what NOTIFY_SOCKET
//               held to DIR/notify-socket
//   box         says KT7_MESSAGE_BOX=1 instead, as the loader does when it
//               shows an error box
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string directory;

void writePidFile(const std::string& name) {
    const std::string path = directory + "/" + name + ".pid";
    {
        std::ofstream out(path + ".part");
        out << getpid() << "\n";
    }
    std::rename((path + ".part").c_str(), path.c_str());
}

[[noreturn]] void runApplication(const std::string& kind, int readyPipe) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (kind == "stubborn") signal(SIGTERM, SIG_IGN);
    writePidFile(kind);
    const char ready = 1;
    if (write(readyPipe, &ready, 1) != 1) _exit(1);
    close(readyPipe);
    for (;;) pause();
}

bool startApplication(const std::string& kind) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(ready[0]);
        if (kind == "setsid" && setsid() < 0) _exit(1);
        if (kind == "doublefork") {
            if (fork() == 0) runApplication(kind, ready[1]);
            _exit(0);
        }
        runApplication(kind, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    const bool reported = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return reported;
}

// `message` to the socket NOTIFY_SOCKET names ('@' for an abstract name).
bool notify(const char* message) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    {
        std::ofstream out(directory + "/notify-socket");
        out << (name != nullptr ? name : "");
    }
    if (name == nullptr || name[0] == '\0') return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = name;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool sent =
        sendto(fd, message, std::strlen(message), 0, reinterpret_cast<sockaddr*>(&address), length) > 0;
    close(fd);
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    directory = argv[1];
    const int exitCode = std::atoi(argv[2]);
    bool stay = false;
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "stay") {
            stay = true;
        } else if (word == "ready") {
            if (!notify("READY=1")) return 102;
        } else if (word == "box") {
            if (!notify("KT7_MESSAGE_BOX=1")) return 102;
        } else if (!startApplication(word)) {
            return 101;
        }
    }
    writePidFile("loader");
    if (stay) {
        int signal = 0;
        sigwait(&termination, &signal);
    }
    return exitCode;
}
