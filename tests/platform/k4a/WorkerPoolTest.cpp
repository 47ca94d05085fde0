#include "platform/k4a/WorkerPool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps a pool's one thread busy until released, so that what is submitted meanwhile queues.
class Hold {
public:
    // The pool must be idle again before the hold goes.
    explicit Hold(k4a::WorkerPool& pool)
    {
        std::shared_future<void> released = release_.get_future().share();
        pool.submit([this, released] {
            started_.set_value();
            released.wait();
        });
        started_.get_future().wait();
    }
    void release() { release_.set_value(); }

private:
    std::promise<void> started_, release_;
};

} // namespace

// Once the thread is free, urgent tasks run first (in the order given), then the others (in
// the order given); a run in which urgent tasks come while the queue is empty keeps it too.
TEST(WorkerPool, UrgentTasksRunBeforeTheQueuedOnesEachInTheOrderGiven)
{
    k4a::WorkerPool pool(1);
    std::mutex mutex;
    std::string order;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"aUbVc", "UVabc"}, // lower case: later, upper case: urgent
        {"WdX", "WXd"},
        {"YZ", "YZ"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        order.clear();
        Hold hold(pool);
        for (char name : given)
            pool.submit(
                [&, name] {
                    std::lock_guard lock(mutex);
                    order += name;
                },
                std::isupper(static_cast<unsigned char>(name)) ? k4a::WorkerPool::kUrgent : k4a::WorkerPool::kLater);
        hold.release();
        pool.waitIdle();
        EXPECT_EQ(order, expected);
    }
}
