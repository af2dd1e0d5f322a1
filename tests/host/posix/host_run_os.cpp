// Runs of the host as a child process on a POSIX system: posix_spawn, or a
// fork that sets the run's limits first; its end waited for by its pidfd.
#include "tests/host/host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

extern char** environ;

namespace HostTest {

namespace {

// The signals the host takes as a request to stop. A child inherits what
// the test process ignores, and the host keeps a signal it was started with
// ignored (a background job of a shell, "nohup"): the host is started with
// these at their default actions, as from a terminal, so that the signals
// a machine description raises in it do what the tests expect wherever the
// tests were started.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// Waits for the child at most `seconds` of real time: true when it ended
// (its status reaped), false when it still runs.
bool WaitAtMost(pid_t child, int seconds, int& status, struct rusage& usage) {
    int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (descriptor < 0) {
        return ::wait4(child, &status, 0, &usage) == child; // no bound to be had
    }
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&ended, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    ::close(descriptor);
    return ready > 0 && ::wait4(child, &status, 0, &usage) == child;
}

} // namespace

HostRun RunFolder::Run(const std::vector<std::string>& arguments,
                       const std::string& machine) const {
    const pid_t child = Start(arguments, machine, -1);
    if (child == 0) {
        return HostRun();
    }
    HostRun run = Wait(child);
    run.out = ReadAll(path_ / "host.out");
    return run;
}

HostRun RunFolder::RunWithCutOutput(const std::vector<std::string>& arguments,
                                    const std::string& machine, CutOutput cut) const {
    if (cut == CutOutput::FullDevice) {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) {
            ADD_FAILURE() << "cannot open /dev/full";
            return HostRun();
        }
        const pid_t child = Start(arguments, machine, full);
        ::close(full);
        return child == 0 ? HostRun() : Wait(child);
    }
    // The pipe is filled but for a little room, and never read: the host's
    // first line fits, all of its output cannot, and the reader closes
    // while the host is blocked or still running.
    constexpr size_t kRoom = 256;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return HostRun();
    }
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    const size_t filled =
        capacity > static_cast<int>(kRoom) ? static_cast<size_t>(capacity) - kRoom : 0;
    const std::string padding(filled, '.');
    if (filled == 0 ||
        ::write(ends[1], padding.data(), padding.size()) != static_cast<ssize_t>(filled)) {
        ADD_FAILURE() << "the pipe could not be filled";
        ::close(ends[0]);
        ::close(ends[1]);
        return HostRun();
    }
    const pid_t child = Start(arguments, machine, ends[1]);
    ::close(ends[1]);
    if (child == 0) {
        ::close(ends[0]);
        return HostRun();
    }
    // Real time: the host's first line arrives when its run gets there (at
    // most a minute; not after the host ended).
    int queued = 0;
    for (int waited = 0; waited < 60000; ++waited) {
        siginfo_t ended;
        ended.si_pid = 0;
        if (::ioctl(ends[0], FIONREAD, &queued) != 0 || queued > static_cast<int>(filled) ||
            ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0) {
            break;
        }
        ::usleep(1000);
    }
    EXPECT_GT(queued, static_cast<int>(filled)) << "the host wrote nothing to its standard output";
    ::close(ends[0]);
    return Wait(child);
}

HostRun RunFolder::RunWithOutputHeld(const std::vector<std::string>& arguments,
                                     const std::string& machine, const std::string& untilErr,
                                     const std::function<void(pid_t host)>& whileHeld) const {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return HostRun();
    }
    // Filled to the last byte: even a one-byte write then waits.
    size_t filled = 0;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    for (const char byte = '.'; ::write(ends[1], &byte, 1) == 1;) {
        ++filled;
    }
    ::fcntl(ends[1], F_SETFL, 0);
    const pid_t child = Start(arguments, machine, ends[1]);
    ::close(ends[1]);
    if (child == 0) {
        ::close(ends[0]);
        return HostRun();
    }
    // Real time: the text comes when the run gets there.
    bool came = false;
    for (int waited = 0; waited < 60000 && !came; ++waited) {
        came = ReadAll(path_ / "host.err").find(untilErr) != std::string::npos;
        siginfo_t ended;
        ended.si_pid = 0;
        if (!came &&
            (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
             ended.si_pid != 0)) {
            break;
        }
        if (!came) {
            ::usleep(1000);
        }
    }
    if (came) {
        whileHeld(child);
    } else {
        ADD_FAILURE() << "the host did not write \"" << untilErr << "\" on its standard error";
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(ends[0]);
    HostRun run = Wait(child);
    run.out = out.substr(std::min(filled, out.size()));
    return run;
}

