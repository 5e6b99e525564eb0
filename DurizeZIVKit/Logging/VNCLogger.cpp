#include "Logging/VNCLogger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {

struct SystemLogHandle {
    std::string subsystem;
    std::string category;
    std::string ident;
    bool mirrorToStderr = false;

    SystemLogHandle() {
        const char* program = program_invocation_short_name;
        subsystem = (program && *program) ? program : "DurizeZIV";
        category = "DurizeZIVKit";
        ident = subsystem + "/" + category;
        const char* mirror = std::getenv("DURIZEZIV_LOG_STDERR");
        mirrorToStderr = mirror && std::strcmp(mirror, "0") != 0 && *mirror;
        openlog(ident.c_str(), LOG_PID | (mirrorToStderr ? LOG_PERROR : 0), LOG_USER);
    }
};

SystemLogHandle& systemLogHandle() {
    static SystemLogHandle handle;  // created once per process, thread-safely
    return handle;
}

void printLine(std::FILE* stream, const char* prefix, const std::string& message) {
    // One fprintf per line keeps concurrent lines from interleaving.
    std::fprintf(stream, "%s - %s\n", prefix, message.c_str());
    std::fflush(stream);
}

}  // namespace

VNCOSLogLogger::VNCOSLogLogger() { systemLogHandle(); }

const std::string& VNCOSLogLogger::subsystem() { return systemLogHandle().subsystem; }
const std::string& VNCOSLogLogger::category() { return systemLogHandle().category; }

void VNCOSLogLogger::write(int priority, const std::string& message) {
    systemLogHandle();
    // syslog drops what the mask disables, as the unified log does for disabled types.
    syslog(priority, "%s", message.c_str());
}

void VNCOSLogLogger::writeDebug(const std::string& message) { write(LOG_INFO, message); }
void VNCOSLogLogger::logInfo(const std::string& message) { write(LOG_NOTICE, message); }
void VNCOSLogLogger::logWarning(const std::string& message) { write(LOG_ERR, message); }
void VNCOSLogLogger::logError(const std::string& message) { write(LOG_ERR, message); }

void VNCPrintLogger::writeDebug(const std::string& message) { printLine(stdout, "DEBUG", message); }
void VNCPrintLogger::logInfo(const std::string& message) { printLine(stdout, "INFO", message); }
void VNCPrintLogger::logWarning(const std::string& message) { printLine(stdout, "WARNING", message); }
void VNCPrintLogger::logError(const std::string& message) { printLine(stdout, "ERROR", message); }

void VNCNSLogLogger::writeDebug(const std::string& message) { printLine(stderr, "DEBUG", message); }
void VNCNSLogLogger::logInfo(const std::string& message) { printLine(stderr, "INFO", message); }
void VNCNSLogLogger::logWarning(const std::string& message) { printLine(stderr, "WARNING", message); }
void VNCNSLogLogger::logError(const std::string& message) { printLine(stderr, "ERROR", message); }

VNCCustomLogger::VNCCustomLogger(Handler logDebugHandler, Handler logInfoHandler, Handler logWarningHandler,
                                 Handler logErrorHandler)
    : debugHandler_(std::move(logDebugHandler)),
      infoHandler_(std::move(logInfoHandler)),
      warningHandler_(std::move(logWarningHandler)),
      errorHandler_(std::move(logErrorHandler)) {}

void VNCCustomLogger::writeDebug(const std::string& message) {
    if (debugHandler_) debugHandler_(message);
}
void VNCCustomLogger::logInfo(const std::string& message) {
    if (infoHandler_) infoHandler_(message);
}
void VNCCustomLogger::logWarning(const std::string& message) {
    if (warningHandler_) warningHandler_(message);
}
void VNCCustomLogger::logError(const std::string& message) {
    if (errorHandler_) errorHandler_(message);
}
