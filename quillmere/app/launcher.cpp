/*
 * Starts the program and keeps it running until it ends. main sets the file mask, the streams and
 * the signal watcher. start then parses the command line, runs the checks, and either takes the
 * data folder's instance lock or finds the copy already serving. It binds the server, runs it on a
 * listener thread and opens the app window, falling back to the browser. The Serving record under
 * serving_mu tells stop_and_exit, which every orderly end goes through, what to stop; the file
 * also holds the argument parser, the address rules, the lock file and the --diagnose report.
 */
#include "quillmere/app/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "quillmere/app/components.h"
#include "quillmere/settings/settings.h"
#include "quillmere/base/files.h"
#include "quillmere/app/launcher_support.h"
#include "quillmere/platform/crash.h"
#include "quillmere/grades/printable.h"
#include "quillmere/platform/desktop.h"
#include "quillmere/platform/window.h"
#include "quillmere/cloud/telemetry.h"
#include "quillmere/server/frame.h"
#include "quillmere/sync/context.h"
#include "quillmere/server/guard.h"
#include "quillmere/base/text.h"
#include "quillmere/base/version.h"

namespace fs = std::filesystem;

namespace quillmere::app {
using quillmere::base::APP_NAME;
using quillmere::base::VERSION;
using quillmere::base::Json;
using quillmere::base::cut_text;
using quillmere::base::make_private;
using quillmere::base::parse_untrusted;
using quillmere::base::read_file;
using quillmere::base::text_at;
using quillmere::base::write_file_atomic;
using quillmere::app::detail::_port_open;
using quillmere::app::detail::_running_app;
using quillmere::app::detail::_attach_streams;
using quillmere::app::detail::_alert;
using quillmere::app::detail::_hold;
using quillmere::app::detail::_log_crash;
namespace {

// A host as it stands in a URL or a Host header: IPv6 in brackets.
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Printed at start and at the head of the --diagnose report.
constexpr const char* BANNER = R"(
   ____        _ _ _
  / __ \__  __(_) | |___ ___  ___  _ _ ___
 | |  | | | | | | | | '  \/ -_) '_/ -_)
 | |__| | |_| | | | |_|_|_\___|_| \___|
  \___\_\\__,_|_|_|_|
)";


// Ends the process without running static destructors under the server's
// worker threads, which are still serving.
[[noreturn]] void finish(int code) {
  // _exit skips stdio's own flushing, so every stream is flushed here first or buffered output
  // would be lost.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

// How long a stop waits for jobs, the scheduler and the listen thread. They
// are asked to stop and their transfers end within about a second; this only
// bounds work that does not check (a long document being read).
constexpr auto STOP_GRACE = std::chrono::seconds(3);

// What an orderly stop has to end, once serving began.
struct Serving {
  // Each pointer is null until start has bound the server and begun listening; JoinOnReturn sets
  // all three back to null before those objects go away.
  server::Server* server = nullptr;
  std::thread* listener = nullptr;
  InstanceLock* lock = nullptr;
};
std::mutex serving_mu;
Serving serving;
// Set by the first caller of stop_and_exit; every later caller finds it already true.
std::atomic<bool> stopping{false};

// The one way the program ends once it may be serving, whichever asks first:
// the window closing, Ctrl+C or SIGTERM. Stops serving, asks every job and
// the scheduler to stop, waits for them and the listen thread at most
// STOP_GRACE, lets the data folder go, then ends the process.
[[noreturn]] void stop_and_exit(const std::string& farewell) {
  // exchange lets exactly one caller win even when the window and a signal ask together; a later
  // caller blocks for good, because ::pause only returns after a handled signal and the loop
  // pauses again.
  if (stopping.exchange(true)) {
    for (;;) ::pause();  // the first caller ends the process
  }
  Serving s;
  {
    std::lock_guard lock(serving_mu);
    // A copy taken under the lock, so the stop works on one consistent set of pointers even while
    // start is changing the record.
    s = serving;
  }
  {
    // Goes straight to the descriptor, bypassing std::cout's buffer; a short or failed write is
    // not retried.
    ssize_t ignored = ::write(STDOUT_FILENO, farewell.data(), farewell.size());
    (void)ignored;
  }
  if (s.server) {
    // The wait state lives on the heap, shared with the stopper thread, so it stays valid if that
    // thread is left behind after the timeout.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    std::thread stopper([s, state, done] {
      // The server is stopped first and only then is the listen thread joined; the join waits for
      // listen to return.
      s.server->stop();
      if (s.listener && s.listener->joinable()) s.listener->join();
      std::lock_guard lock(state->first);
      *done = true;
      state->second.notify_all();
    });
    std::unique_lock lock(state->first);
    // The predicate covers spurious wakeups and a stopper that finishes before the wait begins.
    if (state->second.wait_for(lock, STOP_GRACE, [&] { return *done; })) {
      lock.unlock();
      stopper.join();
    } else {
      lock.unlock();
      std::cerr << "Some work did not stop in time; ending anyway." << std::endl;
      // Detached because destroying a joinable std::thread would call std::terminate.
      stopper.detach();  // the process ends below, with it
    }
  }
  // Releasing the lock file before exit lets a new start take the data folder at once.
  if (s.lock) s.lock->release();
  finish(0);
}