HostRun RunFolder::RunStoppedOnce(const std::vector<std::string>& arguments,
                                  const std::string& machine,
                                  const std::function<void()>& whileStopped) const {
    const pid_t child = Start(arguments, machine, -1);
    if (child == 0) {
        return HostRun();
    }
    // Real time: the run gets to the request that stops it within its
    // bound; the child is left waitable (WNOWAIT) for Wait.
    const int bound = (killAfter_ > 0 ? killAfter_ : 60) * 1000;
    bool stopped = false;
    for (int waited = 0; waited < bound; ++waited) {
        siginfo_t changed;
        changed.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(child), &changed,
                     WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0 ||
            changed.si_pid != 0) {
            stopped = changed.si_pid != 0 && changed.si_code == CLD_STOPPED;
            break;
        }
        ::usleep(1000);
    }
    if (stopped) {
        whileStopped();
    } else {
        ADD_FAILURE() << "the host did not stop";
    }
    ::kill(child, SIGCONT);
    HostRun run = Wait(child);
    run.out = ReadAll(path_ / "host.out");
    return run;
}

pid_t RunFolder::Start(const std::vector<std::string>& arguments, const std::string& machine,
                       int output) const {
    std::vector<std::string> inherited;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        inherited.push_back(*variable);
    }
    std::vector<std::string> environment = ChildEnvironment(inherited, machine);
    std::vector<std::string> argumentTexts = {program_};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment) {
        envp.push_back(&text[0]);
    }
    envp.push_back(nullptr);

    if ((limited_ || stackLimit_ != 0 || cpuLimited_) && output < 0) {
        return StartLimited(argv, envp);
    }
    std::string outPath = (path_ / "host.out").string();
    std::string errPath = (path_ / "host.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (errorDescriptor_ >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorDescriptor_, 2);
        posix_spawn_file_actions_addopen(&actions, 3, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addclose(&actions, 3);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kStopSignals) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The child works in the run folder. The current directory is the
    // process's: runs started from several threads take turns here.
    static std::mutex spawning;
    pid_t child = 0;
    int spawned = 0;
    {
        std::lock_guard<std::mutex> guard(spawning);
        std::string previous = std::filesystem::current_path().string();
        std::filesystem::current_path(path_);
        spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
        std::filesystem::current_path(previous);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program_;
        return 0;
    }
    return child;
}

pid_t RunFolder::StartLimited(std::vector<char*>& argv, std::vector<char*>& envp) const {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return 0;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        ADD_FAILURE() << "no pipe";
        return 0;
    }
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (limited_) {
        limit.rlim_cur = static_cast<rlim_t>(fileSizeLimit_);
    }
    struct rlimit stack {};
    ::getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = static_cast<rlim_t>(stackLimit_);
    struct rlimit cpuLimit {};
    ::getrlimit(RLIMIT_CPU, &cpuLimit);
    if (cpuLimited_) {
        cpuLimit.rlim_max = std::min(cpuLimit.rlim_max, static_cast<rlim_t>(cpuHard_));
        cpuLimit.rlim_cur = std::min(cpuLimit.rlim_max, static_cast<rlim_t>(cpuSoft_));
    }
    const std::string folder = path_.string();
    // The child does only what is safe after a fork in a process with
    // threads: descriptors, folder, limits, signal actions, exec.
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
            ::chdir(folder.c_str()) != 0 || (limited_ && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ||
            (stackLimit_ != 0 && ::setrlimit(RLIMIT_STACK, &stack) != 0) ||
            (cpuLimited_ && ::setrlimit(RLIMIT_CPU, &cpuLimit) != 0)) {
            ::_exit(127);
        }
        for (int signal : kStopSignals) {
            ::signal(signal, SIG_DFL);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot start " << program_;
        return 0;
    }
    // Both outputs are read as they come (the host blocks on a full pipe),
    // until the host has closed them (it ended), or for at most the run's
    // bound.
    std::ofstream copies[2] = {std::ofstream(path_ / "host.out", std::ios::binary),
                               std::ofstream(path_ / "host.err", std::ios::binary)};
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const int ready = ::poll(ends, 2, killAfter_ > 0 ? killAfter_ * 1000 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break; // the bound passed: Wait kills the host
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(ends[i].fd, buffer, sizeof(buffer));
            if (count > 0) {
                copies[i].write(buffer, count);
            } else if (count == 0 || errno != EINTR) {
                ::close(ends[i].fd);
                ends[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& end : ends) {
        if (end.fd >= 0) {
            ::close(end.fd);
        }
    }
    return child;
}

HostRun RunFolder::Wait(pid_t child) const {
    HostRun run;
    int status = 0;
    struct rusage usage {};
    if (killAfter_ <= 0) {
        ::wait4(child, &status, 0, &usage);
    } else if (!WaitAtMost(child, killAfter_, status, usage)) {
        ::kill(child, SIGKILL);
        ::wait4(child, &status, 0, &usage);
        ADD_FAILURE() << "the host had not ended after " << killAfter_ << " s: killed";
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.err = ReadAll(path_ / "host.err");
    return run;
}

} // namespace HostTest
