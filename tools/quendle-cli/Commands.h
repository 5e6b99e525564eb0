#pragma once

#include <memory>
#include <string>
#include <vector>

class VNCLogger;

// Each command takes the arguments after its name and returns the process exit status.
int runSnapshotCommand(const std::vector<std::string>& args);
int runBenchCommand(const std::vector<std::string>& args);
int runRecordCommand(const std::vector<std::string>& args);

// A logger for the tools: errors and warnings on standard error, everything with --debug.
std::shared_ptr<VNCLogger> makeToolLogger(bool debug);
