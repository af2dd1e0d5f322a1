#include "host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

extern char** environ;

namespace HostTest {

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the child at most `seconds` of real time: true when it ended
// (its status reaped), false when it still runs.
bool WaitAtMost(pid_t child, int seconds, int& status) {
    int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (descriptor < 0) {
        return ::waitpid(child, &status, 0) == child; // no bound to be had
    }
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&ended, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    ::close(descriptor);
    return ready > 0 && ::waitpid(child, &status, 0) == child;
}

} // namespace

RunFolder::RunFolder(const std::vector<std::string>& leaveOut) {
    Fill(VASK_PACKAGE_FOLDER, leaveOut);
}

RunFolder::RunFolder(const std::string& package, const std::vector<std::string>& leaveOut) {
    Fill(std::filesystem::path(VASK_PACKAGES_FOLDER) / package, leaveOut);
}

void RunFolder::Fill(const std::filesystem::path& package, const std::vector<std::string>& leaveOut) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskflash-run-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "no run folder";
        return;
    }
    path_ = buffer.data();
    for (const auto& entry : std::filesystem::directory_iterator(package)) {
        std::string name = entry.path().filename().string();
        bool left = false;
        for (const std::string& out : leaveOut) {
            left = left || out == name;
        }
        if (!left) {
            std::filesystem::copy_file(entry.path(), path_ / name);
        }
    }
    std::filesystem::create_directories(path_ / "sandbox/c/vlmsystem/log");
}

RunFolder::~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string RunFolder::Read(const std::string& name) const {
    return ReadAll(path_ / name);
}

void RunFolder::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << content;
}

HostRun RunFolder::Run(const std::vector<std::string>& arguments, const std::string& machine) const {
    HostRun run;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string text = *variable;
        if (text.rfind("VASK_", 0) != 0 && text.rfind("POSIXLY_CORRECT=", 0) != 0) {
            environment.push_back(text);
        }
    }
    environment.push_back("VASK_SANDBOX=" + (path_ / "sandbox").string());
    environment.push_back("VASK_VIRTUAL_TIME=1");
    environment.push_back(std::string("VASK_LIBRARY=") + VASK_COMPONENT_LIBRARY);
    if (!machine.empty()) {
        Write("machine.xml", machine);
        environment.push_back("VASK_MACHINE=" + (path_ / "machine.xml").string());
    }
    for (const auto& setting : environment_) {
        const std::string prefix = setting.first + "=";
        for (auto it = environment.begin(); it != environment.end();) {
            it = it->rfind(prefix, 0) == 0 ? environment.erase(it) : it + 1;
        }
        environment.push_back(prefix + setting.second);
    }
    std::vector<std::string> argumentTexts = {VASK_HOST_PROGRAM};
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

    std::string outPath = (path_ / "host.out").string();
    std::string errPath = (path_ / "host.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child works in the run folder. The current directory is the
    // process's: runs started from several threads take turns here.
    static std::mutex spawning;
    pid_t child = 0;
    int spawned = 0;
    {
        std::lock_guard<std::mutex> guard(spawning);
        std::string previous = std::filesystem::current_path().string();
        std::filesystem::current_path(path_);
        spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        std::filesystem::current_path(previous);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << VASK_HOST_PROGRAM;
        return run;
    }
    int status = 0;
    if (killAfter_ <= 0) {
        waitpid(child, &status, 0);
    } else if (!WaitAtMost(child, killAfter_, status)) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the host had not ended after " << killAfter_ << " s: killed";
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
}

const std::map<std::string, std::string> kDefaultMachineOldRevisions = {
    {"\\\\.\\Scsi0:/CISS:0000000000001001", "1.50"},
    {"\\\\.\\Scsi0:/CISS:0000000000001101", "1.50"},
    {"\\\\.\\Scsi0:/CISS:0000000000001201", "1.40"},
    {"\\\\.\\Scsi0:/CISS:0000000000001301", "1.40"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0", "1.50"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0", "1.40"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0", "1.30"},
};

std::map<std::string, std::string> ReadMachineState(const RunFolder& folder) {
    std::map<std::string, std::string> state;
    std::istringstream in(folder.Read("sandbox/vask-machine-state.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type blank = line.rfind(' ');
        if (blank != std::string::npos) {
            state[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return state;
}

size_t NthRequest(const std::string& requests, const std::string& path, const std::string& what,
                  int n, size_t after) {
    std::istringstream in(requests);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, kind, at, target, name;
        fields >> number >> kind >> at >> target >> name;
        if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) ||
            std::stoul(number) <= after) {
            continue;
        }
        if (at == path && (kind == what || name == what) && --n == 0) {
            return std::stoul(number);
        }
    }
    return 0;
}

bool HasSanitizerReport(const std::string& err) {
    return err.find("AddressSanitizer") != std::string::npos ||
           err.find("LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

std::vector<std::string> TemporaryFiles(const RunFolder& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

} // namespace HostTest
