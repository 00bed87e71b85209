// quarvel_startup_bench: how long Quarvel's window takes to come up, against a minimal Qt 6
// Widgets window (quarvel_minimal_window), both on the X server of DISPLAY in the same run.
//
//   build-bench/bench/quarvel_startup_bench [RUNS]      (scripts/bench starts an Xvfb for it)
//
// A run is the time from just before the program is spawned to the server's MapNotify of its
// top-level window, which this client hears by watching the root window's children; then the
// program is ended and the next one starts. The two programs run in turn, each first in every
// other turn, after two runs of each that warm the caches and are not counted. The row is the
// ratio of the medians; the target is at most 1.5.
// Both programs get an XDG_DATA_HOME of their own, an empty folder, so that Quarvel's records
// folder is the one a new user has and nothing of the user's is read.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "quarvel_startup_bench: %s\n", what.c_str());
    std::exit(1);
}

// The environment of this process with QT_QPA_PLATFORM, XDG_DATA_HOME and XDG_RUNTIME_DIR set
// for the child.
std::vector<std::string> ChildEnvironment(const std::string& dataHome, const std::string& runtime) {
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        if (std::strncmp(*v, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*v, "XDG_DATA_HOME=", 14) != 0 &&
            std::strncmp(*v, "XDG_RUNTIME_DIR=", 16) != 0) {
            variables.emplace_back(*v);
        }
    }
    variables.push_back("QT_QPA_PLATFORM=xcb");
    variables.push_back("XDG_DATA_HOME=" + dataHome);
    variables.push_back("XDG_RUNTIME_DIR=" + runtime);
    return variables;
}

class TServer {
  public:
    TServer() : Connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(Connection) != 0) {
            Fail("cannot connect to the X server of DISPLAY");
        }
        Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        Sync();
        Drain();
    }
    ~TServer() { xcb_disconnect(Connection); }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // Waits for the next top-level window to be mapped and returns when the client heard of it.
    TClock::time_point NextMap() {
        for (;;) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_wait_for_event(Connection), &std::free);
            if (!event) {
                Fail("the X server went away");
            }
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                if (map->event == Root && map->override_redirect == 0) {
                    return TClock::now();
                }
            }
        }
    }

    // A round trip, after which every event the server sent before it is in the queue.
    void Sync() {
        std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
    }

    void Drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(Connection)) {
            std::free(event);
        }
    }

  private:
    xcb_connection_t* Connection;
    xcb_window_t Root = 0;
};

// One run of program: spawned, its window's map awaited, ended. Seconds to the map.
double TimeToMap(TServer& server, const std::string& program,
                 const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const std::string& v : environment) {
        envp.push_back(const_cast<char*>(v.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    server.Drain();
    // The programs' own messages would only interleave with the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const TClock::time_point start = TClock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        Fail("cannot start " + program);
    }
    const TClock::time_point mapped = server.NextMap();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The window's unmap and destruction are not the next run's map.
    server.Sync();
    server.Drain();
    return std::chrono::duration<double>(mapped - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string quarvel = QUARVEL_PROGRAM, minimal = QUARVEL_MINIMAL_WINDOW;
    const int runs = argc > 1 ? std::max(16, std::atoi(argv[1])) : 21;

    char folder[] = "/tmp/quarvel-startup-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        Fail("cannot make a temporary folder");
    }
    const std::string data = std::string(folder) + "/data", runtime = std::string(folder) + "/run";
    std::filesystem::create_directory(data);
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::vector<std::string> environment = ChildEnvironment(data, runtime);

    TServer server;
    for (int i = 0; i < 2; ++i) {
        TimeToMap(server, quarvel, environment);
        TimeToMap(server, minimal, environment);
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ours.push_back(TimeToMap(server, quarvel, environment));
            theirs.push_back(TimeToMap(server, minimal, environment));
        } else {
            theirs.push_back(TimeToMap(server, minimal, environment));
            ours.push_back(TimeToMap(server, quarvel, environment));
        }
    }
    std::filesystem::remove_all(folder);

    const double ratio = Median(ours) / Median(theirs);
    std::printf("%-62s %8s %8s %8s %7s\n", "Start-up, exec to the window's MapNotify (X11)",
                "Quarvel", "minimal", "ratio", "target");
    std::printf("%-62s %6.1fms %6.1fms %8.2f %7s %s\n",
                "Quarvel's window against a label, a field and a button", Median(ours) * 1000,
                Median(theirs) * 1000, ratio, "<=1.5", ratio <= 1.5 ? "met" : "MISSED");
    std::printf("(medians of %d runs of each, in turn)\n", runs);
    return 0;
}
