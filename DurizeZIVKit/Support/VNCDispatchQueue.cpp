#include "Support/VNCDispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>

struct VNCDispatchQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> ready;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<std::shared_ptr<VNCWorkItem>, std::function<void()>>>
        delayed;
    bool stopping = false;
    std::thread::id threadId;
};

namespace {

void runQueue(std::shared_ptr<VNCDispatchQueue::State> state, std::string label);

}  // namespace

VNCDispatchQueue::VNCDispatchQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = label_] {
        // Thread names are limited to 15 characters; keep the label's end, which is the specific part.
        std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
        pthread_setname_np(pthread_self(), shortName.c_str());
        runQueue(state, name);
    });
    std::lock_guard lock(state_->mutex);
    state_->threadId = thread_.get_id();
}

VNCDispatchQueue::~VNCDispatchQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->ready.clear();
        state_->delayed.clear();
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

bool VNCDispatchQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void VNCDispatchQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->ready.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

std::shared_ptr<VNCWorkItem> VNCDispatchQueue::asyncAfter(std::chrono::steady_clock::duration delay,
                                                          std::function<void()> work) {
    auto item = std::make_shared<VNCWorkItem>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return item;
        state_->delayed.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(item, std::move(work)));
    }
    state_->wake.notify_one();
    return item;
}

namespace {

void runQueue(std::shared_ptr<VNCDispatchQueue::State> state, std::string) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        auto now = std::chrono::steady_clock::now();
        while (!state->delayed.empty() && state->delayed.begin()->first <= now) {
            auto node = state->delayed.extract(state->delayed.begin());
            auto& [item, work] = node.mapped();
            if (!item->isCancelled()) {
                state->ready.push_back([item = item, work = std::move(work)] {
                    if (!item->isCancelled()) work();
                });
            }
        }
        if (!state->ready.empty()) {
            auto work = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        if (state->delayed.empty()) {
            state->wake.wait(lock);
        } else {
            const auto nextDeadline = state->delayed.begin()->first;  // the node may go while we wait
            state->wake.wait_until(lock, nextDeadline);
        }
    }
}

}  // namespace
