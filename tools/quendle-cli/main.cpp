#include "CommandLine.h"
#include "Commands.h"
#include "Logging/VNCLogger.h"
#include "SSH/SSHTunnel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

const char* usage =
    "usage: quendle-cli snapshot [--depth 8|16|24] [--encodings LIST] [--timeout SECONDS] [--debug] [--classic]\n"
    "                            [--ssh USER@HOST[:PORT] | --repeater HOST[:PORT] [--repeater-id ID] | --listen [PORT]]\n"
    "                            [--trust-host-key once|remember] [--ca-file FILE]\n"
    "                            [--type TEXT] [--send-clipboard TEXT] [--print-clipboard] [--hold SECONDS]\n"
    "                            [SERVER] FILE.png\n"
    "       quendle-cli bench [--depth 8|16|24] [--encodings LIST] [--decode-threads N] [--dump FILE.png] [--debug]\n"
    "                         SERVER\n"
    "       quendle-cli bench --discard SERVER\n"
    "       quendle-cli record [--depth 8|16|24] [--encodings LIST] [--seconds N] [--lossless] SERVER FILE\n"
#ifdef QUENDLE_CLI_SAVED_CONNECTIONS
    "       quendle-cli snapshot --saved NAME-OR-ID [--timeout SECONDS] [--trust-host-key once|remember] FILE.png\n"
    "       quendle-cli list\n"
#endif
    "\n"
    "SERVER is host (port 5900), host:N (display N), host::port or vnc://host:port.\n"
    "LIST names frame encodings in preference order, e.g. zrle,tight,hextile; without it the tool asks\n"
    "for zrle,tight,zlib,hextile,copyRect,raw, so a snapshot holds the server’s exact pixels.\n"
    "With --ssh, SERVER is the target as the SSH server sees it; with --repeater and no --repeater-id,\n"
    "SERVER is the target the repeater connects to; --listen and --repeater-id take no SERVER.\n"
    "The VNC password comes from QUENDLE_PASSWORD, a user name from QUENDLE_USERNAME, the SSH password\n"
    "from QUENDLE_SSH_PASSWORD, or, on a terminal, a prompt. SSH host keys are pinned in the same\n"
    "known_hosts.json as the application's.\n"
    "\n"
    "Once the screen has arrived, snapshot types TEXT as key presses (a line feed is the Return\n"
    "key, a tab the Tab key), puts the --send-clipboard text on the server’s clipboard, and stays\n"
    "connected for --hold seconds before it saves the picture. --print-clipboard prints each text\n"
    "the server puts on its clipboard, one per line, to standard output.\n"
    "\n"
    "The tool uses the protocol extensions a server offers (UTF-8 clipboard, continuous updates, QEMU\n"
    "key events); --classic keeps to the classic protocol, as the engine's default settings do.\n"
    "record keeps to the classic protocol, so any client can be replayed its recording; --lossless\n"
    "asks for no JPEG, so a Tight server compresses losslessly.\n"
    "--decode-threads N decodes rectangles on N threads beside the one that reads (default 2; 0: on\n"
    "the reading thread alone).\n"
#ifdef QUENDLE_CLI_SAVED_CONNECTIONS
    "\n"
    "snapshot --saved runs one of the application's saved connections as the application does: its\n"
    "route, the password and SSH password kept in the keyring, the pinned SSH host keys. A sign-in\n"
    "or host-key question is asked on the terminal; QUENDLE_PASSWORD and QUENDLE_USERNAME answer a\n"
    "sign-in as typed text would, and a password that works is then kept in the keyring.\n"
    "list prints the application's saved connections, one per line: name, id and route, separated\n"
    "by tabs.\n"
#endif
    ;

}  // namespace

std::shared_ptr<VNCLogger> makeToolLogger(bool debug) {
    auto print = [](const char* prefix) {
        return [prefix](const std::string& message) { std::fprintf(stderr, "%s - %s\n", prefix, message.c_str()); };
    };
    auto quiet = [](const std::string&) {};
    auto logger = std::make_shared<VNCCustomLogger>(print("DEBUG"), debug ? VNCCustomLogger::Handler(print("INFO"))
                                                                           : VNCCustomLogger::Handler(quiet),
                                                    print("WARNING"), print("ERROR"));
    logger->isDebugLoggingEnabled = debug;
    return logger;
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    int status;
    try {
        if (command == "snapshot") {
            const bool saved = std::find(args.begin(), args.end(), "--saved") != args.end();
#ifdef QUENDLE_CLI_SAVED_CONNECTIONS
            status = saved ? runSavedSnapshotCommand(args) : runSnapshotCommand(args);
#else
            if (saved) throw UsageError("--saved needs the application's model layer, which this build leaves out.");
            status = runSnapshotCommand(args);
#endif
        } else if (command == "bench") {
            status = runBenchCommand(args);
        } else if (command == "record") {
            status = runRecordCommand(args);
#ifdef QUENDLE_CLI_SAVED_CONNECTIONS
        } else if (command == "list") {
            status = runListCommand(args);
#endif
        } else {
            throw UsageError("Unknown command “" + command + "”.");
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    // A tunnel that failed or was left winds down on its own thread, still using the crypto
    // library; give it a moment to finish before exit tears that library down under it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SSHTunnel::activeTunnelThreads() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
}
