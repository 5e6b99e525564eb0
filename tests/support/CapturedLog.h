#pragma once

#include "Logging/VNCLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects the engine's log lines. The lines outlive this object, since engine threads may still log
// after a test has let go of its connection.
class CapturedLog {
public:
    std::shared_ptr<VNCLogger> logger() {
        auto keep = [lines = lines_](const std::string& line) {
            std::lock_guard lock(lines->mutex);
            lines->lines.push_back(line);
        };
        return std::make_shared<VNCCustomLogger>(keep, keep, keep, keep);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->lines;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace testsupport
