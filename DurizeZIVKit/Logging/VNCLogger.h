#pragma once

#include <functional>
#include <memory>
#include <string>

// Logging interface of the engine. Loggers are called from every engine thread at once and
// hold no lock; `isDebugLoggingEnabled` is a plain flag, normally written once when the
// connection is created.
class VNCLogger {
public:
    virtual ~VNCLogger() = default;

    bool isDebugLoggingEnabled = false;

    // The message is produced only when debug logging is on, so a debug line costs nothing otherwise.
    template <typename MessageFunction>
    void logDebug(MessageFunction&& message) {
        if (isDebugLoggingEnabled) writeDebug(message());
    }
    virtual void logInfo(const std::string& message) = 0;
    virtual void logWarning(const std::string& message) = 0;
    virtual void logError(const std::string& message) = 0;

protected:
    virtual void writeDebug(const std::string& message) = 0;
};

// Writes to the system log (syslog) under the program's identity with the category "DurizeZIVKit".
// Setting DURIZEZIV_LOG_STDERR=1 mirrors every line to standard error.
class VNCOSLogLogger final : public VNCLogger {
public:
    VNCOSLogLogger();
    void logInfo(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logError(const std::string& message) override;

    static const std::string& subsystem();
    static const std::string& category();

protected:
    void writeDebug(const std::string& message) override;

private:
    void write(int priority, const std::string& message);
};

// Standard output, one line each: "DEBUG - message".
class VNCPrintLogger final : public VNCLogger {
public:
    void logInfo(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logError(const std::string& message) override;

protected:
    void writeDebug(const std::string& message) override;
};

// The console log (standard error), with the same prefixes as VNCPrintLogger.
class VNCNSLogLogger final : public VNCLogger {
public:
    void logInfo(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logError(const std::string& message) override;

protected:
    void writeDebug(const std::string& message) override;
};

class VNCCustomLogger final : public VNCLogger {
public:
    using Handler = std::function<void(const std::string&)>;
    VNCCustomLogger(Handler logDebugHandler, Handler logInfoHandler, Handler logWarningHandler,
                    Handler logErrorHandler);
    void logInfo(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logError(const std::string& message) override;

protected:
    void writeDebug(const std::string& message) override;

private:
    Handler debugHandler_, infoHandler_, warningHandler_, errorHandler_;
};
