#pragma once

#include <memory>
#include <string>
#include <vector>

class VNCLogger;

// Each command takes the arguments after its name and returns the process exit status.
int runSnapshotCommand(const std::vector<std::string>& args);
int runBenchCommand(const std::vector<std::string>& args);
int runRecordCommand(const std::vector<std::string>& args);
#ifdef QUENDLE_CLI_SAVED_CONNECTIONS
// Prints the saved connections: name, id and route, tab-separated, one per line.
int runListCommand(const std::vector<std::string>& args);
// snapshot --saved NAME-OR-ID FILE.png: a saved connection run as the application runs it.
int runSavedSnapshotCommand(const std::vector<std::string>& args);
#endif

// A logger for the tools: errors and warnings on standard error, everything with --debug.
std::shared_ptr<VNCLogger> makeToolLogger(bool debug);
