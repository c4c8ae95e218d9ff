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
//   tidy        a child that ends by its own hand on SIGTERM, 0.5 s later, as
//               an application that saves its work; it then writes to
//               DIR/tidy.sigcont how many SIGCONTs have reached it
//   ready       no application: says READY=1 on NOTIFY_SOCKET, as the loader
//               does after its first frame, and writes what NOTIFY_SOCKET
//               held to DIR/notify-socket
//   box         says KT7_MESSAGE_BOX=1 instead, as the loader does when it
//               shows an error box
//   started     says KT7_APPLICATION_STARTED=1, as the loader does once it
//               has started the application
//   ping        from now on says WATCHDOG=1 every 0.5 s while it waits, as
//               the loader's message loop does after its first frame
//   wait=MS     waits MS milliseconds (a SIGTERM ends the wait and the program)
//   hang        stops pinging and waits for ever, deaf to SIGTERM, as a loader
//               stuck in a loop
//   crash       dies of SIGSEGV
// Every wait, and the end, writes DIR/loader.pid first.
//
// A copy may carry its own command line after its bytes, a last line
// "#kt7-stand-in NAME: EXIT_CODE [WORD]...": it then takes those in place of
// its own, and appends NAME to DIR/runs when it starts. So two copies under
// test (a kept release and one on trial) behave each as its own release.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

volatile sig_atomic_t continuations = 0;

void countContinuation(int) {
    continuations = continuations + 1;
}

// The tidy application's end: SIGTERM, then its 0.5 s of work.
[[noreturn]] void endTidily(const std::string& kind) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    while (sigwaitinfo(&termination, nullptr) != SIGTERM) {
    }
    timespec work{0, 500000000};
    while (nanosleep(&work, &work) != 0) {
    }
    std::ofstream(directory + "/" + kind + ".sigcont") << continuations << "\n";
    _exit(0);
}

[[noreturn]] void runApplication(const std::string& kind, int readyPipe) {
    sigset_t blocked;
    sigemptyset(&blocked);
    if (kind == "tidy") {
        struct sigaction counting {};
        counting.sa_handler = countContinuation;
        sigaction(SIGCONT, &counting, nullptr);
        // Taken by endTidily(), also while stopped.
        sigaddset(&blocked, SIGTERM);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (kind == "stubborn") signal(SIGTERM, SIG_IGN);
    writePidFile(kind);
    const char ready = 1;
    if (write(readyPipe, &ready, 1) != 1) _exit(1);
    close(readyPipe);
    if (kind == "tidy") endTidily(kind);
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

// The words a copy carries after its bytes, with its name; none for the plain program.
bool ownWords(std::string& name, std::vector<std::string>& words) {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    self.seekg(0, std::ios::end);
    const std::streamoff size = self.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 4096);
    std::string end(static_cast<std::size_t>(tail), '\0');
    self.seekg(size - tail);
    self.read(end.data(), tail);
    const std::string marker = "\n#kt7-stand-in ";
    const std::size_t at = end.rfind(marker);
    if (at == std::string::npos) return false;
    std::istringstream line(end.substr(at + marker.size()));
    std::getline(line, name, ':');
    words.clear();
    for (std::string word; line >> word;) words.push_back(word);
    return true;
}

bool pinging = false;

// Waits until `deadline` (none: for ever), pinging on the way when asked; false after a SIGTERM.
bool waitUntil(const timespec* deadline, const sigset_t& termination) {
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline == nullptr ? 500
                                             : (deadline->tv_sec - now.tv_sec) * 1000 +
                                                   (deadline->tv_nsec - now.tv_nsec) / 1000000;
        if (left <= 0) return true;
        if (pinging && !notify("WATCHDOG=1")) _exit(102);
        if (left > 500) left = 500;
        const timespec step{static_cast<time_t>(left / 1000), (left % 1000) * 1000000};
        if (sigtimedwait(&termination, nullptr, &step) == SIGTERM) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    directory = argv[1];
    std::string name;
    std::vector<std::string> words(argv + 2, argv + argc);
    if (ownWords(name, words)) std::ofstream(directory + "/runs", std::ios::app) << name << "\n";
    const int exitCode = std::atoi(words[0].c_str());
    bool stay = false;
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "stay") {
            stay = true;
        } else if (word == "ready") {
            if (!notify("READY=1")) return 102;
        } else if (word == "box") {
            if (!notify("KT7_MESSAGE_BOX=1")) return 102;
        } else if (word == "started") {
            if (!notify("KT7_APPLICATION_STARTED=1")) return 102;
        } else if (word == "ping") {
            pinging = true;
            if (!notify("WATCHDOG=1")) return 102;
        } else if (word.rfind("wait=", 0) == 0) {
            writePidFile("loader");
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            const long milliseconds = std::atol(word.c_str() + 5);
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += (milliseconds % 1000) * 1000000;
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000;
            }
            if (!waitUntil(&deadline, termination)) return exitCode;
        } else if (word == "hang") {
            writePidFile("loader");
            for (;;) pause();
        } else if (word == "crash") {
            writePidFile("loader");
            // The same process dies of the signal, in a shell: the
            // sanitizers' runtime, preloaded into every program of a
            // sanitizer run, would catch the crash of this one and abort.
            unsetenv("LD_PRELOAD");
            execl("/bin/sh", "sh", "-c", "kill -SEGV $$", static_cast<char*>(nullptr));
            return 103;
        } else if (!startApplication(word)) {
            return 101;
        }
    }
    writePidFile("loader");
    if (stay) waitUntil(nullptr, termination);
    return exitCode;
}