// Written to by the signal handler; a thread of its own reads it and runs
// the orderly stop, which a signal handler itself cannot.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  // Without the pipe there is no thread to run the orderly stop, so the process ends at once.
  if (stop_pipe[1] < 0) ::_exit(0);
  // Only write is used here because it is async-signal-safe; the byte's value is never read.
  char byte = 1;
  ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
  (void)ignored;
}

void watch_stop_signals() {
  // O_CLOEXEC keeps the pipe from being inherited by any program started through exec.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    stop_pipe[0] = stop_pipe[1] = -1;
  } else {
    std::thread([] {
      char byte = 0;
      // Blocks until the handler writes. A read interrupted by a signal is retried, and any other
      // result (a byte, end of file or an error) starts the stop.
      while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      stop_and_exit("\nStopped.\n");
    }).detach();
  }
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the handler resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Never returns: after opening the browser it sleeps until a signal leads to stop_and_exit, so
// every call to it ends start's normal path.
void browser_mode(const std::string& url, const std::string& note) {
  if (!note.empty()) std::cout << note << "\n";
  std::cout << "\nQuillmere is running at " << url << "\n"
            << "Opening your browser. Leave this window open \u2014 closing it stops Quillmere.\n"
            << "Press Ctrl+C here to quit.\n"
            << std::endl;
  // The browser gets the address of a private page that forwards to the
  // link: a command line is visible to every account on this computer.
  fs::path forward = settings::data_dir() / "open.html";
  try {
    // Owner-only permissions, since the page holds the URL with the pairing token.
    write_file_atomic(forward, forwarding_page(url), S_IRUSR | S_IWUSR);
    platform::open_in_browser("file://" + forward.string());
  } catch (const std::exception&) {
    // If the page cannot be written, the browser is given the URL itself.
    platform::open_in_browser(url);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // Ctrl+C ends it in stop_and_exit
}

// Returns 2 for a bad command line, 1 when it cannot start, and 0 for --help and --diagnose. Once
// the window or the browser is reached it never returns and ends through stop_and_exit.
int start(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedArgs parsed = parse_args(args);
  if (parsed.error) {
    std::cerr << usage() << "quillmere: error: " << *parsed.error << "\n";
    return 2;
  }
  const Options& opt = parsed.options;
  if (opt.help) {
    std::cout << help_text();
    return 0;
  }
  if (opt.diagnose) {
    std::cout << diagnose_report() << std::flush;
    // An empty message only waits for Enter in a terminal; a packaged build or a start without a
    // terminal returns at once.
    _hold("");
    return 0;
  }

  std::cout << BANNER << std::endl;
  std::vector<std::string> problems = preflight();
  if (!problems.empty()) {
    std::cout << "Can't start \u2014 fix these first:\n\n";
    for (const auto& p : problems) std::cout << "  * " << p << "\n";
    std::error_code ec;
    // The tip shows only for an unpackaged copy whose quillmere folder is not found under the
    // program folder.
    if (!settings::is_packaged() && !fs::is_directory(settings::program_folder() / "quillmere", ec))
      std::cout << "\nTip: start Quillmere from the folder that holds it, for example:\n"
                   "  cd ~/quillmere && ./run\n";
    std::cout << std::flush;
    _hold("");
    return 1;
  }

  // Everything in the data folder is this account's alone, also in a folder
  // an older version made.
  const fs::path data = settings::data_dir();
  make_private(data);
  // The one application context: the server's routes, its jobs and its
  // scheduler all work through it. It outlives the server.
  sync::AppContext app(data, platform::credential_store(), platform::program_clock());
  const sync::Context& ctx = app.get();
  // Command-line options win over the saved settings; see resolve_address.
  Address addr = resolve_address(opt, ctx.settings.load());
  // This data folder's pairing token goes into the URL and authorises the health check below.
  const std::string token = server::pairing_token(data);
  // The address to connect to: the server binds addr.host, but a wildcard address cannot be
  // dialled.
  std::string reach = reach_host(addr.host);
  bool start_server = true;
  InstanceLock instance(data / INSTANCE_LOCK_FILE);
  // A lock that cannot be taken means another process holds it; the recorded address is used when
  // readable, otherwise the resolved one.
  if (!instance.held()) {
    // Another start from this data folder is running: open that one.
    if (auto running = InstanceLock::recorded(data / INSTANCE_LOCK_FILE)) {
      addr = *running;
      reach = reach_host(addr.host);
    }
    std::cout << "Quillmere is already running from this folder on port " << addr.port
              << " \u2014 opening that one." << std::endl;
    start_server = false;
  } else if (_port_open(reach, addr.port)) {
    auto running = _running_app(reach, addr.port, token);
    // Only a copy reporting this same program folder is reused, and a reply with an empty or
    // different root stops this start. When no valid reply comes, the code falls through and opens
    // the port as this folder's copy.
    if (running && (running->root.empty() || !same_folder(running->root, settings::program_folder()))) {
      std::string msg = another_copy_message(addr.port, running->root, settings::program_folder());
      std::cout << msg << std::endl;
      _alert("A different Quillmere is already running", msg);
      _hold("");
      return 1;
    }
    std::cout << "Quillmere is already running from this folder on port " << addr.port
              << " \u2014 opening that one." << std::endl;
    start_server = false;
  }

  // Built after the checks above, since addr may now name the copy that is already running.
  const std::string url = ui_url(addr.port, token, reach);
  std::unique_ptr<server::Server> srv;
  std::thread listener;
  // An early return stops the server and joins its thread here.
  struct JoinOnReturn {
    std::unique_ptr<server::Server>& srv;
    std::thread& thread;
    ~JoinOnReturn() {
      {
        std::lock_guard lock(serving_mu);
        serving = Serving{};
      }
      if (!thread.joinable()) return;
      srv->stop();
      thread.join();
    }
  } join_on_return{srv, listener};
  if (start_server) {
    std::cout << "Starting Quillmere on http://" << url_host(reach)
              << ":" << addr.port << " ..." << std::endl;
    server::ServerOptions options{addr.host, addr.port};
    options.context = &ctx;
    srv = std::make_unique<server::Server>(server::routes(ctx), options);
    try {
      // Binding on this thread first turns a busy port into an error shown here rather than a
      // failure inside the listen thread.
      srv->bind();
    } catch (const std::exception& e) {
      std::cout << e.what() << " Another program may be using the port; try --port with another number, or run "
                << "Quillmere with --diagnose." << std::endl;
      _hold("");
      return 1;
    }
    // Recorded only after a successful bind, so the lock file names a port this process holds.
    instance.record(addr);
    // The thread gets the raw pointer; srv stays alive until the thread is joined or the process
    // ends.
    listener = std::thread([s = srv.get()] { s->listen(); });
    {
      std::lock_guard lock(serving_mu);
      // Published after the thread exists, so any stop from now on stops the server and joins this
      // thread.
      serving = Serving{srv.get(), &listener, &instance};
    }
    bool up = false;
    // 150 tries 100 ms apart gives up after about 15 seconds.
    for (int i = 0; i < 150 && !up; ++i) {
      up = _port_open(reach, addr.port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
      std::cout << "The server did not come up in 15 seconds. Run Quillmere with --diagnose to see what is wrong."
                << std::endl;
      _hold("");
      return 1;
    }
    std::cout << "Server is up." << std::endl;
    // Sent only when this process started the server itself.
    cloud::send(ctx.settings.load(), "launch");
  }

  // --no-window goes straight to the browser, and browser_mode does not return.
  if (opt.no_window) browser_mode(url, "");
  auto& windows = platform::window_system();
  if (!windows.available())
    browser_mode(url, "There is no app window on this machine (no display or no WebKitGTK), so Quillmere opens in "
                      "your browser instead.");

  std::cout << "Opening the app window..." << std::endl;
  // Timed because a window that closes within 3 seconds counts as one that failed to open.
  auto opened = std::chrono::steady_clock::now();
  try {
    platform::WindowOptions w;
    w.title = APP_NAME;
    w.url = url;
    w.storage_dir = data / "browser";
    // The elapsed time below runs from the line before this try until run_main returns.
    windows.run_main(w);
  } catch (const std::exception& e) {
    _log_crash(e);
    browser_mode(url, "The app window failed to open, so Quillmere uses your browser instead. It works exactly "
                      "the same.");
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  // Example: run_main returning after 1.24 seconds puts "1.2" in the message and the browser takes
  // over; 3.0 seconds or more counts as a real window the student closed.
  if (elapsed < 3.0) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", elapsed);
    browser_mode(url, std::string("The app window closed after ") + secs +
                          " seconds: the window component failed to start a window on this machine. Quillmere uses "
                          "your browser instead, which works exactly the same.");
  }
  stop_and_exit("Window closed. Quillmere stopped.\n");
}

}  // namespace

// Stops at the first error and returns the options read so far with error set. "--name=value" is
// split only for arguments that start with two dashes, so "--port=80" gives name "--port" and
// value "80", while "-h=1" stays unrecognised.
ParsedArgs parse_args(const std::vector<std::string>& args) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    // Takes the inline value, or else consumes the next argument by advancing i; "--host" as the
    // last argument sets the error.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      out.error = "argument " + name + ": expected one argument";
      return std::nullopt;
    };
    auto flag = [&](bool& target) {
      // A flag given a value, like "--lan=yes", is an error; the flag is still set, but the loop
      // returns on the error.
      if (inline_value) out.error = "argument " + a + ": ignored explicit argument '" + *inline_value + "'";
      target = true;
    };
    if (a == "-h" || a == "--help") {
      out.options.help = true;
    } else if (a == "--host") {
      if (auto v = value("--host")) out.options.host = *v;
    } else if (a == "--port") {
      auto v = value("--port");
      // A missing value has already set the error.
      if (!v) return out;
      try {
        size_t used = 0;
        int port = std::stoi(*v, &used);
        // The whole text must be a number from 0 to 65535, so "80x" stops after 2 of 3 characters
        // and is rejected. 0 passes here and means "not given" in resolve_address.
        if (used != v->size() || port < 0 || port > 65535) throw std::invalid_argument(*v);
        out.options.port = port;
      } catch (const std::logic_error&) {  // stoi's invalid_argument and out_of_range
        out.error = "argument --port: invalid int value: '" + *v + "'";
      }
    } else if (a == "--no-window") {
      flag(out.options.no_window);
    } else if (a == "--lan") {
      flag(out.options.lan);
    } else if (a == "--diagnose") {
      flag(out.options.diagnose);
    } else {
      // Reports the original argument, so "--bogus=1" is shown whole.
      out.error = "unrecognized arguments: " + args[i];
    }
    if (out.error) return out;
  }
  return out;
}

