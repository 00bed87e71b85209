#include "child_process.h"

#ifdef _WIN32
#include <QString>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

#ifndef _WIN32

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// One read of fd into text; false at its end.
bool ReadSome(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
}

}  // namespace

TChild::TChild(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
    int input[2], output[2], error[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    for (const int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        const std::string name(*inherited, std::strcspn(*inherited, "="));
        bool replaced = false;
        for (const std::string& variable : environment) {
            replaced = replaced || variable.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            envp.push_back(*inherited);
        }
    }
    envp.push_back(nullptr);
    if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        Pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    close(error[1]);
    InputFd = input[1];
    OutFd = output[0];
    ErrFd = error[0];
    // A child that ends before reading its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

TChild::~TChild() {
    if (Pid > 0 && !Finished) {
        kill(Pid, SIGKILL);
        Finish();
    }
    CloseFd(InputFd);
    CloseFd(OutFd);
    CloseFd(ErrFd);
}

bool TChild::Started() const {
    return Pid > 0;
}

void TChild::Input(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = write(InputFd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    CloseFd(InputFd);
}

std::optional<std::string> TChild::NextLine(int& fd, std::string& pending, std::string& kept) {
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            kept += line + "\n";
            return line;
        }
        if (fd < 0 || !ReadSome(fd, pending)) {
            CloseFd(fd);
            return std::nullopt;
        }
    }
}

std::optional<std::string> TChild::NextErrorLine() {
    return NextLine(ErrFd, ErrPending, Err);
}

std::optional<std::string> TChild::NextOutLine() {
    return NextLine(OutFd, OutPending, Out);
}

void TChild::Signal(int number) {
    if (Pid > 0 && !Finished) {
        kill(Pid, number);
    }
}

int TChild::Finish() {
    if (Finished) {
        return Status;
    }
    CloseFd(InputFd);
    Err += ErrPending;
    Out += OutPending;
    ErrPending.clear();
    OutPending.clear();
    while (OutFd >= 0 || ErrFd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        for (const int fd : {OutFd, ErrFd}) {
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const bool isOut = fds[i].fd == OutFd;
            if (!ReadSome(fds[i].fd, isOut ? Out : Err)) {
                CloseFd(isOut ? OutFd : ErrFd);
            }
        }
    }
    int status = 0;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Finished = true;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status;
}

#else

namespace {

// The argument quoted for CommandLineToArgvW, as the child's C runtime splits it.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::wstring Wide(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

void CloseHandleOnce(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

void ReadAll(HANDLE handle, std::string& text) {
    char buffer[65536];
    DWORD count;
    while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        text.append(buffer, count);
    }
}

}  // namespace

TChild::TChild(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
    std::wstring line = Quoted(Wide(program));
    for (const std::string& argument : arguments) {
        line += L" " + Quoted(Wide(argument));
    }
    Start(std::move(line), environment, {});
}

TChild::TChild(const std::string& program, const TRawWords& words) {
    Start(Quoted(Wide(program)) + L" " + Wide(words.Words), {}, words.Folder);
}

void TChild::Start(std::wstring line, const std::vector<std::string>& environment,
                   const std::string& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inputRead, outWrite, errWrite;
    if (!CreatePipe(&inputRead, &InputWrite, &inherit, 0) ||
        !CreatePipe(&OutRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&ErrRead, &errWrite, &inherit, 0)) {
        return;
    }
    for (HANDLE own : {InputWrite, OutRead, ErrRead}) {
        SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
    // The extra variables are set in this process for the child to inherit, then put back.
    std::vector<std::pair<std::wstring, std::optional<std::wstring> > > saved;
    for (const std::string& variable : environment) {
        const std::size_t equals = variable.find('=');
        const std::wstring name = Wide(variable.substr(0, equals));
        wchar_t old[32768];
        const DWORD length = GetEnvironmentVariableW(name.c_str(), old, 32768);
        saved.emplace_back(name, length > 0 ? std::optional<std::wstring>(old) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), Wide(variable.substr(equals + 1)).c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const std::wstring current = Wide(folder);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        current.empty() ? nullptr : current.c_str(), &startup, &Process)) {
        Process = {};
    }
    for (const auto& [name, value] : saved) {
        SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    CloseHandle(inputRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
}

TChild::~TChild() {
    if (Process.hProcess != nullptr && !Finished) {
        TerminateProcess(Process.hProcess, 1);
        Finish();
    }
    CloseHandleOnce(InputWrite);
    CloseHandleOnce(OutRead);
    CloseHandleOnce(ErrRead);
    CloseHandleOnce(Process.hProcess);
    CloseHandleOnce(Process.hThread);
}

bool TChild::Started() const {
    return Process.hProcess != nullptr;
}

void TChild::Input(const std::string& text) {
    DWORD written;
    if (!text.empty()) {
        WriteFile(InputWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    CloseHandleOnce(InputWrite);
}

std::optional<std::string> TChild::NextLine(HANDLE pipe, std::string& pending, std::string& kept) {
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            kept += line + "\n";
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        char buffer[4096];
        DWORD count;
        if (pipe == nullptr || !ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) ||
            count == 0) {
            return std::nullopt;
        }
        pending.append(buffer, count);
    }
}

std::optional<std::string> TChild::NextErrorLine() {
    return NextLine(ErrRead, ErrPending, Err);
}

std::optional<std::string> TChild::NextOutLine() {
    return NextLine(OutRead, OutPending, Out);
}

int TChild::Finish() {
    if (Finished) {
        return Status;
    }
    CloseHandleOnce(InputWrite);
    Err += ErrPending;
    Out += OutPending;
    ErrPending.clear();
    OutPending.clear();
    {
        std::thread errors([this] { ReadAll(ErrRead, Err); });
        ReadAll(OutRead, Out);
        errors.join();
    }
    WaitForSingleObject(Process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(Process.hProcess, &code);
    Finished = true;
    Status = static_cast<int>(code);
    return Status;
}

#endif

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, const std::vector<std::string>& environment) {
    TChild child(program, arguments, environment);
    if (!child.Started()) {
        return {-1, {}, "not started"};
    }
    child.Input(input);
    const int status = child.Finish();
    return {status, std::move(child.Out), std::move(child.Err)};
}