std::string usage() { return "usage: quillmere [-h] [--host HOST] [--port PORT] [--no-window] [--lan] [--diagnose]\n"; }

std::string help_text() {
  return usage() +
         "\nQuillmere\n\n"
         "options:\n"
         "  -h, --help   show this help message and exit\n"
         "  --host HOST\n"
         "  --port PORT\n"
         "  --no-window  use your normal browser instead of an app window\n"
         "  --lan        listen on all interfaces so your phone can connect\n"
         "  --diagnose   check the install and exit\n";
}

Address resolve_address(const Options& options, const Json& settings) {
  Address a{"127.0.0.1", 8765};
  // Settings that are not an object, or a server entry that is not an object, leave the defaults;
  // a port that is not an integer is ignored.
  const Json server = settings.is_object() && settings.contains("server") ? settings["server"] : Json::object();
  if (server.is_object()) {
    if (std::string host = text_at(server, "host"); !host.empty()) a.host = host;
    if (server.contains("port") && server["port"].is_number_integer()) a.port = server["port"].get<int>();
  }
  if (options.host) a.host = *options.host;
  if (options.port && *options.port != 0) a.port = *options.port;
  if (options.lan) a.host = "0.0.0.0";
  return a;
}

std::string ui_url(int port, const std::string& token, const std::string& host) {
  std::string url = "http://" + url_host(host) + ":" + std::to_string(port) + "/?v=" + VERSION;
  if (!token.empty()) url += std::string("&") + server::PAIRING_QUERY + "=" + token;
  return url;
}

std::string forwarding_page(const std::string& url) {
  // The escaped URL goes into both the refresh target and the link attribute, so one escaping
  // serves both.
  std::string safe = grades::printable::detail::_escape(url);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + safe +
         "\"><title>Quillmere</title></head><body><a href=\"" + safe + "\">Open Quillmere</a></body></html>\n";
}

std::string reach_host(const std::string& host) {
  if (host.empty() || host == "0.0.0.0" || host == "localhost") return "127.0.0.1";
  if (host == "::") return "::1";
  return host;
}

InstanceLock::InstanceLock(const fs::path& file) {
  // The file is created if absent and otherwise kept; its contents stay until record rewrites
  // them.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // LOCK_NB makes a lock that is already held fail at once instead of waiting; a file that cannot
  // be opened also counts as not held.
  held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  // Resetting fd_ makes a second call, as from the destructor, do nothing.
  fd_ = -1;
  held_ = false;
}

void InstanceLock::record(const Address& address) {
  if (!held_) return;
  std::string text = address.host + "\n" + std::to_string(address.port) + "\n";
  // Truncating first keeps a shorter address from leaving a tail of the old one; fsync runs only
  // after a complete write.
  if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    ::fsync(fd_);
}

std::optional<Address> InstanceLock::recorded(const fs::path& file) {
  // Read without taking the lock, which the running copy holds.
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto nl = text->find('\n');
  // No newline, or a newline at the start (an empty host), gives nullopt.
  if (nl == std::string::npos || nl == 0) return std::nullopt;
  try {
    size_t used = 0;
    std::string port_text = text->substr(nl + 1);
    // stoi stops at the trailing newline, so "8765\n" gives 8765.
    int port = std::stoi(port_text, &used);
    // Port 0 is rejected here, unlike on the command line.
    if (port <= 0 || port > 65535) return std::nullopt;
    return Address{text->substr(0, nl), port};
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

std::string dialog_body(const std::string& body) { return cut_text(body, 1800); }

bool same_folder(const std::string& reported_root, const fs::path& program_folder) {
  if (reported_root.empty()) return false;
  std::error_code ec;
  // Errors are ignored. weakly_canonical resolves the part of each path that exists, so symlinks
  // and ".." compare by their target.
  fs::path a = fs::weakly_canonical(fs::absolute(reported_root, ec), ec).lexically_normal();
  fs::path b = fs::weakly_canonical(fs::absolute(program_folder, ec), ec).lexically_normal();
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return strip(a.string()) == strip(b.string());
}

std::string another_copy_message(int port, const std::string& root, const fs::path& here) {
  return "Another Quillmere is already running on port " + std::to_string(port) +
         ".\n\n"
         "Running:  " +
         (root.empty() ? std::string("somewhere else") : root) +
         "\n"
         "This one: " +
         here.string() +
         "\n\n"
         "Close the one that is running (check the taskbar and the system tray),\n"
         "then start this one again. Otherwise you would be looking at that copy\n"
         "without knowing it, which is exactly how an old build gets mistaken for\n"
         "a new one.";
}

// Each failed check adds one sentence and no check stops early, so the student sees every problem
// at once.
std::vector<std::string> preflight() {
  std::vector<std::string> problems;
  if (!runtime_supported())
    problems.push_back("This system runs " + runtime_version() +
                       "; Quillmere needs glibc 2.31 or newer. Update the operating system.");
  // A packaged build has no program-folder layout to check.
  if (!settings::is_packaged()) {
    fs::path folder = settings::program_folder();
    std::error_code ec;
    if (!fs::exists(folder / "ui" / "index.html", ec))
      problems.push_back("The UI page ui/index.html is missing next to the launcher, so this copy may be incomplete "
                         "(looked in " + (folder / "ui").string() + "). Build it with ./run or scripts/build-ui.");
    if (!fs::is_directory(folder / "quillmere", ec))
      problems.push_back("The application folder is missing (looked for " + (folder / "quillmere").string() + ").");
  }
  for (const auto& c : components())
    if (c.needed_to_start && !c.present) problems.push_back("Missing: " + c.name + " (" + c.reason + "); " + c.how_to_fix + ".");
  return problems;
}

std::string diagnose_report() {
  std::ostringstream out;
  auto row = [&](const std::string& label, const std::string& value) {
    // Pads labels to 14 characters, with at least one space: "runtime" (7 characters) gets 7
    // spaces before the colon.
    out << label << std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') << ": " << value << "\n";
  };
  std::error_code ec;
  fs::path folder = settings::program_folder();
  out << BANNER << "\n";
  row("program folder", folder.string());
  row("runtime", runtime_version() + " (" + fs::read_symlink("/proc/self/exe", ec).string() + ")");
  row("ui/index.html", fs::exists(folder / "ui" / "index.html", ec) ? "found" : "MISSING");
  row("app package", fs::is_directory(folder / "quillmere", ec) ? "found" : "MISSING");
  for (const auto& c : components()) {
    std::string label = c.name;
    // Component names are padded to 41 columns; a longer name is kept whole.
    label.resize(std::max<size_t>(label.size(), 41), ' ');
    out << label << ": " << (!c.present ? "MISSING (" + c.reason + ")" : c.version.empty() ? "ok" : c.version) << "\n";
  }
  // data_dir can throw, and the report still finishes, naming the cause.
  try {
    row("data folder", settings::data_dir().string());
  } catch (const std::exception& e) {
    row("data folder", std::string("could not resolve (") + e.what() + ")");
  }
  out << "\n";
  auto problems = preflight();
  if (problems.empty()) {
    out << "No problems found.\n";
  } else {
    out << "Problems:\n";
    for (const auto& p : problems) out << "  - " << p << "\n";
  }
  return out.str();
}

// Only numeric addresses are tried: a host name fails both inet_pton calls and counts as closed.
bool detail::_port_open(const std::string& host, int port) {
  sockaddr_storage ss{};
  socklen_t ss_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ss_len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ss_len = sizeof *v6;
  } else {
    return false;
  }
  // Non-blocking, so a silent address is given up after the 300 ms poll rather than after the
  // system's connect timeout.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool open = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), ss_len) == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // Becoming writable within 300 ms means the connect finished; SO_ERROR then says whether it
    // succeeded.
    if (::poll(&p, 1, 300) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return open;
}

// The running copy tells its folder only to a caller with this data
// folder's token.
std::optional<RunningApp> detail::_running_app(const std::string& host, int port, const std::string& token) {
  httplib::Client client(host, port);
  // 2.5 seconds each to connect and to read.
  client.set_connection_timeout(2, 500000);
  client.set_read_timeout(2, 500000);
  auto res = client.Get("/api/health", httplib::Headers{{"Authorization", "Bearer " + token},
                                                        {"Host", url_host(host) + ":" + std::to_string(port)}});
  if (!res || res->status != 200) return std::nullopt;
  Json j = parse_untrusted(res->body);
  // A body that is not a JSON object counts as no answer.
  if (!j.is_object()) return std::nullopt;
  return RunningApp{text_at(j, "version"), text_at(j, "root")};
}

int main(int argc, char** argv) {
  ::umask(077);  // the data folder and what goes in it are this account's alone
  // Runs before anything prints, so a packaged start without a console writes into the log.
  _attach_streams();
  watch_stop_signals();
  ::signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  // A failure to change folder is ignored.
  fs::current_path(settings::program_folder(), ec);  // relative paths resolve against the program
  int code = 0;
  try {
    code = start(argc, argv);
  } catch (const std::exception& e) {
    auto path = _log_crash(e);
    std::string msg = "Quillmere hit an error and stopped.\n\n" + platform::exception_type_name() + ": " + e.what() + "\n\n";
    if (path) msg += "Full details saved to:\n" + path->string();
    _hold(msg);
    code = 1;
  }
  // Every exit, normal or after an error, goes through finish.
  finish(code);
}

}  // namespace quillmere::app
